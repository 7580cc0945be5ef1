// Which run produced each answer of the conversation: the run's output document names the answer's message,
// and answers that no document names fall back to a run with the same text finished nearest in time.
import type { Message } from "../types/workTypes";
import { parseContextPack } from "../lib/contextPack";
import type { ModelRun } from "../lib/runCommands";

export interface ResponseProvenance {
  run_id: number;
  status: string;
  mode: string;
  provider: string | null;
  model: string | null;
  title: string | null;
  created_at: string;
  updated_at: string;
  duration_ms: number | null;
  tokens_in: number | null;
  tokens_out: number | null;
  source_count: number;
  context_source_count: number;
  context_token_estimate: number | null;
  saved_memory_count: number;
  saved_memory_token_estimate: number | null;
  request_kind: string | null;
  prompt_chars: number | null;
  error_text: string | null;
}

type Json = Record<string, unknown>;

function parseObject(text: string | null | undefined): Json | null {
  if (text == null || text === "") return null;
  try {
    const value = JSON.parse(text) as unknown;
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : null;
  } catch {
    return null;
  }
}

function numberOf(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function listLength(value: unknown): number | undefined {
  return Array.isArray(value) ? value.length : undefined;
}

function timeOf(text: string | null | undefined): number {
  const time = Date.parse(text ?? "");
  return Number.isNaN(time) ? Number.POSITIVE_INFINITY : time;
}

export function provenanceOfRun(run: ModelRun): ResponseProvenance {
  const summary = parseObject(run.retrieval_json);
  const request = parseObject(run.request_json);
  const pack = parseContextPack(run.context_pack).payload as unknown as Json | null;
  const requestMemory = request?.saved_memory as Json | null | undefined;
  const summaryMemory = summary?.saved_memory as Json | null | undefined;
  const packMemory = pack?.saved_memory as Json | null | undefined;
  const memories = [requestMemory, summaryMemory, packMemory];
  const fromMemories = (key: string) => memories.map((memory) => numberOf(memory?.[key])).find((value) => value !== undefined);
  const contextSourceCount = numberOf(pack?.source_count) ?? listLength(pack?.selected_sources) ?? 0;
  return {
    run_id: run.id,
    status: run.status,
    mode: run.mode,
    provider: run.provider,
    model: run.model,
    title: run.title,
    created_at: run.created_at,
    updated_at: run.updated_at,
    duration_ms: run.duration_ms,
    tokens_in: run.tokens_in,
    tokens_out: run.tokens_out,
    source_count:
      numberOf(summary?.hit_count) ??
      listLength(summary?.hits) ??
      listLength(summary?.top_hits) ??
      numberOf(pack?.source_count) ??
      listLength(pack?.selected_sources) ??
      0,
    context_source_count: contextSourceCount,
    context_token_estimate: numberOf(pack?.token_estimate) ?? null,
    saved_memory_count: fromMemories("selected_count") ?? 0,
    saved_memory_token_estimate: fromMemories("token_estimate") ?? null,
    request_kind: typeof request?.kind === "string" ? request.kind : null,
    prompt_chars: typeof request?.user_content === "string" ? request.user_content.length : null,
    error_text: run.error_text,
  };
}

/** The provenance of every assistant message that a run can be linked to, by message id. */
export function linkAnswersToRuns(messages: readonly Message[], runs: readonly ModelRun[]): Map<number, ResponseProvenance> {
  const answers = messages.filter((message) => message.role.toLowerCase() === "assistant");
  const answerIds = new Set(answers.map((message) => message.id));
  const candidates = runs
    .filter((run) => (run.output_text ?? "").trim() !== "")
    .sort((a, b) => timeOf(a.updated_at) - timeOf(b.updated_at));
  const linked = new Map<number, ModelRun>();
  const usedRuns = new Set<number>();
  for (const run of candidates) {
    const target = numberOf(parseObject(run.output_json)?.assistant_message_id);
    if (target !== undefined && answerIds.has(target) && !linked.has(target)) {
      linked.set(target, run);
      usedRuns.add(run.id);
    }
  }
  for (const answer of answers) {
    if (linked.has(answer.id)) continue;
    const content = answer.content.trim();
    const messageTime = timeOf(answer.created_at);
    let best: ModelRun | undefined;
    for (const run of candidates) {
      if (usedRuns.has(run.id) || (run.output_text ?? "").trim() !== content) continue;
      if (best == null || Math.abs(timeOf(run.updated_at) - messageTime) < Math.abs(timeOf(best.updated_at) - messageTime)) best = run;
    }
    if (best != null) {
      linked.set(answer.id, best);
      usedRuns.add(best.id);
    }
  }
  const provenance = new Map<number, ResponseProvenance>();
  for (const [messageId, run] of linked) provenance.set(messageId, provenanceOfRun(run));
  return provenance;
}

function sameProvenance(a: ResponseProvenance, b: ResponseProvenance): boolean {
  const keys = Object.keys(a) as (keyof ResponseProvenance)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * `next` with every entry that equals the one `previous` held for the same message replaced by that earlier
 * object, so the answers whose provenance did not change keep their props and are not rendered again.
 */
export function keepUnchangedProvenance(
  previous: ReadonlyMap<number, ResponseProvenance>,
  next: Map<number, ResponseProvenance>,
): Map<number, ResponseProvenance> {
  for (const [messageId, entry] of next) {
    const earlier = previous.get(messageId);
    if (earlier != null && earlier !== entry && sameProvenance(earlier, entry)) next.set(messageId, earlier);
  }
  return next;
}
