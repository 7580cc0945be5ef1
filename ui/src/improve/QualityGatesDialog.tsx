// The Quality Gates dialog: freeze the cases as a versioned suite, compare a baseline and a candidate model over
// the active suite's results, and record the gate with a decision.
import { useMemo, useState } from "react";
import Button from "../components/Button";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import type { ModelRun } from "../lib/runCommands";
import type { EvalCase, EvalResult } from "./evalModel";
import {
  DEFAULT_THRESHOLDS,
  gateChecks,
  gateMetrics,
  gateModelLabels,
  gatePasses,
  gateReportDocument,
  gateReportFileName,
  suiteCaseCount,
  type GateMetrics,
} from "./qualityGate";
import { saveFile } from "../lib/saveFiles";
import { useQualityGates } from "./useQualityGates";

const DECISIONS = [
  { value: "pending", label: "Pending decision" },
  { value: "accepted", label: "Accept candidate" },
  { value: "rejected", label: "Reject candidate" },
  { value: "retrain", label: "Needs another training pass" },
  { value: "deploy", label: "Approve local deployment" },
];

export interface QualityGatesDialogProps {
  isOpen: boolean;
  onClose: () => void;
  cases: EvalCase[];
  results: EvalResult[];
  runs: Map<number, ModelRun>;
  activeSuite: string | null;
  /** Makes a suite the page's active one; with its frozen cases when the page should take them over. */
  onActivateSuite: (suiteId: string, frozenCases: EvalCase[] | null) => void;
}

function numberOf(text: string): number {
  return text === "" ? 0 : Number(text);
}

function localDateTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

export default function QualityGatesDialog({ isOpen, onClose, cases, results, runs, activeSuite, onActivateSuite }: QualityGatesDialogProps) {
  const gates = useQualityGates(isOpen, onActivateSuite);
  const { suites, experiments, reports, busy, error, saved } = gates;
  const [label, setLabel] = useState("Core Quality");
  const [baselineChoice, setBaseline] = useState("");
  const [candidateChoice, setCandidate] = useState("");
  const [minAverage, setMinAverage] = useState(String(DEFAULT_THRESHOLDS.min_average));
  const [minPassRate, setMinPassRate] = useState(String(DEFAULT_THRESHOLDS.min_pass_rate));
  const [maxRegression, setMaxRegression] = useState(String(DEFAULT_THRESHOLDS.max_regression));
  const [experimentId, setExperimentId] = useState("");
  const [decision, setDecision] = useState("pending");

  const labels = useMemo(() => gateModelLabels(results, activeSuite, runs), [results, activeSuite, runs]);
  // An unchosen label takes the first (baseline) or second (candidate) label found.
  const baselineLabel = baselineChoice || labels[0] || "";
  const candidateLabel = candidateChoice || labels[1] || "";
  const suite = suites.find((s) => s.suite_version_id === activeSuite);
  const suiteCases = suiteCaseCount(suite);
  const thresholds = { min_average: numberOf(minAverage), min_pass_rate: numberOf(minPassRate), max_regression: numberOf(maxRegression) };
  const baseline = gateMetrics(results, activeSuite, runs, baselineLabel);
  const candidate = gateMetrics(results, activeSuite, runs, candidateLabel);
  const checks = gateChecks(suiteCases, baselineLabel, candidateLabel, baseline, candidate, thresholds);
  const passed = gatePasses(baseline, candidate, checks);
  const bothChosen = baselineLabel !== "" && candidateLabel !== "";

  const report = () =>
    suite
      ? gateReportDocument({ suite, baselineLabel, candidateLabel, baseline, candidate, thresholds, checks, pass: passed })
      : null;

  const exportReport = () => {
    const doc = report();
    if (!doc || !suite) return;
    saveFile({ name: gateReportFileName(suite), content: JSON.stringify(doc, null, 2), type: "application/json" });
  };

  const saveDecision = () => {
    const doc = report();
    if (!doc || !suite) return;
    void gates.saveGate({
      suite_version_id: suite.suite_version_id,
      experiment_id: experimentId || null,
      baseline_model: baselineLabel,
      candidate_model: candidateLabel,
      report_json: JSON.stringify(doc),
      passed,
      decision,
    });
  };

  const card = (name: string, metrics: GateMetrics) => (
    <div className="rounded border border-slate-200 p-2 text-xs dark:border-slate-700">
      <p className="font-medium">
        {name} · {metrics.count} scores · {metrics.caseCount}/{suiteCases} cases
      </p>
      <p>
        overall {metrics.overall.toFixed(2)} · pass {metrics.passRate.toFixed(0)}%
      </p>
      <p>
        {(["truth", "love", "wisdom", "usefulness"] as const).map((d) => `${d[0].toUpperCase()} ${metrics.averages[d].toFixed(2)}`).join(" · ")}
      </p>
    </div>
  );

  const decisionOptions = DECISIONS.filter((d) => d.value !== "deploy" || passed || decision === "deploy");

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Quality Gates" size="2xl">
      <div className="flex flex-col gap-3 text-sm text-slate-800 dark:text-slate-100">
        {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
        {saved ? <StatusBanner tone="success">{saved}</StatusBanner> : null}
        <section className="flex flex-col gap-2 rounded border border-slate-200 p-2 dark:border-slate-700">
          <p className="text-xs">Freeze the current {cases.length} cases before collecting comparable scores.</p>
          <div className="flex gap-2">
            <input aria-label="Suite label" value={label} onChange={(e) => setLabel(e.target.value)} className={INPUT} />
            <Button onClick={() => void gates.freeze(label, cases)} disabled={busy || label.trim() === "" || cases.length === 0}>
              Freeze
            </Button>
          </div>
          <ul className="flex flex-col gap-1" aria-label="Suite versions">
            {suites.map((s) => (
              <li key={s.suite_version_id}>
                <button
                  type="button"
                  aria-current={s.suite_version_id === activeSuite ? "true" : undefined}
                  onClick={() => void gates.choose(s)}
                  className={`w-full rounded border px-2 py-1 text-left text-xs ${s.suite_version_id === activeSuite ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40" : "border-slate-200 dark:border-slate-700"}`}
                >
                  {s.label} v{s.version} <span className="font-mono text-slate-500 dark:text-slate-400">{s.content_hash.slice(0, 16)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>

        {activeSuite === null ? (
          <p className="text-xs">Freeze or activate an eval suite first.</p>
        ) : (
          <section className="flex flex-col gap-2">
            <div className="grid grid-cols-2 gap-2 md:grid-cols-5">
              <select aria-label="Baseline model" value={baselineLabel} onChange={(e) => setBaseline(e.target.value)} className={INPUT}>
                <option value="">Choose baseline</option>
                {labels.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
              <select aria-label="Candidate model" value={candidateLabel} onChange={(e) => setCandidate(e.target.value)} className={INPUT}>
                <option value="">Choose candidate</option>
                {labels.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
              <label className="text-xs">
                Min average
                <input type="number" min={1} max={5} step={0.1} value={minAverage} onChange={(e) => setMinAverage(e.target.value)} className={INPUT} />
              </label>
              <label className="text-xs">
                Min pass %
                <input type="number" min={0} max={100} value={minPassRate} onChange={(e) => setMinPassRate(e.target.value)} className={INPUT} />
              </label>
              <label className="text-xs">
                Max regression
                <input type="number" min={0} max={5} step={0.05} value={maxRegression} onChange={(e) => setMaxRegression(e.target.value)} className={INPUT} />
              </label>
            </div>
            <div className="grid grid-cols-2 gap-2">
              {card("Baseline", baseline)}
              {card("Candidate", candidate)}
            </div>
            <div aria-label="Gate outcome" className="rounded border border-slate-200 p-2 text-xs dark:border-slate-700">
              <p className={`font-semibold ${passed ? "text-green-700 dark:text-green-300" : "text-amber-800 dark:text-amber-200"}`}>
                {passed ? "Quality gate passed" : "Quality gate not passed"}
              </p>
              <ul>
                {checks.map((c) => (
                  <li key={c.label}>
                    {c.pass ? "Pass" : "Fail"}: {c.label}
                  </li>
                ))}
              </ul>
            </div>
            <div className="grid grid-cols-2 gap-2">
              <select aria-label="Decision" value={decision} onChange={(e) => setDecision(e.target.value)} className={INPUT}>
                {decisionOptions.map((d) => (
                  <option key={d.value} value={d.value}>
                    {d.label}
                  </option>
                ))}
              </select>
              <select aria-label="Linked experiment" value={experimentId} onChange={(e) => setExperimentId(e.target.value)} className={INPUT}>
                <option value="">No linked experiment</option>
                {experiments.map((e) => (
                  <option key={e.experiment_id} value={e.experiment_id}>
                    {e.name} · {e.status}
                  </option>
                ))}
              </select>
            </div>
            <div className="flex gap-2">
              <Button variant="secondary" onClick={exportReport} disabled={!bothChosen}>
                Export report
              </Button>
              <Button onClick={saveDecision} disabled={busy || !bothChosen}>
                Save decision
              </Button>
            </div>
            <h3 className="text-xs font-semibold">Recent saved decisions</h3>
            <ul className="flex flex-col gap-1 text-xs" aria-label="Recent saved decisions">
              {reports
                .filter((r) => r.suite_version_id === activeSuite)
                .slice(0, 8)
                .map((r) => (
                  <li key={r.report_id} className="flex justify-between gap-2">
                    <span>
                      {r.candidate_model} · {r.decision} · {r.passed ? "passed" : "failed"}
                    </span>
                    <span className="text-slate-500 dark:text-slate-400">{localDateTime(r.created_at)}</span>
                  </li>
                ))}
            </ul>
          </section>
        )}
      </div>
    </Modal>
  );
}

const INPUT =
  "w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";
