// The pages behind the start-up gate, each in a module of its own, and the address patterns that show them.
import { matchPath, type Params } from "react-router-dom";
import { proposalsFirstReads, savedMemoryFirstReads } from "../memory/memoryFirstReads";
import { sendEarlyReads, type EarlyRead } from "./earlyReads";
import { lazyPage, type LazyPage } from "./lazyPage";
import { routeNumber } from "./routeNumber";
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

// The Library's first reads follow from its address alone: the projects, the named project's threads and the
// named thread's messages, with the arguments its page sends (useWorkPage.ts).
function libraryReads(params: Params): EarlyRead[] {
  const reads: EarlyRead[] = [["list_projects", {}]];
  const projectId = routeNumber(params.projectId);
  const threadId = routeNumber(params.threadId);
  if (projectId !== null) reads.push(["list_threads", { projectId }]);
  if (projectId !== null && threadId !== null) reads.push(["get_thread_messages", { threadId }]);
  return reads;
}

export const PAGE_ROUTES: ReadonlyArray<{ path: string; page: LazyPage; reads?: (params: Params) => EarlyRead[] }> = [
  { path: "/", page: Dashboard },
  { path: "/library", page: Library, reads: libraryReads },
  { path: "/library/:projectId", page: Library, reads: libraryReads },
  { path: "/library/:projectId/:threadId", page: Library, reads: libraryReads },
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
  { path: "/proposals", page: Proposals, reads: proposalsFirstReads },
  { path: "/memory", page: SavedMemory, reads: savedMemoryFirstReads },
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

/**
 * Sends the first reads of the page at `pathname` where they follow from the address alone, so they are
 * answered while the page's module is still on its way; the page's own first calls take the answers.
 */
export function sendFirstReadsAt(pathname: string): void {
  for (const route of PAGE_ROUTES) {
    const match = matchPath(route.path, pathname);
    if (match === null) continue;
    if (route.reads) sendEarlyReads(route.reads(match.params));
    return;
  }
}
