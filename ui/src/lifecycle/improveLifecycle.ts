// The improvement lifecycle: the fourteen counts of its summary, gathered from memory health and the training
// records, and the seven steps of the strip with their status, the recommended step and the current one.
import { LIFECYCLE_LIST_LIMIT } from "./lifecycleReads";
import { getHealth } from "../lib/memoryCommands";
import { getState, listExperiments, listQualityGates, listSnapshots } from "../lib/improveLifecycleCommands";

export { LIFECYCLE_LIST_LIMIT, lifecycleReads } from "./lifecycleReads";

export interface ImproveLifecycleSummary {
  activeMemories: number;
  pendingProposals: number;
  memoryConflicts: number;
  unconfirmedMemories: number;
  evalCases: number;
  evalResults: number;
  passingEvals: number;
  reviewedCandidates: number;
  releases: number;
  approvedReleases: number;
  experiments: number;
  activeExperiments: number;
  gateReports: number;
  passingGates: number;
}

export type LifecycleStepId = "review" | "memory" | "evaluate" | "dataset" | "release" | "train" | "validate";

export interface LifecycleStep {
  id: LifecycleStepId;
  label: string;
  route: string;
}

export const LIFECYCLE_STEPS: readonly LifecycleStep[] = [
  { id: "review", label: "Review", route: "/proposals" },
  { id: "memory", label: "Memory", route: "/memory" },
  { id: "evaluate", label: "Evaluate", route: "/evals" },
  { id: "dataset", label: "Dataset", route: "/dataset" },
  { id: "release", label: "Release", route: "/dataset?panel=releases" },
  { id: "train", label: "Train", route: "/training" },
  { id: "validate", label: "Validate", route: "/evals?panel=quality-gates" },
];

export interface LifecycleStepStatus {
  label: string;
  complete: boolean;
}

/** The part of the memory health record the summary reads. */
interface MemoryHealthCounts {
  active_count: number;
  pending_proposal_count: number;
  conflict_count: number;
  old_unconfirmed_count: number;
}

interface SummarySources {
  health: MemoryHealthCounts;
  evalCases: unknown;
  evalResults: unknown;
  datasetDecisions: unknown;
  releases: ReadonlyArray<{ status: string }>;
  experiments: ReadonlyArray<{ status: string }>;
  gateReports: ReadonlyArray<{ passed: boolean }>;
}

const ACTIVE_EXPERIMENT_STATUSES = new Set(["packaged", "running", "completed"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return value != null && typeof value === "object" && !Array.isArray(value);
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The fourteen counts from the loaded sources; a state value of the wrong shape counts as absent. */
export function summarizeLifecycle(sources: SummarySources): ImproveLifecycleSummary {
  const results = listOf(sources.evalResults);
  const decisions = isRecord(sources.datasetDecisions) ? Object.values(sources.datasetDecisions) : [];
  const releases = sources.releases.slice(0, LIFECYCLE_LIST_LIMIT);
  const experiments = sources.experiments.slice(0, LIFECYCLE_LIST_LIMIT);
  const gates = sources.gateReports.slice(0, LIFECYCLE_LIST_LIMIT);
  return {
    activeMemories: sources.health.active_count,
    pendingProposals: sources.health.pending_proposal_count,
    memoryConflicts: sources.health.conflict_count,
    unconfirmedMemories: sources.health.old_unconfirmed_count,
    evalCases: listOf(sources.evalCases).length,
    evalResults: results.length,
    passingEvals: results.filter((result) => isRecord(result) && result.pass === true).length,
    reviewedCandidates: decisions.filter((decision) => isRecord(decision) && decision.quality === "reviewed").length,
    releases: releases.length,
    approvedReleases: releases.filter((release) => release.status === "approved").length,
    experiments: experiments.length,
    activeExperiments: experiments.filter((experiment) => ACTIVE_EXPERIMENT_STATUSES.has(experiment.status)).length,
    gateReports: gates.length,
    passingGates: gates.filter((gate) => gate.passed === true).length,
  };
}

/** Runs the seven reads at once; any failing read fails the whole summary with its error. */
export async function loadImproveLifecycleSummary(): Promise<ImproveLifecycleSummary> {
  const [health, evalCases, evalResults, datasetDecisions, releases, experiments, gateReports] = await Promise.all([
    getHealth(),
    getState("eval_cases"),
    getState("eval_results"),
    getState("dataset_decisions"),
    listSnapshots(LIFECYCLE_LIST_LIMIT),
    listExperiments(LIFECYCLE_LIST_LIMIT),
    listQualityGates(LIFECYCLE_LIST_LIMIT),
  ]);
  return summarizeLifecycle({ health, evalCases, evalResults, datasetDecisions, releases, experiments, gateReports });
}

/** A step's status label and completeness; before the summary has loaded every step reads "Loading". */
export function lifecycleStepStatus(id: LifecycleStepId, summary: ImproveLifecycleSummary | null): LifecycleStepStatus {
  if (summary == null) return { label: "Loading", complete: false };
  switch (id) {
    case "review":
      return {
        label: summary.pendingProposals === 0 ? "Inbox clear" : `${summary.pendingProposals} pending`,
        complete: summary.pendingProposals === 0,
      };
    case "memory": {
      const attention = summary.memoryConflicts + summary.unconfirmedMemories;
      return {
        label: attention > 0 ? `${attention} need attention` : `${summary.activeMemories} active`,
        complete: summary.activeMemories > 0 && attention === 0,
      };
    }
    case "evaluate":
      return { label: `${summary.passingEvals}/${summary.evalResults} passing`, complete: summary.passingEvals > 0 };
    case "dataset":
      return { label: `${summary.reviewedCandidates} reviewed`, complete: summary.reviewedCandidates > 0 };
    case "release":
      return { label: `${summary.approvedReleases} approved`, complete: summary.approvedReleases > 0 };
    case "train":
      return { label: `${summary.activeExperiments} active`, complete: summary.activeExperiments > 0 };
    case "validate":
      return {
        label: `${summary.passingGates}/${summary.gateReports} gates passed`,
        complete: summary.passingGates > 0,
      };
  }
}

/** The first incomplete step, or the last step when all are complete; none before the summary has loaded. */
export function recommendedLifecycleStep(summary: ImproveLifecycleSummary | null): LifecycleStep | null {
  if (summary == null) return null;
  return (
    LIFECYCLE_STEPS.find((step) => !lifecycleStepStatus(step.id, summary).complete) ??
    LIFECYCLE_STEPS[LIFECYCLE_STEPS.length - 1]
  );
}

/**
 * The step the location shows, from its path and query text ("" or "?…"): the step whose route equals the location
 * exactly. So /evals marks Evaluate, /evals?panel=quality-gates only Validate, and /evals?x=1 none.
 */
export function currentLifecycleStepId(pathname: string, search: string): LifecycleStepId | null {
  const location = pathname + (search === "?" ? "" : search);
  return LIFECYCLE_STEPS.find((step) => step.route === location)?.id ?? null;
}
