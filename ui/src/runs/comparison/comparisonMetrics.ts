// The comparison view's figures over the runs of one group: summary, consistency, failure reasons, sorting,
// the positional line diff of two outputs and the seed of a proposal made from one run.
import { readLocalJson, writeLocalJson } from "../../lib/storage";

export interface ComparedRun {
  id: number;
  created_at: string;
  thread_id: number | null;
  project_id: number | null;
  mode: string;
  provider: string | null;
  model: string | null;
  status: string;
  request_json: string | null;
  output_text: string | null;
  output_json: string | null;
  error_text: string | null;
  duration_ms: number | null;
  tokens_in: number | null;
  tokens_out: number | null;
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value != null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function finiteNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function runTemperature(run: Pick<ComparedRun, "request_json">): number | null {
  const document = parseObject(run.request_json);
  if (!document) return null;
  const direct = finiteNumber(document.temperature);
  if (direct != null) return direct;
  const sampling = document.sampling;
  return sampling != null && typeof sampling === "object" ? finiteNumber((sampling as Record<string, unknown>).temperature) : null;
}

export interface Consistency {
  aligned: boolean;
  distinct: number;
}

function consistency(values: readonly string[]): Consistency {
  const distinct = new Set(values).size;
  return { aligned: distinct <= 1, distinct };
}

export interface ComparisonSummary {
  runs: number;
  succeeded: number;
  queued: number;
  failed: number;
  averageDurationMs: number | null;
  tokensIn: number;
  tokensOut: number;
  provider: Consistency;
  model: Consistency;
  temperature: Consistency;
}

export function summarizeRuns(runs: readonly ComparedRun[]): ComparisonSummary {
  const count = (status: string) => runs.filter((run) => run.status === status).length;
  const durations = runs.map((run) => run.duration_ms).filter((ms): ms is number => ms != null);
  const sum = (values: Array<number | null>) => values.reduce<number>((total, value) => total + (value ?? 0), 0);
  const temperatures = runs.map(runTemperature).filter((t): t is number => t != null);
  return {
    runs: runs.length,
    succeeded: count("succeeded"),
    queued: count("queued"),
    failed: count("failed"),
    averageDurationMs: durations.length ? Math.round(sum(durations) / durations.length) : null,
    tokensIn: sum(runs.map((run) => run.tokens_in)),
    tokensOut: sum(runs.map((run) => run.tokens_out)),
    provider: consistency(runs.map((run) => run.provider ?? "unknown")),
    model: consistency(runs.map((run) => run.model ?? "unknown")),
    temperature: consistency(temperatures.map((t) => t.toFixed(3))),
  };
}

export function consistencyText(value: Consistency): string {
  return `${value.aligned ? "aligned" : "mismatch"} (${value.distinct})`;
}

/** Up to four failure reasons (the error's first non-blank line), most frequent first. */
export function failureReasons(runs: readonly ComparedRun[]): Array<{ reason: string; count: number }> {
  const counts = new Map<string, number>();
  for (const run of runs) {
    if (run.status !== "failed") continue;
    const line = (run.error_text ?? "").split(/\r?\n/).find((text) => text.trim() !== "");
    const reason = line ? line.trim() : "unknown failure";
    counts.set(reason, (counts.get(reason) ?? 0) + 1);
  }
  return [...counts.entries()]
    .map(([reason, count]) => ({ reason, count }))
    .sort((a, b) => b.count - a.count)
    .slice(0, 4);
}

export type SortKey = "status" | "duration" | "tokens_out" | "model" | "created_at";
export type SortDirection = "asc" | "desc";

const STATUS_ORDER = ["failed", "queued", "running", "succeeded"];

function statusRank(status: string): number {
  const index = STATUS_ORDER.indexOf(status);
  return index < 0 ? STATUS_ORDER.length : index;
}

export function sortRuns<R extends ComparedRun>(runs: readonly R[], key: SortKey, direction: SortDirection): R[] {
  const compare = (a: R, b: R): number => {
    switch (key) {
      case "status":
        return statusRank(a.status) - statusRank(b.status);
      case "duration":
        return (a.duration_ms ?? -1) - (b.duration_ms ?? -1);
      case "tokens_out":
        return (a.tokens_out ?? -1) - (b.tokens_out ?? -1);
      case "model":
        return (a.model ?? "").localeCompare(b.model ?? "");
      case "created_at":
        return a.created_at.localeCompare(b.created_at);
    }
  };
  const sorted = [...runs].sort(compare);
  return direction === "desc" ? sorted.reverse() : sorted;
}

/** The text a diff side shows: output text, else output document, else error text, trimmed. */
export function diffSideText(run: ComparedRun | null | undefined): string {
  if (!run) return "";
  return (run.output_text ?? run.output_json ?? run.error_text ?? "").trim();
}

export interface DiffRow {
  line: number;
  left: string;
  right: string;
  changed: boolean;
}

/** Line n of one side against line n of the other, for every line of the longer text. */
export function lineDiff(left: string, right: string): DiffRow[] {
  const a = left.split(/\r?\n/);
  const b = right.split(/\r?\n/);
  const rows: DiffRow[] = [];
  for (let index = 0; index < Math.max(a.length, b.length); index += 1) {
    const l = a[index] ?? "";
    const r = b[index] ?? "";
    rows.push({ line: index + 1, left: l, right: r, changed: l !== r });
  }
  return rows;
}

export function outputsMatch(left: string, right: string): boolean {
  return left !== "" && left === right;
}

/** The next changed-line index, wrapping at both ends. */
export function stepIndex(current: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (((current + step) % count) + count) % count;
}

export function diffOnlyText(rows: readonly DiffRow[]): string {
  const show = (line: string) => (line === "" ? " " : line);
  return rows
    .filter((row) => row.changed)
    .map((row) => `line ${row.line}\nL: ${show(row.left)}\nR: ${show(row.right)}`)
    .join("\n\n");
}

export const PINNED_RUNS_KEY = "comparison_pinned_runs_v1";

export interface PinnedEntry {
  leftRunId: number | null;
  rightRunId: number | null;
  leftPinned: boolean;
  rightPinned: boolean;
}

function storedPins(): Record<string, unknown> {
  const value = readLocalJson(PINNED_RUNS_KEY);
  return value != null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function readPinnedEntry(groupId: number): PinnedEntry | null {
  const entry = storedPins()[String(groupId)];
  if (entry == null || typeof entry !== "object") return null;
  const e = entry as Record<string, unknown>;
  const id = (value: unknown) => (typeof value === "number" && Number.isInteger(value) ? value : null);
  return { leftRunId: id(e.leftRunId), rightRunId: id(e.rightRunId), leftPinned: e.leftPinned === true, rightPinned: e.rightPinned === true };
}

export function writePinnedEntry(groupId: number, entry: PinnedEntry): void {
  writeLocalJson(PINNED_RUNS_KEY, { ...storedPins(), [String(groupId)]: entry });
}

/** The left and right runs on opening: first and second (else first), a pinned side keeping its stored run. */
export function initialSides(runIds: readonly number[], stored: PinnedEntry | null): PinnedEntry {
  const sides: PinnedEntry = {
    leftRunId: runIds[0] ?? null,
    rightRunId: runIds[1] ?? runIds[0] ?? null,
    leftPinned: stored?.leftPinned ?? false,
    rightPinned: stored?.rightPinned ?? false,
  };
  if (stored?.leftPinned && stored.leftRunId != null && runIds.includes(stored.leftRunId)) sides.leftRunId = stored.leftRunId;
  if (stored?.rightPinned && stored.rightRunId != null && runIds.includes(stored.rightRunId)) sides.rightRunId = stored.rightRunId;
  return sides;
}

export function runRouteName(run: Pick<ComparedRun, "id" | "model" | "provider" | "mode">): string {
  return run.model || run.provider || run.mode;
}

export function proposalSeed(run: ComparedRun, groupId: number) {
  const targetScope = run.thread_id != null ? "thread" : run.project_id != null ? "project" : "global";
  return {
    targetScope,
    targetId: run.thread_id ?? run.project_id ?? run.id,
    targetName: run.model || run.provider || `run-${run.id}`,
    sourceRunId: run.id,
    defaultProposalType: "summary",
    payload: {
      kind: "comparison_run_proposal",
      comparison_group_id: groupId,
      source_run_id: run.id,
      model: run.model,
      provider: run.provider,
      status: run.status,
      output_preview: (run.output_text ?? run.output_json ?? run.error_text ?? "").slice(0, 4000),
      requested_actions: ["extract_summary", "link_to_related_threads", "tag_key_topics"],
    },
  };
}
