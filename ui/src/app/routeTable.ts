// The addresses of the pages behind the start-up gate, the module that shows each, and the first reads that follow
// from the address alone. Plain data and pure functions: the document's head script (startReads.ts) reads it
// before the page's own code has arrived, and the routes (pageRoutes.ts) are built from it.
import { memoryStripReads, proposalsFirstReads, savedMemoryFirstReads } from "../memory/memoryFirstReads";
import { readKey, type EarlyRead } from "../lib/readCache";
import { routeNumber } from "../lib/routeNumber";
import type { Params } from "../types/routeParams";

/** A page module by its path under src/, without extension: the build names each one's files the same way. */
export type PageModule =
  | "memory/Dashboard"
  | "memory/SavedMemory"
  | "memory/Proposals"
  | "knowledge/Search"
  | "knowledge/Curations"
  | "knowledge/Annotations"
  | "knowledge/Fragments"
  | "work/Library"
  | "work/Projects"
  | "runs/Workspace"
  | "improve/Evals"
  | "improve/TrainingDataset"
  | "improve/TrainingReadiness"
  | "settings/Settings"
  | "app/WorkspaceRedirect";

export interface RouteEntry {
  path: string;
  page: PageModule;
  /** The first reads the page's first frame shows, named by the address alone. */
  reads?: (params: Params, search: URLSearchParams) => EarlyRead[];
  /**
   * The page's other first reads (a strip beside its list): the backend answers one command at a time, so these
   * leave behind the key restore's reads, which the first frame waits for.
   */
  laterReads?: () => EarlyRead[];
}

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

export const ROUTE_TABLE: readonly RouteEntry[] = [
  { path: "/", page: "memory/Dashboard" },
  { path: "/library", page: "work/Library", reads: libraryReads },
  { path: "/library/:projectId", page: "work/Library", reads: libraryReads },
  { path: "/library/:projectId/:threadId", page: "work/Library", reads: libraryReads },
  { path: "/projects", page: "work/Projects" },
  { path: "/projects/:projectId", page: "work/Projects" },
  { path: "/projects/:projectId/:threadId", page: "work/Projects" },
  { path: "/search", page: "knowledge/Search" },
  // The old Lab addresses only redirect.
  { path: "/workspace", page: "app/WorkspaceRedirect" },
  { path: "/workspace/:projectId", page: "app/WorkspaceRedirect" },
  { path: "/workspace/:projectId/:threadId", page: "app/WorkspaceRedirect" },
  { path: "/lab", page: "runs/Workspace" },
  { path: "/lab/:projectId", page: "runs/Workspace" },
  { path: "/lab/:projectId/:threadId", page: "runs/Workspace" },
  { path: "/curations", page: "knowledge/Curations" },
  { path: "/curations/:curationId", page: "knowledge/Curations" },
  { path: "/annotations", page: "knowledge/Annotations" },
  { path: "/fragments", page: "knowledge/Fragments" },
  { path: "/proposals", page: "memory/Proposals", reads: proposalsFirstReads, laterReads: memoryStripReads },
  { path: "/memory", page: "memory/SavedMemory", reads: savedMemoryFirstReads, laterReads: memoryStripReads },
  { path: "/evals", page: "improve/Evals" },
  { path: "/dataset", page: "improve/TrainingDataset" },
  { path: "/training", page: "improve/TrainingReadiness" },
  { path: "/settings", page: "settings/Settings" },
];

// One trailing "/" is not a segment of its own.
const segmentsOf = (path: string) => (path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path).split("/");

/**
 * The parameters of `pathname` under `pattern` (literal segments and ":name" ones, as the table's), or null when
 * it does not match: literal segments compare without regard to case, a trailing "/" is allowed and nothing is
 * decoded, as with the router's `matchPath`. Here rather than the router's own matcher, whose package would bring the component
 * library into the head's script.
 */
export function matchRoute(pattern: string, pathname: string): Params | null {
  const wanted = segmentsOf(pattern);
  const given = segmentsOf(pathname);
  if (wanted.length !== given.length) return null;
  const params: Record<string, string> = {};
  for (const [index, segment] of wanted.entries()) {
    if (segment.startsWith(":")) {
      if (given[index] === "") return null;
      params[segment.slice(1)] = given[index];
    } else if (segment.toLowerCase() !== given[index].toLowerCase()) return null;
  }
  return params;
}

/** The route that shows `pathname` with the parameters it names, or null when no page does. */
export function routeAt(pathname: string): { route: RouteEntry; params: Params } | null {
  for (const route of ROUTE_TABLE) {
    const params = matchRoute(route.path, pathname);
    if (params !== null) return { route, params };
  }
  return null;
}

/** The first reads of the page at `pathname` (and its `search`) where the address alone names them; each read once. */
export function firstReadsAt(pathname: string, search = ""): { reads: EarlyRead[]; laterReads: EarlyRead[] } {
  const shown = routeAt(pathname);
  const reads = shown?.route.reads?.(shown.params, new URLSearchParams(search)) ?? [];
  const first = new Set(reads.map(([name, args]) => readKey(name, args)));
  const laterReads = (shown?.route.laterReads?.() ?? []).filter(([name, args]) => !first.has(readKey(name, args)));
  return { reads, laterReads };
}
