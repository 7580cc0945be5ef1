import { lazy, useState, type ComponentType } from "react";

export interface LazyPage {
  /** The page; it suspends only while its module has not arrived yet. */
  Page: ComponentType;
  /** Starts fetching the module (once); a failed fetch is tried again by the next call. */
  preload(): Promise<unknown>;
}

/**
 * A page in a module of its own, fetched the first time it is shown or preloaded. A page whose module has
 * already arrived renders at once: a suspended route would show its fallback, and the content behind a shown
 * fallback is revealed only after a throttle of a few hundred milliseconds, which would hold back the page's
 * first commands too.
 */
/** The performance mark a routed page sets when it first renders; the page-speed figures count from it. */
export const ROUTE_START_MARK = "quillmark:route-start";

function markRouteStart() {
  // Only the latest start is kept: figures read the one of the page now shown.
  performance.clearMarks(ROUTE_START_MARK);
  performance.mark(ROUTE_START_MARK);
}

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
  const Suspending = lazy(preload);
  function Page() {
    // Chosen once per mounted page, so a page shown through the suspending road is never swapped under itself.
    const [Shown] = useState<ComponentType>(() => {
      markRouteStart();
      return loaded ?? Suspending;
    });
    return <Shown />;
  }
  return { Page, preload };
}
