// Imported first by the page's entry, so that the shown address's page module is asked for as soon as the
// entry's code starts to run, beside the rest of its evaluation and the start-up reads.
import { preloadPageAt } from "./pageRoutes";

void preloadPageAt(window.location.pathname);
