// What a logged run shows on the Eval Workbench: its kind, how many sources and memories went into it, and the
// prompt it answered.
import { PACK_CLOSE, PACK_OPEN } from "../../lib/contextPack";
import type { ModelRun } from "../../lib/runCommands";

function parseObject(text: string | null | undefined): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value != null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The context pack's JSON payload: the text between the pack markers, or the whole text. */
function packPayload(text: string | null): Record<string, unknown> | null {
  const body = text ?? "";
  const open = body.indexOf(PACK_OPEN);
  const close = body.indexOf(PACK_CLOSE);
  const inner = open >= 0 && close > open ? body.slice(open + PACK_OPEN.length, close) : body;
  return parseObject(inner.trim());
}

interface RunFacts {
  kind: string;
  sources: number;
  memories: number;
  prompt: string;
}

function selectedCount(value: unknown): number | null {
  const count = (value as { selected_count?: unknown } | null)?.selected_count;
  return typeof count === "number" ? count : null;
}

export function runFacts(run: ModelRun): RunFacts {
  const request = parseObject(run.request_json);
  const payload = packPayload(run.context_pack);
  const selected = payload?.selected_sources;
  const sources =
    typeof payload?.source_count === "number" ? payload.source_count : Array.isArray(selected) ? selected.length : 0;
  const prompt = [request?.user_content, request?.prompt, request?.input].find((v) => typeof v === "string" && v !== "");
  return {
    kind: typeof request?.kind === "string" ? request.kind : run.mode,
    sources,
    memories: selectedCount(request?.saved_memory) ?? selectedCount(payload?.saved_memory) ?? 0,
    prompt: (prompt as string | undefined) ?? (run.title || `Respond to the request from run #${run.id}.`),
  };
}

export function localDateTime(text: string | null | undefined): string {
  if (!text) return "-";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

