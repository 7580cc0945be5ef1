// Dataset candidates: the supervised chat examples the Dataset Builder derives from what the capsule holds
// (saved memory, reviewed proposals, answered runs, passing eval results and eval corrections), with the user's
// decisions and edits laid over them.
import type { SavedMemoryItem, MemoryProposal } from "../lib/memoryCommands";
import type { ModelRun } from "../lib/runCommands";
import type { EvalCorrection } from "../lib/improveLifecycleCommands";
import { numericScoreMean, type EvalCase, type EvalResult } from "./evalModel";

export type CandidateSource = "memory" | "proposal" | "run" | "eval_result" | "correction";
export type CandidateSplit = "train" | "eval" | "excluded";
export type CandidateQuality = "candidate" | "reviewed" | "needs_edit";

export const CANDIDATE_SOURCES: CandidateSource[] = ["memory", "proposal", "run", "eval_result", "correction"];

export interface DatasetCandidate {
  id: string;
  source: CandidateSource;
  source_id: string;
  title: string;
  system: string;
  prompt: string;
  response: string;
  tags: string[];
  split: CandidateSplit;
  quality: CandidateQuality;
  provenance: Record<string, unknown>;
}

export type DatasetDecisions = Record<string, { split?: CandidateSplit; quality?: CandidateQuality }>;
export type DatasetOverrides = Record<string, { system?: string; prompt?: string; response?: string }>;

export const DEFAULT_SYSTEM_INSTRUCTION =
  "You are Ostrel's local AI assistant. Answer with truth, care, practical wisdom, and respect for user agency. Use saved memory only when relevant.";

export interface CandidateSources {
  memories: SavedMemoryItem[];
  proposals: MemoryProposal[];
  runs: ModelRun[];
  evalCases: EvalCase[];
  evalResults: EvalResult[];
  corrections: EvalCorrection[];
}

function splitTags(text: string | null | undefined): string[] {
  return (text ?? "")
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

function parseObject(text: string | null | undefined): Record<string, unknown> | null {
  if (text == null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value != null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The request's user content, prompt or input; else the run's title; else a generic line naming the run. */
export function runPrompt(run: ModelRun): string {
  const request = parseObject(run.request_json);
  for (const key of ["user_content", "prompt", "input"]) {
    const value = request?.[key];
    if (typeof value === "string" && value !== "") return value;
  }
  if (run.title) return run.title;
  return `Respond to the user request from run #${run.id}.`;
}

/** The memory item's key and value (or the payload's own), the summary and the content that are not blank. */
export function proposalText(proposal: MemoryProposal): string {
  const payload = parseObject(proposal.payload_json) ?? {};
  const nested = payload.memory_item;
  const item = nested != null && typeof nested === "object" ? (nested as Record<string, unknown>) : payload;
  return [item.key, item.value, payload.summary, payload.content]
    .filter((v): v is string => typeof v === "string" && v.trim() !== "")
    .join("\n");
}

function hasAnswer(run: ModelRun): boolean {
  return (run.output_text ?? "").trim() !== "";
}

function passesWithMean(result: EvalResult | undefined): boolean {
  return result !== undefined && result.pass === true && numericScoreMean(result.scores) >= 4;
}

/** The candidates of every source, in source order and each source in its list order. */
export function deriveCandidates(sources: CandidateSources): DatasetCandidate[] {
  const candidates: DatasetCandidate[] = [];
  const base = { system: DEFAULT_SYSTEM_INSTRUCTION };

  for (const item of sources.memories) {
    if (item.status !== "active") continue;
    candidates.push({
      id: `memory:${item.id}`,
      source: "memory",
      source_id: String(item.id),
      title: `Memory #${item.id}: ${item.key}`,
      ...base,
      prompt: `Use this durable memory as an instruction for future answers:\n${item.key}`,
      response: item.value,
      tags: ["memory", item.type, item.scope, ...splitTags(item.tags)],
      split: "train",
      quality: "candidate",
      provenance: {
        memory_id: item.id,
        source_kind: item.source_kind,
        source_id: item.source_id,
        confidence: item.confidence,
        created_at: item.created_at,
      },
    });
  }

  for (const proposal of sources.proposals) {
    if (proposal.status !== "accepted" && proposal.status !== "applied") continue;
    candidates.push({
      id: `proposal:${proposal.id}`,
      source: "proposal",
      source_id: String(proposal.id),
      title: `Proposal #${proposal.id}: ${proposal.proposal_type}`,
      ...base,
      prompt: "Convert this reviewed memory proposal into a durable assistant behavior.",
      response: proposalText(proposal),
      tags: ["proposal", proposal.status, proposal.target_scope],
      split: proposal.status === "applied" ? "train" : "eval",
      quality: "candidate",
      provenance: {
        proposal_id: proposal.id,
        proposal_type: proposal.proposal_type,
        source_run_id: proposal.source_run_id,
        target_scope: proposal.target_scope,
        status: proposal.status,
        created_at: proposal.created_at,
        reviewed_at: proposal.reviewed_at,
      },
    });
  }

  const answered = sources.runs.filter(hasAnswer);
  const resultOfRun = new Map<number, EvalResult>();
  for (const result of sources.evalResults) resultOfRun.set(Number(result.run_id), result);
  for (const run of answered) {
    const result = resultOfRun.get(run.id);
    const passing = passesWithMean(result);
    candidates.push({
      id: `run:${run.id}`,
      source: "run",
      source_id: String(run.id),
      title: `Run #${run.id}: ${run.model || run.provider || run.mode}`,
      ...base,
      prompt: runPrompt(run),
      response: run.output_text ?? "",
      tags: ["run", run.mode, run.provider || "local", run.model || "model"].filter((t) => t !== ""),
      split: passing ? "train" : "excluded",
      quality: passing ? "candidate" : "needs_edit",
      provenance: {
        run_id: run.id,
        provider: run.provider,
        model: run.model,
        mode: run.mode,
        eval_result_id: result?.id ?? null,
        eval_average: result ? numericScoreMean(result.scores) : null,
        eval_pass: result?.pass ?? false,
        created_at: run.created_at,
      },
    });
  }

  const runById = new Map(answered.map((run) => [run.id, run]));
  for (const result of sources.evalResults) {
    const run = runById.get(Number(result.run_id));
    if (run === undefined || !passesWithMean(result)) continue;
    const evalCase = sources.evalCases.find((c) => c.id === result.case_id);
    candidates.push({
      id: `eval_result:${result.id}`,
      source: "eval_result",
      source_id: result.id,
      title: `Eval Pass: ${evalCase?.title || result.case_id}`,
      ...base,
      prompt: runPrompt(run),
      response: run.output_text ?? "",
      tags: ["eval", evalCase?.category || "quality", ...splitTags(evalCase?.tags)],
      split: "eval",
      quality: "reviewed",
      provenance: {
        eval_result_id: result.id,
        eval_case_id: result.case_id,
        run_id: result.run_id,
        scores: result.scores,
        notes: result.notes,
        created_at: result.created_at,
      },
    });
  }

  for (const correction of sources.corrections) {
    candidates.push({
      id: `correction:${correction.id}`,
      source: "correction",
      source_id: String(correction.id),
      title: `Correction #${correction.id}: failed eval ${correction.eval_result_id}`,
      ...base,
      prompt: correction.prompt,
      response: correction.suggested_response ?? "",
      tags: ["correction", "failed-eval", correction.case_id],
      split: "excluded",
      quality: "needs_edit",
      provenance: {
        correction_id: correction.id,
        eval_result_id: correction.eval_result_id,
        eval_case_id: correction.case_id,
        run_id: correction.run_id,
        failed_response: correction.failed_response,
        notes: correction.notes,
        created_at: correction.created_at,
      },
    });
  }
  return candidates;
}

/** The derived candidates with each decision's split and quality and each edit's texts laid over them. */
export function applyDecisions(
  candidates: DatasetCandidate[],
  decisions: DatasetDecisions,
  overrides: DatasetOverrides,
): DatasetCandidate[] {
  return candidates.map((candidate) => {
    const decision = Object.hasOwn(decisions, candidate.id) ? decisions[candidate.id] : undefined;
    const edit = Object.hasOwn(overrides, candidate.id) ? overrides[candidate.id] : undefined;
    const merged: DatasetCandidate = { ...candidate, provenance: { ...candidate.provenance } };
    if (decision?.split !== undefined) merged.split = decision.split;
    if (decision?.quality !== undefined) merged.quality = decision.quality;
    let edited = false;
    for (const field of ["system", "prompt", "response"] as const) {
      const value = edit?.[field];
      if (typeof value === "string") {
        merged[field] = value;
        if (value !== "") edited = true;
      }
    }
    merged.provenance.edited = edited;
    return merged;
  });
}
