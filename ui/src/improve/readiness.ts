// The training readiness assessment: overlap candidates and their duplicate classes, a provisional dataset
// split with decisions and edits laid over it, the five readiness gates and the readiness report.
import type { MemoryProposal, SavedMemoryItem } from "../lib/memoryCommands";
import type { ModelRun } from "../lib/runCommands";
import { numericScoreMean, type EvalCase, type EvalResult } from "./evalModel";
import type { DatasetDecisions, DatasetOverrides } from "./datasetCandidates";

export interface ReadinessInputs {
  memories: SavedMemoryItem[];
  proposals: MemoryProposal[];
  runs: ModelRun[];
  evalCases: EvalCase[];
  evalResults: EvalResult[];
  decisions: DatasetDecisions;
  overrides: DatasetOverrides;
}

export type OverlapKind = "memory" | "proposal" | "run";

export interface OverlapCandidate {
  kind: OverlapKind;
  id: number;
  label: string;
  text: string;
  link: string | null;
}

export interface DuplicateGroup {
  preview: string;
  memories: OverlapCandidate[];
  proposals: OverlapCandidate[];
  runs: OverlapCandidate[];
  duplicateMemoryCount: number;
  repeatedRunCount: number;
  promoted: boolean;
  crossSource: boolean;
}

export interface ReadinessGate {
  id: "memory" | "runs" | "evals" | "duplicates" | "dataset";
  label: string;
  pass: boolean;
  detail: string;
}

export function normalizeReadinessText(text: string): string {
  return text.toLowerCase().replace(/\s+/g, " ").trim();
}

export function readinessProposalText(proposal: MemoryProposal): string {
  try {
    const payload = JSON.parse(proposal.payload_json) as Record<string, unknown>;
    if (payload == null || typeof payload !== "object") return proposal.payload_json;
    return ["key", "value", "summary", "content"]
      .map((k) => payload[k])
      .filter((v) => v !== undefined && v !== null && v !== "")
      .map(String)
      .join("\n");
  } catch {
    return proposal.payload_json;
  }
}

function usable(run: ModelRun): boolean {
  return (run.output_text ?? "").trim() !== "";
}

function blank(text: string): boolean {
  return text.trim() === "";
}

function percent(part: number, whole: number): number {
  return whole === 0 ? 0 : Math.round((part / whole) * 100);
}

export function assessReadiness(inputs: ReadinessInputs) {
  const active = inputs.memories.filter((m) => m.status === "active");
  const deprecated = inputs.memories.filter((m) => m.status === "deprecated");
  const pending = inputs.proposals.filter((p) => p.status === "pending");
  const accepted = inputs.proposals.filter((p) => p.status === "accepted" || p.status === "applied");
  const rejected = inputs.proposals.filter((p) => p.status === "rejected");
  const usableRuns = inputs.runs.filter(usable);
  const failedRuns = inputs.runs.filter((r) => r.status === "failed" || (r.error_text ?? "") !== "");

  const overlap: OverlapCandidate[] = [
    ...active.map((m) => ({ kind: "memory" as const, id: m.id, label: `Memory #${m.id}: ${m.key}`, text: m.value, link: `/memory?itemId=${m.id}` })),
    ...accepted.map((p) => ({
      kind: "proposal" as const,
      id: p.id,
      label: `Proposal #${p.id}: ${p.proposal_type}`,
      text: readinessProposalText(p),
      link: `/proposals?proposalId=${p.id}`,
    })),
    ...usableRuns.map((r) => ({
      kind: "run" as const,
      id: r.id,
      label: `Run #${r.id}: ${r.model || r.provider || r.mode}`,
      text: r.output_text ?? "",
      link: null,
    })),
  ].filter((c) => normalizeReadinessText(c.text) !== "");

  const byText = new Map<string, OverlapCandidate[]>();
  for (const c of overlap) {
    const key = normalizeReadinessText(c.text);
    const list = byText.get(key);
    if (list) list.push(c);
    else byText.set(key, [c]);
  }
  const groups: DuplicateGroup[] = [...byText.values()]
    .filter((g) => g.length >= 2)
    .map((g) => {
      const memories = g.filter((c) => c.kind === "memory");
      const proposals = g.filter((c) => c.kind === "proposal");
      const runs = g.filter((c) => c.kind === "run");
      return {
        preview: g[0].text.trim().slice(0, 260),
        memories,
        proposals,
        runs,
        duplicateMemoryCount: Math.max(memories.length - 1, 0),
        repeatedRunCount: Math.max(runs.length - 1, 0),
        promoted: memories.length > 0 && proposals.length + runs.length > 0,
        crossSource: new Set(g.map((c) => c.kind)).size > 1,
      };
    });
  const memoryDuplicates = groups.filter((g) => g.duplicateMemoryCount > 0);
  const promotedEvidence = groups.filter((g) => g.promoted && g.duplicateMemoryCount === 0);
  const repeatedRuns = groups.filter((g) => g.repeatedRunCount > 0 && g.duplicateMemoryCount === 0 && !g.promoted);
  const otherOverlaps = groups.filter((g) => g.crossSource && g.duplicateMemoryCount === 0 && !g.promoted);
  const duplicateMemoryItems = memoryDuplicates.reduce((s, g) => s + g.duplicateMemoryCount, 0);
  const promotedPairs = promotedEvidence.reduce((s, g) => s + Math.min(g.memories.length, g.proposals.length + g.runs.length), 0);
  const repeatedRunOutputs = repeatedRuns.reduce((s, g) => s + g.repeatedRunCount, 0);

  // The provisional dataset: a run's result is the last one listed for it.
  const resultOfRun = new Map<number, EvalResult>();
  for (const r of inputs.evalResults) resultOfRun.set(Number(r.run_id), r);
  const passes = (r: EvalResult | undefined) => r !== undefined && r.pass === true && numericScoreMean(r.scores) >= 4;
  const runsById = new Map(usableRuns.map((r) => [r.id, r]));
  const base = [
    ...active.map((m) => ({
      id: `memory:${m.id}`,
      split: "train",
      quality: "candidate",
      prompt: `Use this durable memory as an instruction for future answers:\n${m.key}`,
      response: m.value,
    })),
    ...accepted.map((p) => ({
      id: `proposal:${p.id}`,
      split: p.status === "applied" ? "train" : "eval",
      quality: "candidate",
      prompt: "Convert this reviewed memory proposal into a durable assistant behavior.",
      response: readinessProposalText(p),
    })),
    ...usableRuns.map((r) => {
      const ok = passes(resultOfRun.get(r.id));
      return {
        id: `run:${r.id}`,
        split: ok ? "train" : "excluded",
        quality: ok ? "candidate" : "needs_edit",
        prompt: r.title || `Respond to the user request from run #${r.id}.`,
        response: r.output_text ?? "",
      };
    }),
    ...inputs.evalResults.filter(passes).map((res) => {
      const run = runsById.get(Number(res.run_id));
      return {
        id: `eval_result:${res.id}`,
        split: "eval",
        quality: "reviewed",
        prompt: run?.title || `Respond to the user request from run #${res.run_id}.`,
        response: run?.output_text ?? "",
      };
    }),
  ];
  const dataset = base.map((c) => {
    const decision = Object.hasOwn(inputs.decisions, c.id) ? inputs.decisions[c.id] : undefined;
    const edit = Object.hasOwn(inputs.overrides, c.id) ? inputs.overrides[c.id] : undefined;
    return {
      ...c,
      split: decision?.split ?? c.split,
      quality: decision?.quality ?? c.quality,
      prompt: edit?.prompt ?? c.prompt,
      response: edit?.response ?? c.response,
    };
  });
  const train = dataset.filter((c) => c.split === "train");
  const evalSplit = dataset.filter((c) => c.split === "eval");
  const reviewedRatio = percent(train.filter((c) => c.quality === "reviewed").length, train.length);
  const emptyItems = [...train, ...evalSplit].filter((c) => blank(c.prompt) || blank(c.response)).length;
  const textCounts = new Map<string, number>();
  for (const c of dataset) {
    const key = normalizeReadinessText(`${c.prompt}\n${c.response}`);
    if (key !== "") textCounts.set(key, (textCounts.get(key) ?? 0) + 1);
  }
  const duplicateLike = [...textCounts.values()].reduce((s, n) => s + n - 1, 0);
  const results = inputs.evalResults;
  const passRate = percent(results.filter((r) => r.pass).length, results.length);
  const evalAverage = results.length === 0 ? 0 : results.reduce((s, r) => s + numericScoreMean(r.scores), 0) / results.length;

  const gates: ReadinessGate[] = [
    { id: "memory", label: "Curated durable memory", pass: active.length >= 10, detail: `${active.length}/10 active items` },
    { id: "runs", label: "Model interaction evidence", pass: usableRuns.length >= 25, detail: `${usableRuns.length}/25 usable runs` },
    {
      id: "evals",
      label: "Eval baseline",
      pass: inputs.evalCases.length >= 3 && results.length >= 5,
      detail: `${inputs.evalCases.length} cases, ${results.length} scored runs`,
    },
    {
      id: "duplicates",
      label: "Duplicate review",
      pass: active.length === 0 || duplicateMemoryItems / active.length < 0.15,
      detail: `${duplicateMemoryItems} duplicate active memory item(s); ${promotedPairs} promoted evidence overlap(s)`,
    },
    {
      id: "dataset",
      label: "Dataset split",
      pass: train.length >= 10 && evalSplit.length >= 3 && emptyItems === 0 && reviewedRatio >= 50,
      detail: `${train.length} train, ${evalSplit.length} eval, ${reviewedRatio}% reviewed`,
    },
  ];
  const ready = gates.every((g) => g.pass);

  const report = {
    phase: "training_readiness_v1",
    status: ready ? "ready_for_tiny_dry_run" : "needs_more_curation",
    candidate_examples: overlap.length,
    source_mix: {
      active_saved_memory: active.length,
      accepted_or_applied_proposals: accepted.length,
      completed_model_runs: usableRuns.length,
      eval_cases: inputs.evalCases.length,
      eval_results: results.length,
      dataset_train_examples: train.length,
      dataset_eval_examples: evalSplit.length,
    },
    hygiene: {
      duplicate_memory_items: duplicateMemoryItems,
      promoted_evidence_pairs: promotedPairs,
      cross_source_overlaps: otherOverlaps.length,
      repeated_run_outputs: repeatedRunOutputs,
      dataset_duplicate_like_items: duplicateLike,
      dataset_empty_export_items: emptyItems,
      dataset_reviewed_train_ratio: reviewedRatio,
      deprecated_memories_excluded: deprecated.length,
      pending_proposals_excluded: pending.length,
      rejected_proposals_excluded: rejected.length,
      failed_runs_excluded: failedRuns.length,
    },
    evaluation_baseline: { pass_rate_percent: passRate, average_score: Number(evalAverage.toFixed(2)) },
    next_step: ready
      ? "Export portable bundle, create train/eval split, then run a tiny dry-run job."
      : "Keep reviewing memory proposals, scoring evals, and curating successful runs.",
  };

  return {
    active,
    usableRuns,
    gates,
    ready,
    report,
    groups: { memoryDuplicates, promotedEvidence, repeatedRuns, otherOverlaps, all: groups },
    figures: {
      candidates: overlap.length,
      passRate,
      results: results.length,
      duplicateMemoryItems,
      promotedPairs,
      train: train.length,
      eval: evalSplit.length,
      reviewedRatio,
      emptyItems,
      duplicateLike,
    },
  };
}
