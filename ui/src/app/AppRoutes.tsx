import { lazy, Suspense, useEffect, useRef } from "react";
import { Route, Routes, useLocation } from "react-router-dom";
import { useCapsuleStore } from "../capsule/capsuleStore";
import { resetWorkState } from "../work/workStore";
import { resetContextState } from "../runs/contextStore";
import AppLayout from "./AppLayout";
import RouteFallback from "./RouteFallback";
import WorkspaceRedirect from "./WorkspaceRedirect";

// Each page is its own module, fetched the first time it is shown.
const Dashboard = lazy(() => import("../memory/Dashboard"));
const SavedMemory = lazy(() => import("../memory/SavedMemory"));
const Proposals = lazy(() => import("../memory/Proposals"));
const SearchView = lazy(() => import("../knowledge/Search"));
const Curations = lazy(() => import("../knowledge/Curations"));
const Annotations = lazy(() => import("../knowledge/Annotations"));
const Fragments = lazy(() => import("../knowledge/Fragments"));
const Library = lazy(() => import("../work/Library"));
const Projects = lazy(() => import("../work/Projects"));
const Workspace = lazy(() => import("../runs/Workspace"));
const Evals = lazy(() => import("../improve/Evals"));
const TrainingDataset = lazy(() => import("../improve/TrainingDataset"));
const TrainingReadiness = lazy(() => import("../improve/TrainingReadiness"));
const Settings = lazy(() => import("./settings/Settings"));
const FirstRunOnboarding = lazy(() => import("./onboarding/FirstRunOnboarding"));

function PageRoutes() {
  return (
    <Routes>
      <Route path="/" element={<Dashboard />} />
      <Route path="/library" element={<Library />} />
      <Route path="/library/:projectId" element={<Library />} />
      <Route path="/library/:projectId/:threadId" element={<Library />} />
      <Route path="/projects" element={<Projects />} />
      <Route path="/projects/:projectId" element={<Projects />} />
      <Route path="/projects/:projectId/:threadId" element={<Projects />} />
      <Route path="/search" element={<SearchView />} />
      <Route path="/workspace" element={<WorkspaceRedirect />} />
      <Route path="/workspace/:projectId" element={<WorkspaceRedirect />} />
      <Route path="/workspace/:projectId/:threadId" element={<WorkspaceRedirect />} />
      <Route path="/lab" element={<Workspace />} />
      <Route path="/lab/:projectId" element={<Workspace />} />
      <Route path="/lab/:projectId/:threadId" element={<Workspace />} />
      <Route path="/curations" element={<Curations />} />
      <Route path="/curations/:curationId" element={<Curations />} />
      <Route path="/annotations" element={<Annotations />} />
      <Route path="/fragments" element={<Fragments />} />
      <Route path="/proposals" element={<Proposals />} />
      <Route path="/memory" element={<SavedMemory />} />
      <Route path="/evals" element={<Evals />} />
      <Route path="/dataset" element={<TrainingDataset />} />
      <Route path="/training" element={<TrainingReadiness />} />
      <Route path="/settings" element={<Settings />} />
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
  const capsules = useCapsuleStore((state) => state.capsules);
  const activeCapsuleId = useCapsuleStore((state) => state.activeCapsuleId);
  const loading = useCapsuleStore((state) => state.loading);
  const initialized = useCapsuleStore((state) => state.initialized);
  const loadRegistry = useCapsuleStore((state) => state.loadRegistry);
  const registryRequested = useRef(false);

  useEffect(() => {
    if (registryRequested.current) return;
    registryRequested.current = true;
    void loadRegistry();
  }, [loadRegistry]);

  // No project list or context selection of one capsule may survive into another.
  useEffect(() => {
    resetWorkState();
    resetContextState();
  }, [activeCapsuleId]);

  let content;
  if (!initialized || (loading && capsules.length === 0 && activeCapsuleId === null)) {
    content = <LoadingCapsules />;
  } else if (!loading && activeCapsuleId === null && location.pathname !== "/settings") {
    content = <FirstRunOnboarding />;
  } else {
    content = <PageRoutes />;
  }

  return (
    <AppLayout>
      <Suspense fallback={<RouteFallback />}>{content}</Suspense>
    </AppLayout>
  );
}
