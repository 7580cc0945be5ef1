// axe-core over every Settings tab, the main dialogs and a list of search results in the dark theme (the tour is
// in ../lib/axeTour.mjs).
import { axeDialogs } from "../lib/axeTour.mjs";

axeDialogs("dark");
