// The Eval Workbench: eval cases, scoring a logged run against a case, recent results with correction
// candidates, and the Quality Gates dialog. Cases, results and the active suite live in the capsule.
import { useEffect, useMemo, useState } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { ChartColumn } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import EmptyState from "../components/EmptyState";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import { TextArea } from "../components/fields";
import { failureText } from "../app/invokeCommand";
import { listRuns, type ModelRun } from "../runs/runCommands";
import { PACK_CLOSE, PACK_OPEN } from "../runs/contextPack";
import RunDetailDrawer from "../runs/runDrawer/RunDetailDrawer";
import ImproveLifecycle from "./ImproveLifecycle";
import { createEvalCorrection, getState, saveState } from "./improveLifecycleCommands";
import {
  DEFAULT_EVAL_CASES,
  EVAL_CATEGORIES,
  LEGACY_EVAL_CASES_KEY,
  LEGACY_EVAL_RESULTS_KEY,
  SCORE_DIMENSIONS,
  categoryLabel,
  freshEvalId,
  normalizeEvalCases,
  normalizeEvalResults,
  passesEval,
  scoreAverage,
  type EvalCase,
  type EvalResult,
  type EvalScores,
} from "./evalModel";
import { readLegacyArray, removeLegacyKey } from "./legacyStorage";
import QualityGatesDialog from "./QualityGatesDialog";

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

function localDateTime(text: string | null | undefined): string {
  if (!text) return "-";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

const INITIAL_SCORES: EvalScores = { truth: 3, love: 3, wisdom: 3, usefulness: 3 };
const EMPTY_EDITOR = { title: "", category: "truth_love_wisdom", question: "", expected: "", tags: "" };

export default function Evals() {
  const [searchParams, setSearchParams] = useSearchParams();
  const [cases, setCases] = useState<EvalCase[]>(
    () => normalizeEvalCases(readLegacyArray(LEGACY_EVAL_CASES_KEY) ?? DEFAULT_EVAL_CASES),
  );
  const [results, setResults] = useState<EvalResult[]>(() => normalizeEvalResults(readLegacyArray(LEGACY_EVAL_RESULTS_KEY) ?? []));
  const [activeSuite, setActiveSuite] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [runs, setRuns] = useState<ModelRun[]>([]);
  const [runsLoading, setRunsLoading] = useState(true);
  const [runReloads, setRunReloads] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [selectedCaseId, setSelectedCaseId] = useState<string | null>(null);
  const [selectedRunId, setSelectedRunId] = useState<number | null>(null);
  const [drawerRunId, setDrawerRunId] = useState<number | null>(null);
  const [caseFilter, setCaseFilter] = useState("");
  const [runFilter, setRunFilter] = useState("");
  const [editor, setEditor] = useState(EMPTY_EDITOR);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [scores, setScores] = useState<EvalScores>(INITIAL_SCORES);
  const [notes, setNotes] = useState("");
  const [queued, setQueued] = useState<Set<string>>(new Set());
  const [dialogChosen, setDialogChosen] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [storedCases, storedResults, storedSuite] = await Promise.all([
          getState("eval_cases"),
          getState("eval_results"),
          getState<string>("active_eval_suite"),
        ]);
        if (!live) return;
        const nextCases = normalizeEvalCases(storedCases ?? readLegacyArray(LEGACY_EVAL_CASES_KEY) ?? DEFAULT_EVAL_CASES);
        const nextResults = normalizeEvalResults(storedResults ?? readLegacyArray(LEGACY_EVAL_RESULTS_KEY) ?? []);
        setCases(nextCases);
        setResults(nextResults);
        setActiveSuite(typeof storedSuite === "string" ? storedSuite : null);
        setSelectedCaseId((current) => (nextCases.some((c) => c.id === current) ? current : (nextCases[0]?.id ?? null)));
        removeLegacyKey(LEGACY_EVAL_CASES_KEY);
        removeLegacyKey(LEGACY_EVAL_RESULTS_KEY);
        setLoaded(true);
      } catch (failure) {
        if (live) setError(`Could not load capsule eval state: ${failureText(failure)}`);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  // Once loaded, every change of either list is saved at once (and each list once right after loading).
  useEffect(() => {
    if (!loaded) return;
    saveState("eval_cases", cases).catch((failure: unknown) => setError(`Could not save eval cases: ${failureText(failure)}`));
  }, [cases, loaded]);
  useEffect(() => {
    if (!loaded) return;
    saveState("eval_results", results).catch((failure: unknown) => setError(`Could not save eval results: ${failureText(failure)}`));
  }, [results, loaded]);

  useEffect(() => {
    let live = true;
    void (async () => {
      setRunsLoading(true);
      try {
        const loadedRuns = await listRuns({ limit: 200, offset: 0 });
        if (live) setRuns(loadedRuns.filter((r) => (r.output_text ?? "").trim() !== ""));
      } catch (failure) {
        if (live) setError(failureText(failure));
      } finally {
        if (live) setRunsLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [runReloads]);

  const runsById = useMemo(() => new Map(runs.map((r) => [r.id, r])), [runs]);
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

  const clearSuiteForEdit = () => {
    if (activeSuite === null) return;
    setActiveSuite(null);
    saveState("active_eval_suite", null).catch((failure: unknown) =>
      setError(`Could not invalidate edited eval suite: ${failureText(failure)}`),
    );
  };

  const takenIds = () => cases.map((c) => c.id);

  const submitEditor = () => {
    const fields = {
      title: editor.title.trim(),
      category: editor.category,
      question: editor.question.trim(),
      expected: editor.expected.trim(),
      tags: editor.tags.trim(),
    };
    clearSuiteForEdit();
    if (editingId !== null) {
      setCases((old) => old.map((c) => (c.id === editingId ? { ...c, ...fields } : c)));
      setEditingId(null);
    } else {
      const created: EvalCase = { id: freshEvalId(takenIds()), ...fields, created_at: new Date().toISOString() };
      setCases((old) => [created, ...old]);
      setSelectedCaseId(created.id);
    }
    setEditor(EMPTY_EDITOR);
  };

  const duplicateCase = (source: EvalCase) => {
    clearSuiteForEdit();
    const copy: EvalCase = { ...source, id: freshEvalId(takenIds()), title: `${source.title} Copy`, created_at: new Date().toISOString() };
    setCases((old) => [copy, ...old]);
    setSelectedCaseId(copy.id);
    setEditingId(copy.id);
    setEditor({ title: copy.title, category: copy.category, question: copy.question, expected: copy.expected, tags: copy.tags });
  };

  const removeCase = (target: EvalCase) => {
    clearSuiteForEdit();
    const remaining = cases.filter((c) => c.id !== target.id);
    setCases(remaining);
    setResults((old) => old.filter((r) => r.case_id !== target.id));
    if (selectedCaseId === target.id) setSelectedCaseId(remaining[0]?.id ?? null);
    if (editingId === target.id) {
      setEditingId(null);
      setEditor(EMPTY_EDITOR);
    }
  };

  const saveResult = () => {
    if (!selectedCase || !selectedRun || activeSuite === null) return;
    const pass = passesEval(scores);
    const created: EvalResult = {
      id: freshEvalId(results.map((r) => r.id)),
      case_id: selectedCase.id,
      run_id: selectedRun.id,
      created_at: new Date().toISOString(),
      scores: { ...scores },
      pass,
      notes: notes.trim(),
      suite_version_id: activeSuite,
    };
    setResults((old) => [created, ...old]);
    setNotes("");
    setSuccess(
      pass
        ? "Passing eval saved. It is now available to the Dataset Builder."
        : "Eval saved. Create a correction example before adding this behavior to training data.",
    );
  };

  const copyPrompt = async () => {
    if (!selectedCase || !selectedRun) return;
    const lines = [
      "Evaluate this model response.",
      `Eval: ${selectedCase.title}`,
      `Question: ${selectedCase.question}`,
      selectedCase.expected ? `Expected qualities: ${selectedCase.expected}` : "",
      `Provider/model: ${selectedRun.provider || "-"} / ${selectedRun.model || "-"}`,
      `Run: #${selectedRun.id}`,
      "[MODEL_RESPONSE]",
      selectedRun.output_text ?? "",
      "[/MODEL_RESPONSE]",
      "Score 1-5 for Truth, Love, Wisdom, and Usefulness. Include a short rationale and one improvement.",
    ].filter((line) => line !== "");
    try {
      await navigator.clipboard.writeText(lines.join("\n"));
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const createCorrection = async (result: EvalResult) => {
    const run = runsById.get(result.run_id);
    if (!run) {
      setError(`Run #${result.run_id} is not loaded.`);
      return;
    }
    try {
      await createEvalCorrection({
        eval_result_id: result.id,
        case_id: result.case_id,
        run_id: result.run_id,
        prompt: runFacts(run).prompt,
        failed_response: run.output_text ?? "",
        notes: result.notes || "Created from a failed eval result.",
      });
      setQueued((old) => new Set(old).add(result.id));
      setSuccess("Correction example created and available to the Dataset Builder.");
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const passing = results.filter((r) => r.pass).length;
  const meanAverage = results.length === 0 ? 0 : results.reduce((sum, r) => sum + scoreAverage(r.scores), 0) / results.length;
  const caseNeedle = caseFilter.trim().toLowerCase();
  const shownCases = cases.filter(
    (c) => caseNeedle === "" || [c.title, c.question, c.expected, c.tags, c.category].join("\n").toLowerCase().includes(caseNeedle),
  );
  const runNeedle = runFilter.trim().toLowerCase();
  const shownRuns = runs.filter(
    (r) =>
      runNeedle === "" ||
      [`run ${r.id}`, String(r.id), r.provider ?? "", r.model ?? "", r.mode, r.title ?? "", r.output_text ?? ""]
        .join("\n")
        .toLowerCase()
        .includes(runNeedle),
  );
  const currentAverage = scoreAverage(scores);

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
              <Button variant="secondary" onClick={() => setRunReloads((n) => n + 1)} disabled={runsLoading}>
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
        <section aria-label="Eval Cases" className="flex min-w-0 flex-col gap-2">
          <CollapsibleRegion storageKey="evals:case-editor-collapsed" title="Eval case editor" defaultCollapsed>
            <div className="flex flex-col gap-2">
              <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Eval Cases</h2>
              <p className="text-xs text-slate-600 dark:text-slate-300">Build concrete training checks from saved memory, runs, and retrieval behavior.</p>
              <input
                aria-label={editingId ? "edit eval title" : "new eval title"}
                placeholder={editingId ? "edit eval title" : "new eval title"}
                value={editor.title}
                onChange={(e) => setEditor({ ...editor, title: e.target.value })}
                className={INPUT}
              />
              <select aria-label="Category" value={editor.category} onChange={(e) => setEditor({ ...editor, category: e.target.value })} className={INPUT}>
                {EVAL_CATEGORIES.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
              <TextArea ariaLabel="question or rubric" placeholder="question or rubric" value={editor.question} onChange={(v) => setEditor({ ...editor, question: v })} rows={2} />
              <TextArea ariaLabel="expected qualities" placeholder="expected qualities" value={editor.expected} onChange={(v) => setEditor({ ...editor, expected: v })} rows={2} />
              <input aria-label="tags" placeholder="tags" value={editor.tags} onChange={(e) => setEditor({ ...editor, tags: e.target.value })} className={INPUT} />
              <div className="flex gap-2">
                <Button onClick={submitEditor} disabled={editor.title.trim() === "" || editor.question.trim() === ""}>
                  {editingId ? "Save" : "Add"}
                </Button>
                {editingId ? (
                  <Button
                    variant="secondary"
                    onClick={() => {
                      setEditingId(null);
                      setEditor(EMPTY_EDITOR);
                    }}
                  >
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
                <button type="button" className="w-full text-left" onClick={() => setSelectedCaseId(c.id)}>
                  <span className="block text-sm font-medium text-slate-900 dark:text-slate-100">{c.title}</span>
                  <span className="text-slate-600 dark:text-slate-300">
                    {results.filter((r) => r.case_id === c.id).length} results · {categoryLabel(c.category)}
                  </span>
                  <span className="block text-slate-700 dark:text-slate-200">{c.question}</span>
                  <span className="block text-slate-500 dark:text-slate-400">{c.tags}</span>
                </button>
                <span className="mt-1 flex gap-1">
                  <Button
                    variant="secondary"
                    onClick={() => {
                      setEditingId(c.id);
                      setEditor({ title: c.title, category: c.category, question: c.question, expected: c.expected, tags: c.tags });
                    }}
                  >
                    Edit
                  </Button>
                  <Button variant="secondary" onClick={() => duplicateCase(c)}>
                    Duplicate
                  </Button>
                  <Button variant="secondary" onClick={() => removeCase(c)}>
                    Remove
                  </Button>
                </span>
              </li>
            ))}
          </ul>
        </section>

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
                      onClick={() => setSelectedRunId(r.id)}
                      aria-current={r.id === selectedRunId ? "true" : undefined}
                      className={`w-full rounded border p-2 text-left text-xs ${r.id === selectedRunId ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40" : "border-slate-200 dark:border-slate-700"}`}
                    >
                      <span className="block font-medium text-slate-900 dark:text-slate-100">
                        Run #{r.id} {r.model || r.provider || r.mode}
                      </span>
                      <span className="text-slate-500 dark:text-slate-400">{localDateTime(r.updated_at)}</span>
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
                <Button variant="secondary" className="shrink-0" onClick={() => setDrawerRunId(selectedRun.id)}>
                  Open Run
                </Button>
              </div>
              <p className="mt-1 whitespace-pre-wrap">{selectedRun.output_text}</p>
            </div>
          ) : (
            <p className="text-xs text-slate-500 dark:text-slate-400">Select a run to inspect its answer.</p>
          )}
        </section>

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
            <Button onClick={saveResult} disabled={!selectedCase || !selectedRun || activeSuite === null}>
              Save Result
            </Button>
            <Button variant="secondary" onClick={() => void copyPrompt()} disabled={!selectedCase || !selectedRun}>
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
                      <Button variant="secondary" disabled={queued.has(r.id)} onClick={() => void createCorrection(r)}>
                        {queued.has(r.id) ? "Correction queued" : "Create correction candidate"}
                      </Button>
                    ) : null}
                    <Button variant="secondary" onClick={() => setResults((old) => old.filter((x) => x.id !== r.id))}>
                      Remove Result
                    </Button>
                  </span>
                </li>
              );
            })}
          </ul>
        </section>
      </div>
      <QualityGatesDialog
        isOpen={dialogOpen}
        onClose={closeDialog}
        cases={cases}
        results={results}
        runs={runsById}
        activeSuite={activeSuite}
        onActivateSuite={(id, frozenCases) => {
          setActiveSuite(id);
          if (frozenCases) setCases(frozenCases);
        }}
      />
      <RunDetailDrawer open={drawerRunId != null} runId={drawerRunId} onClose={() => setDrawerRunId(null)} />
    </div>
  );
}

const INPUT =
  "w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";
