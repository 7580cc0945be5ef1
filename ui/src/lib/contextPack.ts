// The documents that make a Lab run explainable later: the context pack block at the head of a prompt, the
// saved-memory snapshot, the request, retrieval, output and log documents, and the run sources. Key order is
// part of each document's form; scores are rounded to six places wherever a document shows them.
import type {
  BlendWeights,
  InjectionTraceItem,
  RetrievalHit,
  RetrievalRequest,
  RetrievalResponse,
  RetrievalScope,
  SavedMemoryInjection,
  ScoreComponents,
} from "../types/backendRecords";

export type { RetrievalHit, RetrievalRequest, SavedMemoryInjection };

type RetrievalMode = RetrievalResponse["used_mode"];

/** What retrieval gave a turn: the backend's answer, or hits the page already held (without a debug record). */
export type RetrievalResult = Pick<RetrievalResponse, "hits" | "used_mode"> & { debug?: RetrievalResponse["debug"] };

export const SCHEMA_VERSIONS = Object.freeze({
  contextPack: "context_pack.v1",
  modelResponseProvenance: 1,
  datasetIntegrity: "quillnote.dataset_integrity.v1",
  trainingDatasetReport: "quillnote.training_dataset_report.v1",
  trainingDatasetSnapshot: "quillnote.training_dataset_snapshot.v1",
  trainingResult: "quillnote.training_result.v1",
  qualityGateReport: "quillnote.quality_gate_report.v1",
});

export const PACK_OPEN = "[[CONTEXT_PACK]]";
export const PACK_CLOSE = "[[/CONTEXT_PACK]]";
export const DEFAULT_MAX_CHARS_PER_HIT = 2400;
export const DEFAULT_TOP_HITS = 25;

export interface SavedMemorySnapshot {
  item_ids: number[];
  selected_count: number;
  token_estimate: number;
  total_chars: number;
  truncated: boolean;
  max_items: number;
  max_chars: number;
  payload: string | null;
  activation_reason: string | null;
  query: string | null;
  considered_count: number | null;
  excluded_count: number | null;
  activation_trace: InjectionTraceItem[];
}

export interface PackScope {
  project_ids: number[];
  thread_ids: number[];
  session_ids: number[];
  tag_ids: number[];
  curation_ids: number[];
  time_start_iso: string | null;
  time_end_iso: string | null;
}

export interface PackSource {
  rank: number;
  message_id: number;
  thread_id: number;
  project_id: number;
  created_at: string | null;
  score: number | null;
  snippet: string;
}

export interface PackDocument {
  schema_version: string;
  query: string | null;
  retrieval_mode: string | null;
  scope: PackScope;
  source_count: number;
  token_estimate: number;
  saved_memory: SavedMemorySnapshot | null;
  selected_sources: PackSource[];
}

export interface ContextPackOptions {
  maxHits?: number;
  maxCharsPerHit?: number;
  query?: string | null;
  mode?: string | null;
  scope?: RetrievalScope | null;
  savedMemory?: SavedMemorySnapshot | null;
}

/** Six decimal places; anything that is not a finite number is null. */
export function round6(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.round(value * 1e6) / 1e6;
}

function sortedIds(ids: readonly number[] | null | undefined): number[] {
  return [...(ids ?? [])].sort((a, b) => a - b);
}

export function buildRetrievalRequest(query: string, scope: RetrievalScope, mode?: RetrievalMode | null, topK?: number | null): RetrievalRequest {
  return { query, scope, mode: mode ?? "lexical", top_k: topK ?? 50 };
}

export function packScope(scope: RetrievalScope | null | undefined): PackScope {
  return {
    project_ids: sortedIds(scope?.project_ids),
    thread_ids: sortedIds(scope?.thread_ids),
    session_ids: sortedIds(scope?.session_ids),
    tag_ids: sortedIds(scope?.tag_ids),
    curation_ids: sortedIds(scope?.curation_ids),
    time_start_iso: scope?.time_start_iso ?? null,
    time_end_iso: scope?.time_end_iso ?? null,
  };
}

/** Highest score first; equal scores by the lower message id. */
function byScoreThenMessage(a: RetrievalHit, b: RetrievalHit): number {
  const difference = (b.score ?? 0) - (a.score ?? 0);
  return difference !== 0 ? difference : a.message_id - b.message_id;
}

export function buildPackDocument(hits: readonly RetrievalHit[], options: ContextPackOptions = {}): PackDocument {
  const maxChars = options.maxCharsPerHit ?? DEFAULT_MAX_CHARS_PER_HIT;
  const ordered = [...hits].sort(byScoreThenMessage);
  const kept = options.maxHits == null ? ordered : ordered.slice(0, Math.max(0, options.maxHits));
  // Lengths and cuts are in UTF-16 code units, the page's own string units.
  const sources: PackSource[] = kept.map((hit, index) => ({
    rank: index + 1,
    message_id: hit.message_id,
    thread_id: hit.thread_id,
    project_id: hit.project_id,
    created_at: hit.created_at ?? null,
    score: round6(hit.score),
    snippet: (hit.content ?? "").trim().slice(0, maxChars),
  }));
  const snapshot = options.savedMemory ?? null;
  const snippetChars = sources.reduce((sum, source) => sum + source.snippet.length, 0);
  const payloadChars = snapshot?.payload?.length ?? 0;
  return {
    schema_version: SCHEMA_VERSIONS.contextPack,
    query: options.query ?? null,
    retrieval_mode: options.mode ?? null,
    scope: packScope(options.scope),
    source_count: sources.length,
    token_estimate: Math.ceil((snippetChars + payloadChars) / 4),
    saved_memory: snapshot,
    selected_sources: sources,
  };
}

// A snippet may itself hold a pack (stored user messages begin with theirs). Its closing marker is written with
// JSON's "\/" escape, which reads back as the same text, so the first closing marker is always the block's own.
const INNER_CLOSE = /\[\[\/CONTEXT_PACK\]\]/g;
const ESCAPED_CLOSE = "[[\\/CONTEXT_PACK]]";

export function packBlock(document: unknown): string {
  const json = JSON.stringify(document, null, 2).replace(INNER_CLOSE, ESCAPED_CLOSE);
  return `${PACK_OPEN}\n${json}\n${PACK_CLOSE}`;
}

export function buildContextPack(hits: readonly RetrievalHit[], options: ContextPackOptions = {}): string {
  return packBlock(buildPackDocument(hits, options));
}

export interface RunSourceEntry {
  message_id: number;
  score: number;
  rank: number;
}

/** Every hit in the result's order, scores unrounded. */
export function buildRunSources(hits: readonly RetrievalHit[]): RunSourceEntry[] {
  return hits.map((hit, index) => ({ message_id: hit.message_id, score: hit.score ?? 0, rank: index + 1 }));
}

export function savedMemorySnapshot(injection: SavedMemoryInjection, query: string | null): SavedMemorySnapshot {
  return {
    item_ids: sortedIds(injection.item_ids),
    selected_count: injection.selected_count,
    token_estimate: injection.token_estimate,
    total_chars: injection.total_chars,
    truncated: injection.truncated,
    max_items: injection.max_items,
    max_chars: injection.max_chars,
    payload: injection.payload ?? null,
    activation_reason: "saved_memory_scope_match",
    query,
    considered_count: injection.considered_count ?? null,
    excluded_count: injection.excluded_count ?? null,
    activation_trace: injection.activation_trace ?? [],
  };
}

function blendWeightsDocument(weights: BlendWeights | null | undefined) {
  if (weights == null) return null;
  return {
    lexical: round6(weights.lexical),
    coverage: round6(weights.coverage),
    recency: round6(weights.recency),
    blend_version: weights.blend_version,
  };
}

function scoreComponentsDocument(components: ScoreComponents | null | undefined) {
  if (components == null) return null;
  return {
    lexical_norm: round6(components.lexical_norm),
    coverage: round6(components.coverage),
    recency: round6(components.recency),
    blend_version: components.blend_version,
  };
}

export interface RetrievalSummaryInput {
  request?: RetrievalRequest | null;
  result: RetrievalResult;
  snapshot?: SavedMemorySnapshot | null;
  includeTopHits?: number;
  now?: () => Date;
}

export function buildRetrievalSummary(input: RetrievalSummaryInput): string {
  const { request, result } = input;
  const topHits = input.includeTopHits ?? DEFAULT_TOP_HITS;
  const debug = result.debug ?? null;
  const summary: Record<string, unknown> = { v: 1 };
  if (request != null) summary.query = request.query;
  summary.requested_mode = request?.mode ?? null;
  summary.mode = result.used_mode;
  summary.top_k = request?.top_k ?? null;
  summary.scope = request?.scope ?? {};
  summary.hit_count = result.hits.length;
  summary.saved_memory = input.snapshot ?? null;
  summary.debug =
    debug == null
      ? null
      : {
          requested_mode: debug.requested_mode,
          fallback_applied: debug.fallback_applied,
          fallback_reason: debug.fallback_reason ?? null,
          candidate_pool_size: debug.candidate_pool_size ?? null,
          blend_weights: blendWeightsDocument(debug.blend_weights),
        };
  summary.top_hits = result.hits.slice(0, Math.max(0, topHits)).map((hit, index) => ({
    rank: index + 1,
    message_id: hit.message_id,
    thread_id: hit.thread_id,
    project_id: hit.project_id,
    score: round6(hit.score),
    score_components: scoreComponentsDocument(hit.score_components),
    created_at: hit.created_at ?? null,
    thread_title: hit.thread_title ?? null,
    project_name: hit.project_name ?? null,
  }));
  summary.captured_at_iso = (input.now ?? (() => new Date()))().toISOString();
  return JSON.stringify(summary);
}

/** The snapshot as the request document carries it: without the activation reason and query. */
export function requestSavedMemory(snapshot: SavedMemorySnapshot | null | undefined) {
  if (snapshot == null) return null;
  return {
    payload: snapshot.payload,
    item_ids: snapshot.item_ids,
    selected_count: snapshot.selected_count,
    token_estimate: snapshot.token_estimate,
    total_chars: snapshot.total_chars,
    truncated: snapshot.truncated,
    max_items: snapshot.max_items,
    max_chars: snapshot.max_chars,
    considered_count: snapshot.considered_count,
    excluded_count: snapshot.excluded_count,
    activation_trace: snapshot.activation_trace,
  };
}

export interface RequestDocumentInput {
  userContent: string;
  promptlab?: unknown;
  snapshot?: SavedMemorySnapshot | null;
}

export function buildRequestDocument(input: RequestDocumentInput): Record<string, unknown> {
  const promptlab = input.promptlab ?? null;
  return {
    v: 1,
    kind: promptlab != null ? "promptlab" : "chat",
    user_content: input.userContent,
    promptlab,
    saved_memory: requestSavedMemory(input.snapshot),
  };
}

export function buildOutputDocument(assistantMessageId: number): string {
  return JSON.stringify({ provenance_version: SCHEMA_VERSIONS.modelResponseProvenance, assistant_message_id: assistantMessageId });
}

/** The log line's data; the first route of a comparison carries only the first five keys. */
export function buildRunLogData(snapshot: SavedMemorySnapshot | null | undefined, firstComparisonRoute = false): string | null {
  if (snapshot == null) return null;
  const data: Record<string, unknown> = {
    saved_memory_item_ids: snapshot.item_ids,
    saved_memory_selected_count: snapshot.selected_count,
    saved_memory_token_estimate: snapshot.token_estimate,
    saved_memory_total_chars: snapshot.total_chars,
    saved_memory_truncated: snapshot.truncated,
  };
  if (!firstComparisonRoute) {
    data.saved_memory_considered_count = snapshot.considered_count;
    data.saved_memory_excluded_count = snapshot.excluded_count;
  }
  return JSON.stringify(data);
}

export function turnLogMessage(hitCount: number, selectedMemories: number): string {
  if (hitCount > 0 || selectedMemories > 0) return `retrieval hits=${hitCount} memory_items=${selectedMemories}`;
  return "retrieval skipped memory_items=0";
}

export function comparisonLogMessage(routeIndex: number, routeCount: number, status: string, selectedMemories: number): string {
  return `comparison run route=${routeIndex + 1}/${routeCount} status=${status} memory_items=${selectedMemories}`;
}

export interface ParsedPack {
  payload: PackDocument | null;
  rawPack: string | null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads a pack at the very head of a text; a pack further down is not one. */
export function parseContextPack(text: string | null | undefined): ParsedPack {
  const trimmed = (text ?? "").trim();
  if (!trimmed.startsWith(PACK_OPEN)) return { payload: null, rawPack: null };
  const close = trimmed.indexOf(PACK_CLOSE);
  if (close < 0) return { payload: null, rawPack: trimmed };
  const rawPack = trimmed.slice(PACK_OPEN.length, close).trim();
  try {
    const parsed = JSON.parse(rawPack) as unknown;
    return { payload: isRecord(parsed) ? (parsed as unknown as PackDocument) : null, rawPack };
  } catch {
    return { payload: null, rawPack };
  }
}

export interface StrippedPack {
  cleaned: string;
  hadPack: boolean;
}

const SEPARATOR_LINE = /^\s*---\s*/m;

export function stripContextPack(text: string | null | undefined): StrippedPack {
  const trimmed = (text ?? "").trim();
  if (trimmed === "") return { cleaned: "", hadPack: false };
  if (!trimmed.startsWith(PACK_OPEN)) return { cleaned: trimmed, hadPack: false };
  const close = trimmed.indexOf(PACK_CLOSE);
  if (close < 0) return { cleaned: "", hadPack: true };
  const after = trimmed.slice(close + PACK_CLOSE.length).trim();
  return { cleaned: after.replace(SEPARATOR_LINE, "").trim(), hadPack: true };
}

/** What "Copy Metadata" and "Export Metadata" give: the pack without its snippets and saved memory. */
export function packMetadata(payload: Partial<PackDocument> | null | undefined) {
  const sources = Array.isArray(payload?.selected_sources) ? payload.selected_sources : [];
  return {
    schema_version: payload?.schema_version ?? null,
    query: payload?.query ?? null,
    retrieval_mode: payload?.retrieval_mode ?? null,
    scope: payload?.scope ?? null,
    source_count: payload?.source_count ?? sources.length,
    token_estimate: payload?.token_estimate ?? null,
    selected_sources: sources.map((source) => ({
      rank: source?.rank ?? null,
      message_id: source?.message_id ?? null,
      thread_id: source?.thread_id ?? null,
      project_id: source?.project_id ?? null,
      created_at: source?.created_at ?? null,
      score: source?.score ?? null,
    })),
  };
}
