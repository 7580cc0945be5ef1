// The page's road to the run store, the run groups and the logged chat turn: one function per operation, each
// sending exactly the command's arguments and resolving with its JSON answer (or rejecting with its error text).
// Nothing is cached or checked here, and no window event follows a write. The one thing kept is which runs this
// window stored as "running" and has not finished: a run left "running" without a turn of this window behind it
// was cut off (a reload or a crash during its model call) and will never be finished by anyone.
import { invokeCommand, type CommandName } from "./invokeCommand";

export interface CreateRunRequest {
  project_id?: number | null;
  thread_id?: number | null;
  session_id?: number | null;
  mode: string;
  provider?: string | null;
  model?: string | null;
  status: string;
  title?: string | null;
  request_json?: string | null;
  context_pack?: string | null;
  retrieval_json?: string | null;
}

export interface FinishRunRequest {
  status: string;
  output_text?: string | null;
  output_json?: string | null;
  error_text?: string | null;
  duration_ms?: number | null;
  tokens_in?: number | null;
  tokens_out?: number | null;
}

export interface ListRunsRequest {
  project_id?: number | null;
  thread_id?: number | null;
  session_id?: number | null;
  status?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ModelRun {
  id: number;
  created_at: string;
  updated_at: string;
  project_id: number | null;
  thread_id: number | null;
  session_id: number | null;
  mode: string;
  provider: string | null;
  model: string | null;
  status: string;
  title: string | null;
  request_json: string | null;
  context_pack: string | null;
  retrieval_json: string | null;
  output_text: string | null;
  output_json: string | null;
  error_text: string | null;
  duration_ms: number | null;
  tokens_in: number | null;
  tokens_out: number | null;
}

export interface RunLog {
  id: number;
  run_id: number;
  created_at: string;
  level: string;
  message: string;
  data_json: string | null;
}

export interface RunSource {
  run_id: number;
  message_id: number;
  score: number | null;
  rank: number | null;
  thread_id: number;
  project_id: number;
  project_name: string;
  thread_title: string;
  created_at: string;
}

/** [message id, score, rank] */
export type SourceTriple = [number, number, number];

export interface CreateRunGroupRequest {
  group_type: string;
  prompt_snapshot?: string | null;
  context_snapshot?: string | null;
}

export interface AppendRunGroupItemRequest {
  run_group_id: number;
  run_id: number;
  provider?: string | null;
  model?: string | null;
  status?: string | null;
}

export interface RunGroup {
  id: number;
  group_type: string;
  prompt_snapshot: string | null;
  context_snapshot: string | null;
  created_at: string;
}

export interface RunGroupItem {
  id: number;
  run_group_id: number;
  run_id: number;
  provider: string | null;
  model: string | null;
  status: string | null;
  created_at: string;
}

export interface RunGroupWithItems {
  group: RunGroup;
  items: RunGroupItem[];
}

export interface ListComparisonGroupsRequest {
  project_id?: number | null;
  thread_id?: number | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ComparisonGroup {
  id: number;
  created_at: string;
  item_count: number;
  succeeded_count: number;
  failed_count: number;
  queued_count: number;
  sample_run_id: number | null;
  project_id: number | null;
  thread_id: number | null;
}

/** One retrieval source of a logged turn; the backend also reads the [id, score, rank] array form. */
export interface RunSourceInput {
  message_id: number;
  score?: number | null;
  rank?: number | null;
}

export interface SendMessageAndLogRunRequest {
  thread_id: number;
  project_id?: number | null;
  role: string;
  content: string;
  session_kind?: string | null;
  session_title?: string | null;
  session_id?: number | null;
  force_new_session?: boolean | null;
  mode: string;
  provider?: string | null;
  model?: string | null;
  title?: string | null;
  request_json?: string | null;
  context_pack?: string | null;
  retrieval_json?: string | null;
  finish_status?: string | null;
  output_text?: string | null;
  output_json?: string | null;
  error_text?: string | null;
  duration_ms?: number | null;
  tokens_in?: number | null;
  tokens_out?: number | null;
  sources?: RunSourceInput[] | null;
  log_level?: string | null;
  log_message?: string | null;
  log_data_json?: string | null;
}

export interface LoggedMessageResult {
  session_id: number;
  message_id: number;
  run_id: number;
}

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
