// Imported first by the page's entry, so that the shown address's page module is asked for as soon as the entry's
// code starts to run, beside the rest of its evaluation and the start-up reads. Its files are on their way already
// when the document's head asked for them (startReads.ts); this makes the module the route's.
import { preloadPageAt } from "./pageRoutes";

void preloadPageAt(window.location.pathname);
