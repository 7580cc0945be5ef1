import { Suspense, useEffect, useLayoutEffect, useRef } from "react";
import { Route, Routes, useLocation } from "react-router-dom";
import { capsuleStore, useCapsuleStore } from "../capsule/capsuleStore";
import { resetWorkState } from "../work/workStore";
import { resetContextState } from "../runs/contextStore";
import AppLayout from "./AppLayout";
import RouteFallback from "./RouteFallback";
import { FirstRunOnboarding, PAGE_ROUTES } from "./pageRoutes";
import { forgetReadsOnPageShown } from "../lib/readCache";

function PageRoutes() {
  return (
    <Routes>
      {PAGE_ROUTES.map(({ path, page }) => (
        <Route key={path} path={path} element={<page.Page />} />
      ))}
      {/* Any other address keeps the layout with an empty main area. */}
      <Route path="*" element={null} />
    </Routes>
  );
}

function LoadingCapsules() {
  return (
    <div className="flex h-full items-center justify-center p-6 text-sm text-slate-500 dark:text-slate-400">
      Loading capsules…
    </div>
  );
}

/** The start-up gate in front of the routes, inside the layout in every state. */
export default function AppRoutes() {
  const location = useLocation();
  const activeCapsuleId = useCapsuleStore((state) => state.activeCapsuleId);
  const initialized = useCapsuleStore((state) => state.initialized);
  const loadRegistry = useCapsuleStore((state) => state.loadRegistry);
  const registryRequested = useRef(false);

  // Once; the page's start sends it beside the key restore, so the gate finds it already under way or done.
  useEffect(() => {
    if (registryRequested.current) return;
    registryRequested.current = true;
    const { initialized, loading } = capsuleStore.getState();
    if (!initialized && !loading) void loadRegistry();
  }, [loadRegistry]);

  const openedPath = useRef(location.pathname);
  // Before the shown page's effects run, which send its first reads.
  useLayoutEffect(() => {
    forgetReadsOnPageShown(location.pathname === openedPath.current);
  }, [location.pathname]);

  // No project list or context selection of one capsule may survive into another.
  useEffect(() => {
    resetWorkState();
    resetContextState();
  }, [activeCapsuleId]);

  // The first-run view stays while a capsule it creates or opens is on its way: its dialog shows the outcome,
  // and must not give way to a loading screen or the routes before there is one.
  let content;
  if (!initialized) {
    content = <LoadingCapsules />;
  } else if (activeCapsuleId === null && location.pathname !== "/settings") {
    content = <FirstRunOnboarding.Page />;
  } else {
    content = <PageRoutes />;
  }

  return (
    <AppLayout>
      <Suspense fallback={<RouteFallback />}>{content}</Suspense>
    </AppLayout>
  );
}
