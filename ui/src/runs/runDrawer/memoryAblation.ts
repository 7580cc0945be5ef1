// Memory ablation of a recorded run: the saved-memory snapshot and the context pack with one memory (or all
// saved memory) taken out, the replay's request document, and the vocabulary figure that compares two answers.
import type { InjectionTraceItem } from "../../types/backendRecords";
import { packBlock, parseContextPack, type SavedMemorySnapshot as WrittenMemorySnapshot } from "../../lib/contextPack";

/** A trace entry as a stored document holds it: the injection's trace item, perhaps in part. */
export type ActivationTraceEntry = Pick<InjectionTraceItem, "id" | "key" | "scope"> &
  Partial<InjectionTraceItem> & { [member: string]: unknown };

/**
 * The snapshot as read back from a run's stored documents, which an older page may have written: any key may
 * be missing, and keys of its own (an ablation's) may stand beside them.
 */
export type SavedMemorySnapshot = Partial<Omit<WrittenMemorySnapshot, "activation_trace">> & {
  activation_trace?: ActivationTraceEntry[];
  [member: string]: unknown;
};

/** The one memory a replay leaves out; none means all saved memory. */
export interface AblationTarget {
  id: number;
  key: string;
  scope: string;
}

export type AblationKind = "selected_memory_removed" | "all_saved_memory_removed";

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return value != null && typeof value === "object" && !Array.isArray(value);
}

/** A JSON object from stored text; anything unreadable counts as none. */
export function parseJsonObject(text: string | null | undefined): JsonObject | null {
  if (text == null || text.trim() === "") return null;
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

/** The pack document at the head of a text, or null when there is none or it does not parse. */
export function parsePackDocument(text: string | null | undefined): JsonObject | null {
  return parseContextPack(text).payload as JsonObject | null;
}

function asSnapshot(value: unknown): SavedMemorySnapshot | null {
  return isObject(value) ? (value as SavedMemorySnapshot) : null;
}

/** The snapshot the drawer shows: the request document's, else the retrieval summary's, else the pack's. */
export function runMemorySnapshot(run: {
  request_json: string | null;
  retrieval_json: string | null;
  context_pack: string | null;
}): SavedMemorySnapshot | null {
  return (
    asSnapshot(parseJsonObject(run.request_json)?.saved_memory) ??
    asSnapshot(parseJsonObject(run.retrieval_json)?.saved_memory) ??
    asSnapshot(parsePackDocument(run.context_pack)?.saved_memory) ??
    null
  );
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** The snapshot with the target's payload lines, id and counts removed and its trace entry marked. */
export function ablateSnapshot(snapshot: SavedMemorySnapshot, target: AblationTarget): SavedMemorySnapshot {
  const marker = `[${target.scope}:${target.key}]`;
  const oldPayload = typeof snapshot.payload === "string" ? snapshot.payload : "";
  const newPayload = oldPayload
    .split(/\r?\n/)
    .filter((line) => !line.includes(marker))
    .join("\n")
    .trim();
  const removedChars = Math.max(0, oldPayload.length - newPayload.length);
  const trace = Array.isArray(snapshot.activation_trace) ? snapshot.activation_trace : [];
  return {
    ...snapshot,
    payload: newPayload,
    item_ids: (Array.isArray(snapshot.item_ids) ? snapshot.item_ids : []).filter((id) => id !== target.id),
    selected_count: Math.max(0, numberOr(snapshot.selected_count, 0) - 1),
    total_chars: Math.max(0, numberOr(snapshot.total_chars, 0) - removedChars),
    token_estimate: Math.ceil(newPayload.length / 4),
    activation_trace: trace.map((entry) =>
      entry.id === target.id
        ? {
            ...entry,
            decision: "removed_by_ablation",
            reason: "Removed for selective memory influence comparison.",
            selection_rank: null,
          }
        : entry,
    ),
    ablation: { removed_memory_id: target.id, removed_key: target.key },
  };
}

/** The snapshot a replay carries: ablated for one target, none for all memory (or when there was none). */
export function ablatedSnapshotFor(snapshot: SavedMemorySnapshot | null, target: AblationTarget | null): SavedMemorySnapshot | null {
  if (target == null || snapshot == null) return null;
  return ablateSnapshot(snapshot, target);
}

/** The context pack with its saved memory ablated; a pack that does not parse is kept as it is. */
export function ablateContextPack(packText: string | null | undefined, target: AblationTarget | null): string | null {
  if (packText == null || packText.trim() === "") return null;
  const document = parsePackDocument(packText);
  if (document == null) return packText;
  const oldSnapshot = asSnapshot(document.saved_memory);
  const newSnapshot = ablatedSnapshotFor(oldSnapshot, target);
  const reduction = Math.max(0, numberOr(oldSnapshot?.token_estimate, 0) - numberOr(newSnapshot?.token_estimate, 0));
  return packBlock({
    ...document,
    saved_memory: newSnapshot,
    token_estimate: Math.max(0, numberOr(document.token_estimate, 0) - reduction),
  });
}

export function ablationKind(target: AblationTarget | null): AblationKind {
  return target ? "selected_memory_removed" : "all_saved_memory_removed";
}

export function ablationLabel(target: AblationTarget | null): string {
  return target ? `memory #${target.id} removed` : "all saved memory removed";
}

/** The prompt recorded for a run: `user_content`, else `prompt`, else `input`, else the title, trimmed. */
export function recordedPrompt(document: JsonObject | null, title: string | null): string {
  for (const value of [document?.user_content, document?.prompt, document?.input, title]) {
    if (value == null) continue;
    const text = (typeof value === "string" ? value : JSON.stringify(value)).trim();
    if (text !== "") return text;
  }
  return "";
}

/** The system text of a recorded run: the Prompt Lab bundle's instructions, else the document's `system`. */
export function recordedSystemText(document: JsonObject | null): string {
  const bundle = isObject(document?.promptlab) ? document.promptlab : null;
  for (const value of [bundle?.systemInstructions, document?.system]) {
    if (typeof value === "string" && value.trim() !== "") return value.trim();
  }
  return "";
}

export interface ReplayProvenance {
  parent_run_id: number;
  comparison_group_id: number;
  ablation: AblationKind;
  removed_memory: AblationTarget | null;
}

/**
 * The replay's request document: the replayed run's document with its saved memory replaced and the provenance
 * of the replay after any provenance keys the document already had.
 */
export function replayRequestDocument(
  original: JsonObject | null,
  snapshot: SavedMemorySnapshot | null,
  provenance: ReplayProvenance,
): JsonObject {
  const base = original ?? {};
  const earlier = isObject(base.provenance) ? base.provenance : {};
  return {
    ...base,
    saved_memory: snapshot,
    provenance: { ...earlier, ...provenance, replay_scope: "recorded_prompt_and_context" },
  };
}

/** The user message of a replay: the ablated pack, a blank line and the prompt; or the prompt alone. */
export function replayUserMessage(ablatedPack: string | null, prompt: string): string {
  return ablatedPack ? `${ablatedPack}\n\n${prompt}` : prompt;
}

function vocabulary(text: string): Set<string> {
  const words = new Set<string>();
  for (const raw of text.toLowerCase().split(/\s+/)) {
    const word = raw.replace(/[^\p{L}\p{N}]/gu, "");
    if (word !== "") words.add(word);
  }
  return words;
}

/** Jaccard index of the two texts' word sets; 0 when either has no word. */
export function vocabularySimilarity(left: string, right: string): number {
  const a = vocabulary(left);
  const b = vocabulary(right);
  if (a.size === 0 || b.size === 0) return 0;
  let shared = 0;
  for (const word of a) if (b.has(word)) shared += 1;
  return shared / (a.size + b.size - shared);
}
