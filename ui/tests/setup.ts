// Shared set-up of the page's unit tests.
import { afterAll, afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// findBy…/waitFor poll until their condition holds; on a loaded 2-core machine a lazy route can take
// longer than the library's one-second default to appear.
configure({ asyncUtilTimeout: 10000 });

// The files share one document per worker (see vite.config.ts), so what one test leaves behind is
// taken away before the next: each file imports the page's modules afresh (their module-level
// state, such as the shared reads and the credential status, starts over), each test's rendered
// tree is unmounted (and with it any open dialog's key listener and scroll lock), and at the end
// of a file the document's state, storage, timers, stubs and what it put on `window` (such as a
// fake desktop bridge) go.
vi.resetModules();
const windowNamesAtStart = new Set(Object.getOwnPropertyNames(window));

afterEach(() => cleanup());

afterAll(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  for (const element of [document.documentElement, document.body]) {
    for (const name of element.getAttributeNames()) element.removeAttribute(name);
  }
  localStorage.clear();
  sessionStorage.clear();
  for (const name of Object.getOwnPropertyNames(window)) {
    if (!windowNamesAtStart.has(name) && !name.startsWith("__vitest")) Reflect.deleteProperty(window, name);
  }
});
