// The Dataset Builder: derives chat examples from the capsule's memory, proposals, runs, eval passes and
// corrections, lets the user review, edit and split them against the integrity report, and freezes the list as a
// dataset release with its files.
import { useEffect, useMemo, useState, type Dispatch, type SetStateAction } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { DatabaseZap } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import EmptyState from "../components/EmptyState";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import { buildIntegrityReport, createIntegrityCache, type DatasetIntegrityReport } from "./integrityReport";
import {
  applyDecisions,
  deriveCandidates,
  type CandidateQuality,
  type CandidateSplit,
  type DatasetCandidate,
  type DatasetDecisions,
  type DatasetOverrides,
} from "./datasetCandidates";
import {
  datasetFigures,
  exportWarnings,
  hasBlockingIssue,
  passesQueueFilters,
  type DatasetFigures,
  type QueueFilters,
  type ReviewFilter,
} from "./datasetExport";
import { decide, keepFirst, keepLineage, resolveAllDuplicates } from "./datasetDecisions";
import DatasetReleasesPanel from "./DatasetReleasesPanel";
import { useDatasetRelease } from "./dataset/useDatasetRelease";
import { useDatasetReview } from "./dataset/useDatasetReview";
import { useDatasetSources } from "./dataset/useDatasetSources";
import CandidateQueueList from "./CandidateQueueList";
import { Chip, SelectedCandidate } from "./dataset/SelectedCandidate";
import { onFailureAfterLeaving, takeFailuresAfterLeaving } from "./delayedSave";

const SOURCE_OPTIONS = [
  { value: "all", label: "All sources" },
  { value: "memory", label: "Memory" },
  { value: "proposal", label: "Proposals" },
  { value: "run", label: "Runs" },
  { value: "eval_result", label: "Eval passes" },
  { value: "correction", label: "Corrections" },
];
const SPLIT_OPTIONS = [
  { value: "all", label: "All splits" },
  { value: "train", label: "Train" },
  { value: "eval", label: "Eval" },
  { value: "excluded", label: "Excluded" },
];
const REVIEW_OPTIONS: { value: ReviewFilter; label: string }[] = [
  { value: "all", label: "All review" },
  { value: "needs_edit", label: "Needs edit" },
  { value: "reviewed", label: "Reviewed" },
  { value: "duplicates", label: "Duplicates" },
  { value: "near_duplicates", label: "Near duplicates" },
  { value: "leakage", label: "Split leakage" },
  { value: "invalid", label: "Blocking issues" },
  { value: "train_ready", label: "Train-ready" },
  { value: "eval_ready", label: "Eval-ready" },
];

function firstUnderscoreAsBlank(text: string): string {
  return text.replace("_", " ");
}

function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

export default function TrainingDataset() {
  const [searchParams, setSearchParams] = useSearchParams();
  const { sources, loading, sourcesError, refresh } = useDatasetSources();
  const review = useDatasetReview();
  const { decisions, setDecisions, overrides, setOverrides, stateLoaded, saveDecisions, saveEdits } = review;
  // The export's failure goes at the next export.
  const { error, exporting, exportedId, lastReleaseId, exportRelease: exportReleaseOf } = useDatasetRelease();
  const [failuresAfterLeaving, setFailuresAfterLeaving] = useState<string[]>([]);
  const [filters, setFilters] = useState<QueueFilters>({ source: "all", split: "all", review: "all", search: "" });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [panelChosen, setPanelOpen] = useState(false);
  // Keeps text analysis and near pairs between reports; only ever read by the report builder.
  const [integrityCache] = useState(createIntegrityCache);

  const retry = () => {
    refresh();
    setFailuresAfterLeaving([]);
    review.retryLoad();
  };

  // Saves that failed after an earlier visit had left, and any that fail while this one is shown.
  useEffect(() => {
    const showTaken = () => {
      const taken = takeFailuresAfterLeaving();
      if (taken.length > 0) setFailuresAfterLeaving((shown) => [...shown, ...taken]);
    };
    showTaken();
    return onFailureAfterLeaving(showTaken);
  }, []);

  const [stateError, ...saveErrors] = review.errors;
  const errors = [stateError, sourcesError, ...saveErrors, error, ...failuresAfterLeaving].filter(
    (text): text is string => text != null,
  );

  const panelOpen = panelChosen || searchParams.get("panel") === "releases";

  const closePanel = () => {
    setPanelOpen(false);
    if (searchParams.has("panel")) {
      const next = new URLSearchParams(searchParams);
      next.delete("panel");
      setSearchParams(next, { replace: true });
    }
  };

  const derived = useMemo(() => deriveCandidates(sources), [sources]);
  const candidates = useMemo(() => applyDecisions(derived, decisions, overrides), [derived, decisions, overrides]);
  const report = useMemo(() => buildIntegrityReport(candidates, integrityCache), [candidates, integrityCache]);
  const figures = useMemo(() => datasetFigures(candidates, report), [candidates, report]);
  const warnings = useMemo(() => exportWarnings(figures, report), [figures, report]);
  const shown = useMemo(
    () => candidates.filter((c) => passesQueueFilters(c, report.candidates[c.id], filters)),
    [candidates, report, filters],
  );

  const selected = candidates.find((c) => c.id === selectedId) ?? shown[0] ?? null;
  const selectedPosition = selected ? shown.findIndex((c) => c.id === selected.id) : -1;
  const editEntries = Object.keys(overrides).length;

  const move = (step: number) => {
    if (shown.length === 0) return;
    const from = selectedPosition < 0 ? 0 : selectedPosition + step;
    const at = Math.min(Math.max(from, 0), shown.length - 1);
    setSelectedId(shown[at].id);
  };

  const setChoice = (candidate: DatasetCandidate, change: { split?: CandidateSplit; quality?: CandidateQuality }) =>
    setDecisions((old) => decide(old, [{ candidate, change }]));

  const editText = (candidate: DatasetCandidate, field: "system" | "prompt" | "response", value: string) =>
    setOverrides((old) => ({ ...old, [candidate.id]: { ...(old[candidate.id] ?? {}), [field]: value } }));

  const resetEdits = (candidate: DatasetCandidate) =>
    setOverrides((old) => {
      const next = { ...old };
      delete next[candidate.id];
      return next;
    });

  const exportRelease = () =>
    exportReleaseOf({
      candidates,
      report,
      figures,
      decisions,
      overrides,
      saveDecisions,
      saveEdits,
      onBlocked: () => setFilters((old) => ({ ...old, review: "invalid" })),
    });

  const exportDisabled = exporting || !stateLoaded || report.blocking_count > 0 || figures.train + figures.eval === 0;
  const selectedIntegrity = selected ? report.candidates[selected.id] : undefined;
  const selectedLeaks = selectedIntegrity?.issues.some((i) => i.code === "split_leakage") ?? false;
  const refreshKey = `${Object.keys(decisions).length}:${lastReleaseId ?? "none"}`;

  const counts = (
    <div className="flex flex-wrap gap-3 text-sm text-slate-700 dark:text-slate-200">
      <span>{figures.candidates} candidates</span>
      <span>{figures.train} train</span>
      <span>{figures.eval} eval</span>
    </div>
  );

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <CollapsibleRegion
        storageKey="training-dataset:top-controls-collapsed"
        title="Dataset controls"
        summary={`${figures.candidates} candidates · ${figures.train} train · ${figures.eval} eval`}
      >
        <PageHeader
          icon={DatabaseZap}
          title="Dataset Builder"
          description="Turn reviewed memory, passed evals, and successful runs into train/eval JSONL before fine-tuning."
          meta={counts}
          actions={
            <div className="flex flex-wrap gap-2">
              <Button variant="secondary" onClick={() => setPanelOpen(true)}>
                Releases
              </Button>
              <Button variant="secondary" onClick={() => refresh()} disabled={loading}>
                {loading ? "Refreshing" : "Refresh"}
              </Button>
              <Button onClick={() => void exportRelease()} disabled={exportDisabled}>
                {exporting ? "Creating snapshot" : "Export JSONL"}
              </Button>
            </div>
          }
        />
        <ImproveLifecycle refreshKey={refreshKey} />
      </CollapsibleRegion>

      {errors.length > 0 ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="flex min-w-0 flex-col gap-1 break-words">
              {errors.map((text, index) => (
                <span key={`${index}:${text}`}>{text}</span>
              ))}
            </span>
            <Button variant="secondary" onClick={retry}>
              Retry
            </Button>
          </div>
        </StatusBanner>
      ) : null}
      {exportedId ? (
        <StatusBanner tone="success">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>Exported immutable snapshot {exportedId} from this capsule.</span>
            <span className="flex gap-2">
              <Button variant="secondary" onClick={() => setPanelOpen(true)}>
                Review Release
              </Button>
              <Link to="/training" className="rounded-md px-3 py-2 text-sm font-medium text-blue-700 hover:underline dark:text-blue-300">
                Check Training Readiness
              </Link>
            </span>
          </div>
        </StatusBanner>
      ) : null}

      <CollapsibleRegion
        storageKey="training-dataset:export-preview-collapsed"
        title="Export preview"
        defaultCollapsed
        summary={`${figures.reviewedPercent}% reviewed · ${figures.duplicateLike} duplicates · ${report.blocking_count} blockers`}
      >
        <ExportPreview figures={figures} editEntries={editEntries} warnings={warnings} />
      </CollapsibleRegion>

      {candidates.length === 0 && !loading ? (
        <EmptyState
          title="No dataset candidates yet"
          description="Create saved memories, apply proposals, run lab chats, and score evals before building a training dataset."
        />
      ) : (
        <div className="grid gap-4 lg:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
          <CandidateQueueSection
            candidates={candidates}
            shown={shown}
            selected={selected}
            selectedPosition={selectedPosition}
            stateLoaded={stateLoaded}
            report={report}
            overrides={overrides}
            filters={filters}
            onFiltersChange={setFilters}
            onDecisionsChange={setDecisions}
            onSelect={setSelectedId}
            onMove={move}
          />

          <SelectedCandidate
            selected={selected}
            position={selectedPosition}
            shownCount={shown.length}
            stateLoaded={stateLoaded}
            hasEdits={selected != null && Object.hasOwn(overrides, selected.id)}
            integrity={selectedIntegrity}
            leaks={selectedLeaks}
            report={report}
            candidates={candidates}
            onResetEdits={() => selected && resetEdits(selected)}
            onChoice={(change) => selected && setChoice(selected, change)}
            onEditText={(field, value) => selected && editText(selected, field, value)}
            onKeepLineage={() => selected && setDecisions((old) => keepLineage(old, candidates, report, selected))}
            onKeepFirst={(group) => setDecisions((old) => keepFirst(old, candidates, group))}
          />
        </div>
      )}
      <DatasetReleasesPanel isOpen={panelOpen} onClose={closePanel} selectId={lastReleaseId} />
    </div>
  );
}

/** What the export would hold: the counts by split and source, the review figures and the warnings. */
function ExportPreview({ figures, editEntries, warnings }: { figures: DatasetFigures; editEntries: number; warnings: string[] }) {
  return (
    <section aria-label="Export Preview" className="flex flex-col gap-2 rounded-lg border border-slate-200 p-3 dark:border-slate-700">
      <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Export Preview</h2>
      <div className="flex flex-wrap gap-3 text-sm text-slate-700 dark:text-slate-200">
        <span>{figures.candidates} candidates</span>
        <span>{figures.train} train</span>
        <span>{figures.eval} eval</span>
        <span>{figures.excluded} excluded</span>
        <span>{figures.duplicateLike} duplicates</span>
        <span>{figures.nearPairs} near</span>
        <span>{figures.leakageFamilies} leakage</span>
        <span>{figures.reviewedPercent}% reviewed</span>
        <span>{editEntries} edited</span>
      </div>
      <p className="text-xs text-slate-500 dark:text-slate-400">
        memory {figures.bySource.memory} · proposals {figures.bySource.proposal} · runs {figures.bySource.run} · evals{" "}
        {figures.bySource.eval_result} · corrections {figures.bySource.correction}
      </p>
      {warnings.length > 0 ? (
        <ul className="list-disc pl-5 text-sm text-amber-800 dark:text-amber-200">
          {warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

/** The filtered list of examples with its filters, the bulk decisions over what is shown, and Prev/Next. */
function CandidateQueueSection({
  candidates,
  shown,
  selected,
  selectedPosition,
  stateLoaded,
  report,
  overrides,
  filters,
  onFiltersChange,
  onDecisionsChange,
  onSelect,
  onMove,
}: {
  candidates: DatasetCandidate[];
  shown: DatasetCandidate[];
  selected: DatasetCandidate | null;
  selectedPosition: number;
  stateLoaded: boolean;
  report: DatasetIntegrityReport;
  overrides: DatasetOverrides;
  filters: QueueFilters;
  onFiltersChange: Dispatch<SetStateAction<QueueFilters>>;
  onDecisionsChange: Dispatch<SetStateAction<DatasetDecisions>>;
  onSelect: (id: string) => void;
  onMove: (step: number) => void;
}) {
  return (
    <section aria-label="Candidate Queue" className="flex min-w-0 flex-col gap-3">
      <CollapsibleRegion
        storageKey="training-dataset:queue-controls-collapsed"
        title="Candidate filters and bulk actions"
        summary={`${shown.length} shown · ${selectedPosition >= 0 ? `selected ${selectedPosition + 1}` : "none selected"}`}
      >
        <div className="flex flex-col gap-2">
          <input
            type="search"
            aria-label="Search candidates"
            placeholder="Search candidates"
            value={filters.search}
            onChange={(e) => onFiltersChange((old) => ({ ...old, search: e.target.value }))}
            className="rounded-md border border-slate-300 bg-white px-3 py-2 text-sm dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100"
          />
          <div className="flex flex-wrap gap-2">
            <FilterSelect label="Source filter" value={filters.source} options={SOURCE_OPTIONS} onChange={(v) => onFiltersChange((o) => ({ ...o, source: v }))} />
            <FilterSelect label="Split filter" value={filters.split} options={SPLIT_OPTIONS} onChange={(v) => onFiltersChange((o) => ({ ...o, split: v }))} />
            <FilterSelect
              label="Review filter"
              value={filters.review}
              options={REVIEW_OPTIONS}
              onChange={(v) => onFiltersChange((o) => ({ ...o, review: v as ReviewFilter }))}
            />
          </div>
          <div className="flex flex-wrap gap-2">
            <Button
              variant="secondary"
              disabled={!stateLoaded || shown.length === 0}
              onClick={() => onDecisionsChange((old) => decide(old, shown.map((candidate) => ({ candidate, change: { quality: "reviewed" } }))))}
            >
              Mark Visible Reviewed
            </Button>
            <Button
              variant="secondary"
              disabled={!stateLoaded || shown.length === 0}
              onClick={() => onDecisionsChange((old) => decide(old, shown.map((candidate) => ({ candidate, change: { split: "excluded" } }))))}
            >
              Exclude Visible
            </Button>
            <Button
              variant="secondary"
              disabled={!stateLoaded || report.exact_groups.length === 0}
              onClick={() => onDecisionsChange((old) => resolveAllDuplicates(old, candidates, report))}
            >
              Resolve Duplicates
            </Button>
          </div>
        </div>
      </CollapsibleRegion>
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">
          Candidate Queue {shown.length} shown of {candidates.length}
          {selectedPosition >= 0 ? ` · selected ${selectedPosition + 1}/${shown.length}` : ""}
        </h2>
        <span className="flex gap-1">
          <Button variant="secondary" aria-label="Prev: select previous candidate" onClick={() => onMove(-1)}>
            Prev
          </Button>
          <Button variant="secondary" aria-label="Select next candidate" onClick={() => onMove(1)}>
            Next
          </Button>
        </span>
      </div>
      {shown.length === 0 ? (
        <EmptyState compact title="No matching candidates" description="Clear search or loosen the source/split/review filters." />
      ) : (
        <CandidateQueueList
          rows={shown}
          selectedId={selected?.id ?? null}
          renderRow={(c) => {
            const integrity = report.candidates[c.id];
            const exact = integrity?.issues.some((i) => i.code === "exact_duplicate");
            const near = integrity?.issues.some((i) => i.code === "near_duplicate");
            return (
              <button
                type="button"
                aria-current={selected?.id === c.id ? "true" : undefined}
                onClick={() => onSelect(c.id)}
                className={`w-full rounded-lg border p-2 text-left text-sm ${
                  selected?.id === c.id
                    ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40"
                    : "border-slate-200 bg-white hover:bg-slate-50 dark:border-slate-700 dark:bg-slate-900 dark:hover:bg-slate-800"
                }`}
              >
                <span className="block font-medium wrap-anywhere text-slate-900 dark:text-slate-100">{c.title}</span>
                <span className="flex flex-wrap gap-1 text-xs text-slate-600 dark:text-slate-300">
                  <Chip>{firstUnderscoreAsBlank(c.source)}</Chip>
                  <Chip>{firstUnderscoreAsBlank(c.quality)}</Chip>
                  <Chip>{c.split}</Chip>
                  {Object.hasOwn(overrides, c.id) ? <Chip>edited</Chip> : null}
                  {hasBlockingIssue(integrity) ? <Chip tone="red">blocked</Chip> : null}
                  {exact ? <Chip tone="amber">duplicate</Chip> : near ? <Chip tone="amber">near match</Chip> : null}
                </span>
                <span className="block truncate text-xs text-slate-700 dark:text-slate-200">{oneLine(c.prompt)}</span>
                <span className="block text-xs text-slate-600 dark:text-slate-400">{integrity?.token_estimate ?? 0} est. tokens</span>
                <span className="block truncate text-xs text-slate-600 dark:text-slate-400">{oneLine(c.response)}</span>
              </button>
            );
          }}
        />
      )}
    </section>
  );
}

function FilterSelect({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (value: string) => void;
}) {
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className="rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100"
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
