// The three columns of the Eval Workbench: the cases with their editor, the runs to score, and the scorecard with
// the recent results.
import { useState } from "react";
import Button from "../../components/Button";
import CollapsibleRegion from "../../components/CollapsibleRegion";
import EmptyState from "../../components/EmptyState";
import { TextArea } from "../../components/fields";
import type { ModelRun } from "../../lib/runCommands";
import { EVAL_CATEGORIES, SCORE_DIMENSIONS, categoryLabel, passesEval, scoreAverage, type EvalCase, type EvalResult, type EvalScores } from "../evalModel";
import { localDateTime, runFacts } from "./runFacts";
import type { EvalCaseEditor } from "./useEvalCaseEditor";

const INPUT =
  "w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";

const INITIAL_SCORES: EvalScores = { truth: 3, love: 3, wisdom: 3, usefulness: 3 };

export function EvalCasesSection({
  editor,
  cases,
  results,
  selectedCaseId,
  onSelect,
}: {
  editor: EvalCaseEditor;
  cases: EvalCase[];
  results: EvalResult[];
  selectedCaseId: string | null;
  onSelect: (id: string) => void;
}) {
  const [caseFilter, setCaseFilter] = useState("");
  const caseNeedle = caseFilter.trim().toLowerCase();
  const shownCases = cases.filter(
    (c) => caseNeedle === "" || [c.title, c.question, c.expected, c.tags, c.category].join("\n").toLowerCase().includes(caseNeedle),
  );
  return (
    <section aria-label="Eval Cases" className="flex min-w-0 flex-col gap-2">
      <CollapsibleRegion storageKey="evals:case-editor-collapsed" title="Eval case editor" defaultCollapsed>
        <div className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Eval Cases</h2>
          <p className="text-xs text-slate-600 dark:text-slate-300">Build concrete training checks from saved memory, runs, and retrieval behavior.</p>
          <input
            aria-label={editor.editingId ? "edit eval title" : "new eval title"}
            placeholder={editor.editingId ? "edit eval title" : "new eval title"}
            value={editor.editor.title}
            onChange={(e) => editor.setEditor({ ...editor.editor, title: e.target.value })}
            className={INPUT}
          />
          <select aria-label="Category" value={editor.editor.category} onChange={(e) => editor.setEditor({ ...editor.editor, category: e.target.value })} className={INPUT}>
            {EVAL_CATEGORIES.map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))}
          </select>
          <TextArea ariaLabel="question or rubric" placeholder="question or rubric" value={editor.editor.question} onChange={(v) => editor.setEditor({ ...editor.editor, question: v })} rows={2} />
          <TextArea ariaLabel="expected qualities" placeholder="expected qualities" value={editor.editor.expected} onChange={(v) => editor.setEditor({ ...editor.editor, expected: v })} rows={2} />
          <input aria-label="tags" placeholder="tags" value={editor.editor.tags} onChange={(e) => editor.setEditor({ ...editor.editor, tags: e.target.value })} className={INPUT} />
          <div className="flex gap-2">
            <Button onClick={editor.submit} disabled={editor.editor.title.trim() === "" || editor.editor.question.trim() === ""}>
              {editor.editingId ? "Save" : "Add"}
            </Button>
            {editor.editingId ? (
              <Button variant="secondary" onClick={editor.cancelEdit}>
                Cancel
              </Button>
            ) : null}
          </div>
        </div>
      </CollapsibleRegion>
      <input aria-label="filter evals" placeholder="filter evals" value={caseFilter} onChange={(e) => setCaseFilter(e.target.value)} className={INPUT} />
      <ul className="flex flex-col gap-2" aria-label="Cases">
        {shownCases.map((c) => (
          <li
            key={c.id}
            className={`rounded-lg border p-2 text-xs ${c.id === selectedCaseId ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40" : "border-slate-200 dark:border-slate-700"}`}
          >
            <button type="button" className="w-full text-left" onClick={() => onSelect(c.id)}>
              <span className="block text-sm font-medium text-slate-900 dark:text-slate-100">{c.title}</span>
              <span className="text-slate-600 dark:text-slate-300">
                {results.filter((r) => r.case_id === c.id).length} results · {categoryLabel(c.category)}
              </span>
              <span className="block text-slate-700 dark:text-slate-200">{c.question}</span>
              <span className="block text-slate-600 dark:text-slate-400">{c.tags}</span>
            </button>
            <span className="mt-1 flex gap-1">
              <Button
                variant="secondary"
                onClick={() => editor.startEdit(c)}
              >
                Edit
              </Button>
              <Button variant="secondary" onClick={() => editor.duplicate(c)}>
                Duplicate
              </Button>
              <Button variant="secondary" onClick={() => editor.remove(c)}>
                Remove
              </Button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function RunsSection({
  runs,
  loading,
  selectedRunId,
  selectedRun,
  onSelect,
  onOpenRun,
}: {
  runs: ModelRun[];
  loading: boolean;
  selectedRunId: number | null;
  selectedRun: ModelRun | null;
  onSelect: (id: number) => void;
  onOpenRun: (id: number) => void;
}) {
  const [runFilter, setRunFilter] = useState("");
  const runsLoading = loading;
  const runNeedle = runFilter.trim().toLowerCase();
  const shownRuns = runs.filter(
    (r) =>
      runNeedle === "" ||
      [`run ${r.id}`, String(r.id), r.provider ?? "", r.model ?? "", r.mode, r.title ?? "", r.output_text ?? ""]
        .join("\n")
        .toLowerCase()
        .includes(runNeedle),
  );
  return (
    <section aria-label="Run Under Evaluation" className="flex min-w-0 flex-col gap-2">
      <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Run Under Evaluation</h2>
      <p className="text-xs text-slate-600 dark:text-slate-300">Pick a completed run with output, then score it against the selected case.</p>
      <input
        aria-label="filter runs by id, provider, model, output"
        placeholder="filter runs by id, provider, model, output"
        value={runFilter}
        onChange={(e) => setRunFilter(e.target.value)}
        className={INPUT}
      />
      {runs.length === 0 && !runsLoading ? (
        <EmptyState
          compact
          title="No completed runs to evaluate"
          description="Run a chat or Prompt Lab response first, then return here to score quality and training readiness."
        />
      ) : (
        <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto" aria-label="Runs">
          {shownRuns.map((r) => {
            const facts = runFacts(r);
            return (
              <li key={r.id}>
                <button
                  type="button"
                  onClick={() => onSelect(r.id)}
                  aria-current={r.id === selectedRunId ? "true" : undefined}
                  className={`w-full rounded border p-2 text-left text-xs ${r.id === selectedRunId ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40" : "border-slate-200 dark:border-slate-700"}`}
                >
                  <span className="block font-medium text-slate-900 dark:text-slate-100">
                    Run #{r.id} {r.model || r.provider || r.mode}
                  </span>
                  <span className="text-slate-600 dark:text-slate-400">{localDateTime(r.updated_at)}</span>
                  <span className="ml-2 text-slate-600 dark:text-slate-300">
                    {facts.kind} · {facts.sources} src · {facts.memories} mem
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {selectedRun ? (
        <div className="rounded border border-slate-200 p-2 text-xs text-slate-700 dark:border-slate-700 dark:text-slate-200">
          <div className="flex items-start justify-between gap-2">
            <p>
              model: {selectedRun.model || "-"} · provider: {selectedRun.provider || "-"} · sources: {runFacts(selectedRun).sources} · memory:{" "}
              {runFacts(selectedRun).memories}
            </p>
            <Button variant="secondary" className="shrink-0" onClick={() => onOpenRun(selectedRun.id)}>
              Open Run
            </Button>
          </div>
          <p className="mt-1 whitespace-pre-wrap">{selectedRun.output_text}</p>
        </div>
      ) : (
        <p className="text-xs text-slate-500 dark:text-slate-400">Select a run to inspect its answer.</p>
      )}
    </section>
  );
}

export function ScorecardSection({
  cases,
  results,
  selectedCase,
  selectedRun,
  activeSuite,
  queued,
  onSaveResult,
  onCopyPrompt,
  onCreateCorrection,
  onRemoveResult,
}: {
  cases: EvalCase[];
  results: EvalResult[];
  selectedCase: EvalCase | null;
  selectedRun: ModelRun | null;
  activeSuite: string | null;
  queued: ReadonlySet<string>;
  onSaveResult: (scores: EvalScores, notes: string) => void;
  onCopyPrompt: () => void;
  onCreateCorrection: (result: EvalResult) => void;
  onRemoveResult: (id: string) => void;
}) {
  const [scores, setScores] = useState<EvalScores>(INITIAL_SCORES);
  const [notes, setNotes] = useState("");
  const currentAverage = scoreAverage(scores);
  const save = () => {
    if (!selectedCase || !selectedRun || activeSuite === null) return;
    onSaveResult({ ...scores }, notes.trim());
    setNotes("");
  };
  return (
    <section aria-label="Scorecard" className="flex min-w-0 flex-col gap-2">
      <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Scorecard</h2>
      {selectedCase ? (
        <div className="text-xs text-slate-700 dark:text-slate-200">
          <p className="font-medium">{selectedCase.title}</p>
          <p>{categoryLabel(selectedCase.category)}</p>
          <p>{selectedCase.question}</p>
          {selectedCase.expected ? <p>Expected: {selectedCase.expected}</p> : null}
        </div>
      ) : null}
      {SCORE_DIMENSIONS.map((d) => (
        <label key={d} className="flex items-center justify-between gap-2 text-xs text-slate-700 dark:text-slate-200">
          <span className="w-24 capitalize">{d}</span>
          <input
            type="range"
            min={1}
            max={5}
            step={1}
            aria-label={d}
            value={scores[d]}
            onChange={(e) => setScores({ ...scores, [d]: Number(e.target.value) })}
            className="flex-1"
          />
          <span>{scores[d]}/5</span>
        </label>
      ))}
      <p className="text-xs text-slate-700 dark:text-slate-200">
        Average {currentAverage.toFixed(2)} · {passesEval(scores) ? "pass" : "needs work"}
      </p>
      <TextArea
        ariaLabel="rationale, failure mode, improvement idea"
        placeholder="rationale, failure mode, improvement idea"
        value={notes}
        rows={3}
        onChange={setNotes}
      />
      {activeSuite === null ? (
        <p className="text-xs text-amber-800 dark:text-amber-200">Freeze or activate an eval suite in Quality Gates before saving scored evidence.</p>
      ) : null}
      <div className="flex gap-2">
        <Button onClick={save} disabled={!selectedCase || !selectedRun || activeSuite === null}>
          Save Result
        </Button>
        <Button variant="secondary" onClick={onCopyPrompt} disabled={!selectedCase || !selectedRun}>
          Copy Eval Prompt
        </Button>
      </div>
      <h3 className="mt-2 text-sm font-semibold text-slate-900 dark:text-slate-100">Recent Results</h3>
      <ul className="flex flex-col gap-2" aria-label="Recent Results">
        {results.slice(0, 12).map((r) => {
          const average = scoreAverage(r.scores);
          return (
            <li key={r.id} className="rounded border border-slate-200 p-2 text-xs text-slate-700 dark:border-slate-700 dark:text-slate-200">
              <p className="font-medium">
                {cases.find((c) => c.id === r.case_id)?.title ?? r.case_id} ·{" "}
                <span className={r.pass ? "text-green-700 dark:text-green-300" : "text-amber-800 dark:text-amber-200"}>
                  {average.toFixed(2)} {r.pass ? "pass" : "fail"}
                </span>
              </p>
              <p>{SCORE_DIMENSIONS.map((d) => `${d[0].toUpperCase()} ${typeof r.scores[d] === "number" ? r.scores[d] : "-"}`).join(" · ")}</p>
              <p>
                run #{r.run_id} · {r.suite_version_id ? "versioned suite" : "legacy unversioned"} · {localDateTime(r.created_at)}
              </p>
              {r.notes ? <p>{r.notes}</p> : null}
              <span className="mt-1 flex gap-1">
                {!r.pass ? (
                  <Button variant="secondary" disabled={queued.has(r.id)} onClick={() => onCreateCorrection(r)}>
                    {queued.has(r.id) ? "Correction queued" : "Create correction candidate"}
                  </Button>
                ) : null}
                <Button variant="secondary" onClick={() => onRemoveResult(r.id)}>
                  Remove Result
                </Button>
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
