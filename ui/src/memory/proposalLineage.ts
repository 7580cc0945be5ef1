// The lineage of a proposal's source run as the inbox shows it: retrieval and context-pack figures read from the
// run's stored documents, and one line per attached source. Documents that do not parse count as absent.
import { parseContextPack } from "../lib/contextPack";
import type { ModelRun, RunSource } from "../lib/runCommands";

export const LINEAGE_SOURCE_LIMIT = 8;

export interface LineageFigures {
  hitCount: number;
  contextSources: number;
  retrievalMode: string;
  tokenEstimate: string;
}

function recordOf(text: string | null): Record<string, unknown> | null {
  if (text == null) return null;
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

/** The context pack's token estimate as shown ("-" when the run has no readable pack or no estimate). */
export function contextTokenEstimate(run: Pick<ModelRun, "context_pack"> | null): string {
  const estimate = finiteNumber(parseContextPack(run?.context_pack).payload?.token_estimate);
  return estimate == null ? "-" : String(estimate);
}

export function lineageFigures(run: Pick<ModelRun, "retrieval_json" | "context_pack">, sources: readonly RunSource[]): LineageFigures {
  const retrieval = recordOf(run.retrieval_json);
  const pack = parseContextPack(run.context_pack).payload as Record<string, unknown> | null;
  const selected = Array.isArray(pack?.selected_sources) ? pack.selected_sources.length : null;
  const mode = retrieval?.mode;
  return {
    hitCount: finiteNumber(retrieval?.hit_count) ?? sources.length,
    contextSources: finiteNumber(pack?.source_count) ?? selected ?? 0,
    retrievalMode: typeof mode === "string" && mode !== "" ? mode : "-",
    tokenEstimate: contextTokenEstimate(run),
  };
}

/** "#rank msg id", the score with four decimals when present, and "project / thread". */
export function sourceLine(source: RunSource): { reference: string; score: string | null; place: string } {
  return {
    reference: `#${source.rank ?? "-"} msg ${source.message_id}`,
    score: source.score == null ? null : source.score.toFixed(4),
    place: `${source.project_name} / ${source.thread_title}`,
  };
}

export function moreSourcesText(count: number): string | null {
  return count > LINEAGE_SOURCE_LIMIT ? `+${count - LINEAGE_SOURCE_LIMIT} more sources` : null;
}
