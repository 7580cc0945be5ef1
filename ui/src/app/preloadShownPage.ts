// Imported first by the page's entry, so that the shown address's page module, and the page's first reads where
// the address alone names them, are asked for as soon as the entry's code starts to run, beside the rest of its
// evaluation and the start-up reads.
import { preloadPageAt, sendFirstReadsAt } from "./pageRoutes";

void preloadPageAt(window.location.pathname);
sendFirstReadsAt(window.location.pathname);
