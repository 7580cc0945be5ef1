// The quality gate's arithmetic: model labels of the active suite's results, per-label metrics, the checks and
// the report document that is saved and downloaded.
import type { ModelRun } from "../lib/runCommands";
import type { EvalSuiteVersion } from "../lib/improveLifecycleCommands";
import { SCORE_DIMENSIONS, scoreAverage, type EvalResult, type ScoreDimension } from "./evalModel";

export const QUALITY_GATE_SCHEMA = "quillnote.quality_gate_report.v1";

export interface GateThresholds {
  min_average: number;
  min_pass_rate: number;
  max_regression: number;
}

export const DEFAULT_THRESHOLDS: GateThresholds = { min_average: 4, min_pass_rate: 80, max_regression: 0.25 };

export interface GateMetrics {
  count: number;
  caseCount: number;
  passRate: number;
  averages: Record<ScoreDimension, number>;
  overall: number;
}

export interface GateCheck {
  label: string;
  pass: boolean;
}

export function modelLabel(run: ModelRun): string {
  return `${run.provider || "unknown"} / ${run.model || "unknown"}`;
}

function suiteResults(results: EvalResult[], activeSuite: string | null): EvalResult[] {
  return activeSuite === null ? [] : results.filter((r) => r.suite_version_id === activeSuite);
}

/** The distinct labels of the active suite's results whose run is loaded, in plain text order. */
export function gateModelLabels(results: EvalResult[], activeSuite: string | null, runs: Map<number, ModelRun>): string[] {
  const labels = new Set<string>();
  for (const result of suiteResults(results, activeSuite)) {
    const run = runs.get(result.run_id);
    if (run) labels.add(modelLabel(run));
  }
  return [...labels].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function gateMetrics(
  results: EvalResult[],
  activeSuite: string | null,
  runs: Map<number, ModelRun>,
  label: string,
): GateMetrics {
  const mine = suiteResults(results, activeSuite).filter((r) => {
    const run = runs.get(r.run_id);
    return run !== undefined && modelLabel(run) === label;
  });
  const count = mine.length;
  const averages = {} as Record<ScoreDimension, number>;
  for (const dimension of SCORE_DIMENSIONS) {
    const total = mine.reduce((sum, r) => sum + (typeof r.scores?.[dimension] === "number" ? r.scores[dimension] : 0), 0);
    averages[dimension] = count === 0 ? 0 : total / count;
  }
  return {
    count,
    caseCount: new Set(mine.map((r) => r.case_id).filter((id) => id !== "")).size,
    passRate: count === 0 ? 0 : (mine.filter((r) => r.pass).length / count) * 100,
    averages,
    overall: scoreAverage(averages),
  };
}

export function suiteCaseCount(suite: EvalSuiteVersion | undefined): number {
  if (!suite) return 0;
  try {
    const cases: unknown = JSON.parse(suite.cases_json);
    return Array.isArray(cases) ? cases.length : 0;
  } catch {
    return 0;
  }
}

const DIMENSION_NAMES: Record<ScoreDimension, string> = {
  truth: "Truth",
  love: "Love",
  wisdom: "Wisdom",
  usefulness: "Usefulness",
};

export function gateChecks(
  suiteCases: number,
  baselineLabel: string,
  candidateLabel: string,
  baseline: GateMetrics,
  candidate: GateMetrics,
  thresholds: GateThresholds,
): GateCheck[] {
  const checks: GateCheck[] = [
    { label: `Baseline covers all ${suiteCases} suite cases`, pass: suiteCases > 0 && baseline.caseCount >= suiteCases },
    { label: `Candidate covers all ${suiteCases} suite cases`, pass: suiteCases > 0 && candidate.caseCount >= suiteCases },
    {
      label: "Baseline and candidate are different models",
      pass: baselineLabel !== "" && candidateLabel !== "" && baselineLabel !== candidateLabel,
    },
    { label: `Overall average ≥ ${thresholds.min_average.toFixed(2)}`, pass: candidate.overall >= thresholds.min_average },
    { label: `Pass rate ≥ ${thresholds.min_pass_rate}%`, pass: candidate.passRate >= thresholds.min_pass_rate },
  ];
  for (const dimension of SCORE_DIMENSIONS) {
    checks.push({
      label: `${DIMENSION_NAMES[dimension]} regression ≤ ${thresholds.max_regression.toFixed(2)}`,
      pass: candidate.averages[dimension] >= baseline.averages[dimension] - thresholds.max_regression,
    });
  }
  return checks;
}

export function gatePasses(baseline: GateMetrics, candidate: GateMetrics, checks: GateCheck[]): boolean {
  return baseline.count > 0 && candidate.count > 0 && checks.every((c) => c.pass);
}

export function gateReportDocument(args: {
  suite: EvalSuiteVersion;
  baselineLabel: string;
  candidateLabel: string;
  baseline: GateMetrics;
  candidate: GateMetrics;
  thresholds: GateThresholds;
  checks: GateCheck[];
  pass: boolean;
  createdAt?: string;
}) {
  return {
    schema_version: QUALITY_GATE_SCHEMA,
    created_at: args.createdAt ?? new Date().toISOString(),
    suite: {
      suite_version_id: args.suite.suite_version_id,
      label: args.suite.label,
      version: args.suite.version,
      content_hash: args.suite.content_hash,
      case_count: suiteCaseCount(args.suite),
    },
    baseline: { model: args.baselineLabel, metrics: args.baseline },
    candidate: { model: args.candidateLabel, metrics: args.candidate },
    thresholds: args.thresholds,
    checks: args.checks,
    pass: args.pass,
  };
}

/** "quality-gate-" + the label with runs of other characters made "-", lowered, + "-v" + version + ".json". */
export function gateReportFileName(suite: EvalSuiteVersion): string {
  return `quality-gate-${suite.label.replace(/[^\p{L}\p{N}_-]+/gu, "-").toLowerCase()}-v${suite.version}.json`;
}
