// The pages behind the start-up gate, each in a module of its own, and the address patterns that show them.
import { matchPath } from "react-router-dom";
import { lazyPage, type LazyPage } from "./lazyPage";
import WorkspaceRedirect from "./WorkspaceRedirect";

const Dashboard = lazyPage(() => import("../memory/Dashboard"));
const SavedMemory = lazyPage(() => import("../memory/SavedMemory"));
const Proposals = lazyPage(() => import("../memory/Proposals"));
const SearchView = lazyPage(() => import("../knowledge/Search"));
const Curations = lazyPage(() => import("../knowledge/Curations"));
const Annotations = lazyPage(() => import("../knowledge/Annotations"));
const Fragments = lazyPage(() => import("../knowledge/Fragments"));
const Library = lazyPage(() => import("../work/Library"));
const Projects = lazyPage(() => import("../work/Projects"));
const Workspace = lazyPage(() => import("../runs/Workspace"));
const Evals = lazyPage(() => import("../improve/Evals"));
const TrainingDataset = lazyPage(() => import("../improve/TrainingDataset"));
const TrainingReadiness = lazyPage(() => import("../improve/TrainingReadiness"));
const Settings = lazyPage(() => import("./settings/Settings"));
export const FirstRunOnboarding = lazyPage(() => import("./onboarding/FirstRunOnboarding"));

// The old Lab addresses only redirect: nothing to fetch.
const Redirect: LazyPage = { Page: WorkspaceRedirect, preload: () => Promise.resolve() };

export const PAGE_ROUTES: ReadonlyArray<{ path: string; page: LazyPage }> = [
  { path: "/", page: Dashboard },
  { path: "/library", page: Library },
  { path: "/library/:projectId", page: Library },
  { path: "/library/:projectId/:threadId", page: Library },
  { path: "/projects", page: Projects },
  { path: "/projects/:projectId", page: Projects },
  { path: "/projects/:projectId/:threadId", page: Projects },
  { path: "/search", page: SearchView },
  { path: "/workspace", page: Redirect },
  { path: "/workspace/:projectId", page: Redirect },
  { path: "/workspace/:projectId/:threadId", page: Redirect },
  { path: "/lab", page: Workspace },
  { path: "/lab/:projectId", page: Workspace },
  { path: "/lab/:projectId/:threadId", page: Workspace },
  { path: "/curations", page: Curations },
  { path: "/curations/:curationId", page: Curations },
  { path: "/annotations", page: Annotations },
  { path: "/fragments", page: Fragments },
  { path: "/proposals", page: Proposals },
  { path: "/memory", page: SavedMemory },
  { path: "/evals", page: Evals },
  { path: "/dataset", page: TrainingDataset },
  { path: "/training", page: TrainingReadiness },
  { path: "/settings", page: Settings },
];

/**
 * Starts fetching the module of the page at `pathname` while the start-up reads are still out, so the page
 * can render as soon as the gate opens; answers when the module has arrived or failed to. A failed fetch is
 * left to the route, which tries again and shows it.
 */
export function preloadPageAt(pathname: string): Promise<void> {
  const route = PAGE_ROUTES.find(({ path }) => matchPath(path, pathname) !== null);
  return route ? route.page.preload().then(() => undefined, () => undefined) : Promise.resolve();
}
