import { useEffect, useState, type ComponentType } from "react";
import { flushSync } from "react-dom";
import RouteFallback from "./RouteFallback";

export interface LazyPage {
  /** The page; it shows the route's fallback only while its module has not arrived yet. */
  Page: ComponentType;
  /** Starts fetching the module (once); a failed fetch is tried again by the next call. */
  preload(): Promise<unknown>;
}

/** The performance mark a routed page sets when it first renders; the page-speed figures count from it. */
export const ROUTE_START_MARK = "quillmark:route-start";

function markRouteStart() {
  // Only the latest start is kept: figures read the one of the page now shown.
  performance.clearMarks(ROUTE_START_MARK);
  performance.mark(ROUTE_START_MARK);
}

type Shown = { page: ComponentType | null; failure?: undefined } | { page: null; failure: { reason: unknown } };

/**
 * A page in a module of its own, fetched the first time it is shown or preloaded. A page whose module has
 * already arrived renders at once; one that has not shows the route's fallback and replaces it the moment the
 * module arrives. It does not suspend: content behind a suspense fallback is revealed only after a throttle of
 * a few hundred milliseconds, which would hold back the page and its first commands too. A failed fetch is
 * thrown from the page's render, as a suspending page would.
 */
export function lazyPage(load: () => Promise<{ default: ComponentType }>): LazyPage {
  let loaded: ComponentType | null = null;
  let loading: Promise<{ default: ComponentType }> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (module) => {
        loaded = module.default;
        return module;
      },
      (failure: unknown) => {
        loading = null;
        throw failure;
      },
    ));
  function Page() {
    const [shown, setShown] = useState<Shown>(() => {
      markRouteStart();
      return { page: loaded };
    });
    const waiting = shown.page === null && shown.failure === undefined;
    useEffect(() => {
      if (!waiting) return;
      let current = true;
      preload().then(
        (module) => {
          // With its effects at once, so the page's first reads leave before the browser lays it out.
          if (current) flushSync(() => setShown({ page: module.default }));
        },
        (reason: unknown) => {
          if (current) setShown({ page: null, failure: { reason } });
        },
      );
      return () => {
        current = false;
      };
    }, [waiting]);
    if (shown.failure) throw shown.failure.reason;
    // Chosen once per mounted page, so a page is never swapped under itself.
    return shown.page ? <shown.page /> : <RouteFallback />;
  }
  return { Page, preload };
}
