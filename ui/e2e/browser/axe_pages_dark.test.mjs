// axe-core over every page, Settings tab and main dialog in the dark theme (the tour is in ../lib/axeTour.mjs).
import { axeTour } from "../lib/axeTour.mjs";

axeTour("dark");
