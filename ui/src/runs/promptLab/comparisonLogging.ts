// Logging one prompt against several model routes: a model_comparison group with one run per route. No provider
// is called; the routes stay queued (or failed when they fail validation) for the comparison view.
import { buildRunLogData, comparisonLogMessage, type SavedMemorySnapshot } from "../../lib/contextPack";
import type { CreateRunRequest, FinishRunRequest, LoggedMessageResult, SendMessageAndLogRunRequest } from "../../lib/runCommands";
import { routeRunTitle, routeStatus, type EditableRoute } from "./comparisonRoutes";

export interface TurnSource {
  message_id: number;
  score?: number | null;
  rank?: number | null;
}

/** What the shared turn logging prepared before anything is written (saved memory, pack, summary, sources). */
export interface PreparedTurnContext {
  snapshot: SavedMemorySnapshot | null;
  /** The request document's `saved_memory`: the snapshot without its activation reason and query. */
  requestSavedMemory: unknown;
  contextPack: string | null;
  retrievalJson: string | null;
  sources: TurnSource[];
}

export interface ComparisonInput {
  threadId: number;
  projectId: number | null;
  role: string;
  content: string;
  sessionId: number | null;
  forceNewSession: boolean;
  sessionKind: string;
  sessionTitle: string;
  runTitle: string;
  /** The recorded Prompt Lab bundle (without the comparison switch), or null. */
  promptlab: unknown;
  routes: readonly EditableRoute[];
  context: PreparedTurnContext;
}

export interface ComparisonServices {
  createGroup(req: { group_type: string; prompt_snapshot: string; context_snapshot: string | null }): Promise<number>;
  sendMessageAndLog(req: SendMessageAndLogRunRequest): Promise<LoggedMessageResult>;
  createRun(req: CreateRunRequest): Promise<number>;
  attachSources(runId: number, sources: Array<[number, number, number]>): Promise<unknown>;
  finishRun(runId: number, req: FinishRunRequest): Promise<unknown>;
  appendLog(runId: number, level: string, message: string, dataJson?: string | null): Promise<unknown>;
  appendGroupItem(req: { run_group_id: number; run_id: number; provider: string | null; model: string | null; status: string }): Promise<unknown>;
}

export interface ComparisonLoggingResult {
  run_group_id: number;
  session_id: number;
  message_id: number;
  run_ids: number[];
}

export const COMPARISON_TOO_FEW_ROUTES = "Comparison requires at least two model routes.";

function routeRecord(route: EditableRoute): EditableRoute {
  return { mode: route.mode || "offline", provider: route.provider, model: route.model, label: route.label };
}

function hasText(value: string | null): boolean {
  return value != null && value.trim() !== "";
}

export async function logComparison(input: ComparisonInput, services: ComparisonServices): Promise<ComparisonLoggingResult> {
  const routes = input.routes.filter((route) => hasText(route.model) || hasText(route.provider) || hasText(route.label));
  if (routes.length < 2) throw new Error(COMPARISON_TOO_FEW_ROUTES);
  const { context } = input;
  const total = routes.length;
  const selected = context.snapshot?.selected_count ?? 0;
  const baseDocument = {
    v: 1,
    kind: input.promptlab != null ? "promptlab" : "chat",
    user_content: input.content,
    promptlab: input.promptlab ?? null,
    saved_memory: context.requestSavedMemory ?? null,
    comparison_routes: routes.map(routeRecord),
  };
  const groupId = await services.createGroup({
    group_type: "model_comparison",
    prompt_snapshot: input.content,
    context_snapshot: context.contextPack,
  });
  const documentFor = (index: number) =>
    JSON.stringify({
      ...baseDocument,
      comparison_group_id: groupId,
      comparison_route_index: index,
      comparison_route_total: total,
      comparison_route: routeRecord(routes[index]),
    });

  const first = routes[0];
  const firstStatus = routeStatus(first);
  const firstData = buildRunLogData(context.snapshot, true);
  const logged = await services.sendMessageAndLog({
    thread_id: input.threadId,
    project_id: input.projectId,
    role: input.role,
    content: input.content,
    session_id: input.sessionId,
    force_new_session: input.forceNewSession,
    session_kind: input.sessionKind,
    session_title: input.sessionTitle,
    mode: first.mode || "offline",
    provider: first.provider,
    model: first.model,
    title: routeRunTitle(input.runTitle, first, 0),
    request_json: documentFor(0),
    context_pack: context.contextPack,
    retrieval_json: context.retrievalJson,
    finish_status: firstStatus.status,
    output_text: null,
    output_json: null,
    error_text: firstStatus.errorText,
    duration_ms: null,
    tokens_in: null,
    tokens_out: null,
    sources: context.sources,
    log_level: firstStatus.status === "failed" ? "error" : "info",
    log_message: comparisonLogMessage(0, total, firstStatus.status, selected),
    log_data_json: firstData,
  });
  await services.appendGroupItem({ run_group_id: groupId, run_id: logged.run_id, provider: first.provider, model: first.model, status: firstStatus.status });

  const runIds = [logged.run_id];
  const fullData = buildRunLogData(context.snapshot);
  const triples = context.sources.map((source, position): [number, number, number] => [
    source.message_id,
    source.score ?? 0,
    source.rank ?? position + 1,
  ]);
  for (let index = 1; index < total; index += 1) {
    const route = routes[index];
    const { status, errorText } = routeStatus(route);
    const runId = await services.createRun({
      project_id: input.projectId,
      thread_id: input.threadId,
      session_id: logged.session_id,
      mode: route.mode || "offline",
      provider: route.provider,
      model: route.model,
      status,
      title: routeRunTitle(input.runTitle, route, index),
      request_json: documentFor(index),
      context_pack: context.contextPack,
      retrieval_json: context.retrievalJson,
    });
    if (triples.length > 0) await services.attachSources(runId, triples);
    if (status === "failed") await services.finishRun(runId, { status: "failed", error_text: errorText });
    await services.appendLog(
      runId,
      status === "failed" ? "error" : "info",
      comparisonLogMessage(index, total, status, selected),
      fullData,
    );
    await services.appendGroupItem({ run_group_id: groupId, run_id: runId, provider: route.provider, model: route.model, status });
    runIds.push(runId);
  }
  return { run_group_id: groupId, session_id: logged.session_id, message_id: logged.message_id, run_ids: runIds };
}
