// The page's road to the run store, the run groups and the logged chat turn: one function per operation, each
// sending exactly the command's arguments and resolving with its JSON answer (or rejecting with its error text).
// Nothing is cached or checked here, and no window event follows a write. The one thing kept is which runs this
// window stored as "running" and has not finished: a run left "running" without a turn of this window behind it
// was cut off (a reload or a crash during its model call) and will never be finished by anyone.
import { invokeCommand, type CommandName } from "./invokeCommand";

// Generated from the backend's records.
// RunSourceInput: One retrieval source of a logged turn; the backend also reads the [id, score, rank] array form.
import type {
  AppendRunGroupItemRequest,
  ComparisonGroup,
  CreateRunGroupRequest,
  CreateRunRequest,
  FinishRunRequest,
  ListComparisonGroupsRequest,
  ListRunsRequest,
  LoggedMessageResult,
  ModelRun,
  RunGroupWithItems,
  RunLog,
  RunSource,
  SendMessageAndLogRunRequest,
} from "../types/backendRecords";
export type {
  AppendRunGroupItemRequest,
  ComparisonGroup,
  CreateRunGroupRequest,
  CreateRunRequest,
  FinishRunRequest,
  ListComparisonGroupsRequest,
  ListRunsRequest,
  LoggedMessageResult,
  ModelRun,
  RunGroup,
  RunGroupItem,
  RunGroupWithItems,
  RunLog,
  RunSource,
  RunSourceInput,
  SendMessageAndLogRunRequest,
} from "../types/backendRecords";

/** [message id, score, rank] */
export type SourceTriple = [number, number, number];

/** The operation keys and the command each one calls. */
export const RUN_COMMANDS = {
  createGroup: "create_run_group",
  appendGroupItem: "append_run_group_item",
  getGroup: "get_run_group",
  getGroupForRun: "get_run_group_for_run",
  listComparisons: "list_comparison_groups",
  createRun: "create_run",
  getRun: "get_run",
  listRuns: "list_runs",
  appendLog: "append_run_log",
  listLogs: "list_run_logs",
  attachSources: "attach_run_sources",
  listSources: "list_run_sources",
  finishRun: "finish_run",
  sendMessageAndLog: "send_message_and_log_run",
} as const satisfies Record<string, CommandName>;

export function createGroup(req: CreateRunGroupRequest): Promise<number> {
  return invokeCommand<number>(RUN_COMMANDS.createGroup, { req });
}

export function appendGroupItem(req: AppendRunGroupItemRequest): Promise<number> {
  return invokeCommand<number>(RUN_COMMANDS.appendGroupItem, { req });
}

export function getGroup(runGroupId: number): Promise<RunGroupWithItems | null> {
  return invokeCommand<RunGroupWithItems | null>(RUN_COMMANDS.getGroup, { runGroupId });
}

export function getGroupForRun(runId: number): Promise<RunGroupWithItems | null> {
  return invokeCommand<RunGroupWithItems | null>(RUN_COMMANDS.getGroupForRun, { runId });
}

export function listComparisons(req: ListComparisonGroupsRequest): Promise<ComparisonGroup[]> {
  return invokeCommand<ComparisonGroup[]>(RUN_COMMANDS.listComparisons, { req });
}

const runsInFlight = new Set<number>();
const creationsInFlight = new Set<Promise<unknown>>();

function trackRunning<T>(running: boolean, creation: Promise<T>, runIdOf: (answer: T) => number): Promise<T> {
  if (!running) return creation;
  const tracked = creation.then((answer) => {
    runsInFlight.add(runIdOf(answer));
    return answer;
  });
  const settled = tracked.then(
    () => undefined,
    () => undefined,
  );
  creationsInFlight.add(settled);
  void settled.then(() => creationsInFlight.delete(settled));
  return tracked;
}

/** Whether a turn of this window stored the run as "running" and has not finished it yet. */
export function isRunInFlight(runId: number): boolean {
  return runsInFlight.has(runId);
}

/** Resolves once every "running" run this window is storing right now has its id (or failed to be stored). */
export async function runCreationsSettled(): Promise<void> {
  await Promise.all([...creationsInFlight]);
}

export function createRun(req: CreateRunRequest): Promise<number> {
  return trackRunning(req.status === "running", invokeCommand<number>(RUN_COMMANDS.createRun, { req }), (id) => id);
}

export function getRun(runId: number): Promise<ModelRun | null> {
  return invokeCommand<ModelRun | null>(RUN_COMMANDS.getRun, { runId });
}

export function listRuns(req: ListRunsRequest): Promise<ModelRun[]> {
  return invokeCommand<ModelRun[]>(RUN_COMMANDS.listRuns, { req });
}

/** `dataJson` always travels, as null when the caller gives none. */
export function appendLog(runId: number, level: string, message: string, dataJson?: string | null): Promise<number> {
  return invokeCommand<number>(RUN_COMMANDS.appendLog, { runId, level, message, dataJson: dataJson ?? null });
}

export function listLogs(runId: number): Promise<RunLog[]> {
  return invokeCommand<RunLog[]>(RUN_COMMANDS.listLogs, { runId });
}

export function attachSources(runId: number, sources: SourceTriple[]): Promise<null> {
  return invokeCommand<null>(RUN_COMMANDS.attachSources, { runId, sources });
}

export function listSources(runId: number): Promise<RunSource[]> {
  return invokeCommand<RunSource[]>(RUN_COMMANDS.listSources, { runId });
}

export function finishRun(runId: number, req: FinishRunRequest): Promise<null> {
  // A finish that fails still ends this window's turn: the run is no longer held for it.
  if (req.status !== "running") runsInFlight.delete(runId);
  return invokeCommand<null>(RUN_COMMANDS.finishRun, { runId, req });
}

export function sendMessageAndLog(req: SendMessageAndLogRunRequest): Promise<LoggedMessageResult> {
  return trackRunning(req.finish_status === "running", invokeCommand<LoggedMessageResult>(RUN_COMMANDS.sendMessageAndLog, { req }), (logged) => logged.run_id);
}

/** A source triple from a retrieval hit: its score (0 without one) and its rank (else its 1-based position). */
export function sourceTripleOfHit(hit: { message_id: number; score?: number | null; rank?: number | null }, position: number): SourceTriple {
  return [hit.message_id, hit.score ?? 0, hit.rank ?? position];
}
