// The Eval Workbench: eval cases, scoring a logged run against a case, recent results with correction
// candidates, and the Quality Gates dialog. Cases, results and the active suite live in the capsule.
import { useState } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { ChartColumn } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import { failureText } from "../lib/failureText";
import RunDetailDrawer from "../runs/runDrawer/RunDetailDrawer";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import { freshEvalId, passesEval, scoreAverage, type EvalCase, type EvalResult, type EvalScores } from "./evalModel";
import QualityGatesDialog from "./QualityGatesDialog";
import { EvalCasesSection, RunsSection, ScorecardSection } from "./evals/EvalSections";
import { useEvalCaseEditor } from "./evals/useEvalCaseEditor";
import { useEvalCorrections } from "./evals/useEvalCorrections";
import { useEvalRuns } from "./evals/useEvalRuns";
import { useEvalState } from "./evals/useEvalState";
import type { ModelRun } from "../lib/runCommands";

/** The text handed to an outside judge: the case, the run's provenance and its answer between markers. */
function evalPromptText(evalCase: EvalCase, run: ModelRun): string {
  return [
    "Evaluate this model response.",
    `Eval: ${evalCase.title}`,
    `Question: ${evalCase.question}`,
    evalCase.expected ? `Expected qualities: ${evalCase.expected}` : "",
    `Provider/model: ${run.provider || "-"} / ${run.model || "-"}`,
    `Run: #${run.id}`,
    "[MODEL_RESPONSE]",
    run.output_text ?? "",
    "[/MODEL_RESPONSE]",
    "Score 1-5 for Truth, Love, Wisdom, and Usefulness. Include a short rationale and one improvement.",
  ]
    .filter((line) => line !== "")
    .join("\n");
}

export default function Evals() {
  const [searchParams, setSearchParams] = useSearchParams();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [selectedCaseId, setSelectedCaseId] = useState<string | null>(null);
  const [selectedRunId, setSelectedRunId] = useState<number | null>(null);
  const [drawerRunId, setDrawerRunId] = useState<number | null>(null);
  const [dialogChosen, setDialogChosen] = useState(false);

  const state = useEvalState({
    onError: setError,
    onLoaded: (nextCases) =>
      setSelectedCaseId((current) => (nextCases.some((c) => c.id === current) ? current : (nextCases[0]?.id ?? null))),
  });
  const { cases, results, activeSuite, setResults } = state;
  const { runs, runsById, loading: runsLoading, reload: reloadRuns } = useEvalRuns(setError);
  const editor = useEvalCaseEditor({ state, selectedCaseId, selectCase: setSelectedCaseId });
  const { queued, createCorrection } = useEvalCorrections(runsById, setError, setSuccess);

  const selectedCase = cases.find((c) => c.id === selectedCaseId) ?? null;
  const selectedRun = selectedRunId === null ? null : (runsById.get(selectedRunId) ?? null);
  const dialogOpen = dialogChosen || searchParams.get("panel") === "quality-gates";

  const closeDialog = () => {
    setDialogChosen(false);
    if (searchParams.has("panel")) {
      const next = new URLSearchParams(searchParams);
      next.delete("panel");
      setSearchParams(next, { replace: true });
    }
  };

  const saveResult = (scores: EvalScores, notes: string) => {
    if (!selectedCase || !selectedRun || activeSuite === null) return;
    const pass = passesEval(scores);
    const created: EvalResult = {
      id: freshEvalId(results.map((r) => r.id)),
      case_id: selectedCase.id,
      run_id: selectedRun.id,
      created_at: new Date().toISOString(),
      scores,
      pass,
      notes,
      suite_version_id: activeSuite,
    };
    setResults((old) => [created, ...old]);
    setSuccess(
      pass
        ? "Passing eval saved. It is now available to the Dataset Builder."
        : "Eval saved. Create a correction example before adding this behavior to training data.",
    );
  };

  const copyPrompt = async () => {
    if (!selectedCase || !selectedRun) return;
    try {
      await navigator.clipboard.writeText(evalPromptText(selectedCase, selectedRun));
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const passing = results.filter((r) => r.pass).length;
  const meanAverage = results.length === 0 ? 0 : results.reduce((sum, r) => sum + scoreAverage(r.scores), 0) / results.length;
  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <CollapsibleRegion
        storageKey="evals:top-controls-collapsed"
        title="Eval controls"
        summary={`${results.length} results · ${passing} passing · avg ${meanAverage.toFixed(2)}`}
      >
        <PageHeader
          icon={ChartColumn}
          title="Eval Workbench"
          description="Score model runs, inspect provenance, and turn weak spots into improvement work."
          meta={
            <div className="flex flex-wrap gap-3 text-sm text-slate-700 dark:text-slate-200">
              <span>{results.length} results</span>
              <span>{passing} passing</span>
              <span>avg {meanAverage.toFixed(2)}</span>
              <span className="rounded bg-slate-100 px-2 text-xs leading-6 dark:bg-slate-800">
                {activeSuite ? "versioned suite active" : "suite not frozen"}
              </span>
            </div>
          }
          actions={
            <div className="flex gap-2">
              <Button onClick={() => setDialogChosen(true)}>Quality Gates</Button>
              <Button variant="secondary" onClick={reloadRuns} disabled={runsLoading}>
                {runsLoading ? "Refreshing..." : "Refresh Runs"}
              </Button>
            </div>
          }
        />
        <ImproveLifecycle refreshKey={`${results.length}:${activeSuite ?? "none"}`} />
      </CollapsibleRegion>
      {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
      {success ? (
        <StatusBanner tone="success">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>{success}</span>
            <span className="flex gap-2">
              <Link to="/dataset" className="rounded-md px-3 py-2 text-sm font-medium text-blue-700 hover:underline dark:text-blue-300">
                Open Dataset
              </Link>
              <Button variant="secondary" onClick={() => setSuccess(null)}>
                Dismiss
              </Button>
            </span>
          </div>
        </StatusBanner>
      ) : null}

      <div className="grid gap-4 xl:grid-cols-3">
        <EvalCasesSection editor={editor} cases={cases} results={results} selectedCaseId={selectedCaseId} onSelect={setSelectedCaseId} />
        <RunsSection
          runs={runs}
          loading={runsLoading}
          selectedRunId={selectedRunId}
          selectedRun={selectedRun}
          onSelect={setSelectedRunId}
          onOpenRun={setDrawerRunId}
        />
        <ScorecardSection
          cases={cases}
          results={results}
          selectedCase={selectedCase}
          selectedRun={selectedRun}
          activeSuite={activeSuite}
          queued={queued}
          onSaveResult={saveResult}
          onCopyPrompt={() => void copyPrompt()}
          onCreateCorrection={(result) => void createCorrection(result)}
          onRemoveResult={(id) => setResults((old) => old.filter((x) => x.id !== id))}
        />
      </div>
      <QualityGatesDialog
        isOpen={dialogOpen}
        onClose={closeDialog}
        cases={cases}
        results={results}
        runs={runsById}
        activeSuite={activeSuite}
        onActivateSuite={(id, frozenCases) => {
          state.setActiveSuite(id);
          if (frozenCases) state.setCases(frozenCases);
        }}
      />
      <RunDetailDrawer open={drawerRunId != null} runId={drawerRunId} onClose={() => setDrawerRunId(null)} />
    </div>
  );
}
