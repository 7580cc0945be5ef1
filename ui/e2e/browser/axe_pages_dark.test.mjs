// axe-core over every page in the dark theme (the tour is in ../lib/axeTour.mjs).
import { axePages } from "../lib/axeTour.mjs";

axePages("dark");
