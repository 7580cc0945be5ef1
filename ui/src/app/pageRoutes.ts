// The pages behind the start-up gate, each in a module of its own, at the addresses of the route table.
import { lazyPage, type LazyPage } from "./lazyPage";
import { ROUTE_TABLE, routeAt, type PageModule } from "./routeTable";
import WorkspaceRedirect from "./WorkspaceRedirect";

// Each key is the path of the module it loads (a unit test holds them together): the document's head script
// preloads a page's files by that name.
const PAGES: Record<PageModule, LazyPage> = {
  "memory/Dashboard": lazyPage(() => import("../memory/Dashboard")),
  "memory/SavedMemory": lazyPage(() => import("../memory/SavedMemory")),
  "memory/Proposals": lazyPage(() => import("../memory/Proposals")),
  "knowledge/Search": lazyPage(() => import("../knowledge/Search")),
  "knowledge/Curations": lazyPage(() => import("../knowledge/Curations")),
  "knowledge/Annotations": lazyPage(() => import("../knowledge/Annotations")),
  "knowledge/Fragments": lazyPage(() => import("../knowledge/Fragments")),
  "work/Library": lazyPage(() => import("../work/Library")),
  "work/Projects": lazyPage(() => import("../work/Projects")),
  "runs/Workspace": lazyPage(() => import("../runs/Workspace")),
  "improve/Evals": lazyPage(() => import("../improve/Evals")),
  "improve/TrainingDataset": lazyPage(() => import("../improve/TrainingDataset")),
  "improve/TrainingReadiness": lazyPage(() => import("../improve/TrainingReadiness")),
  "settings/Settings": lazyPage(() => import("../settings/Settings")),
  // The old Lab addresses only redirect: nothing to fetch.
  "app/WorkspaceRedirect": { Page: WorkspaceRedirect, preload: () => Promise.resolve() },
};

export const FirstRunOnboarding = lazyPage(() => import("../onboarding/FirstRunOnboarding"));

export const PAGE_ROUTES: ReadonlyArray<{ path: string; page: LazyPage }> = ROUTE_TABLE.map(({ path, page }) => ({
  path,
  page: PAGES[page],
}));

/**
 * Starts fetching the module of the page at `pathname` while the start-up reads are still out, so the page
 * can render as soon as the gate opens; answers when the module has arrived or failed to. A failed fetch is
 * left to the route, which tries again and shows it.
 */
export function preloadPageAt(pathname: string): Promise<void> {
  const shown = routeAt(pathname);
  return shown ? PAGES[shown.route.page].preload().then(() => undefined, () => undefined) : Promise.resolve();
}
