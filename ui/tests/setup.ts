// Shared set-up of the page's unit tests.
import { configure } from "@testing-library/react";

// findBy…/waitFor poll until their condition holds; on a loaded 2-core machine a lazy route can take
// longer than the library's one-second default to appear.
configure({ asyncUtilTimeout: 10000 });
