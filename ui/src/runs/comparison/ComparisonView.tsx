// One run group side by side: summary and consistency, failure reasons, a positional diff of two outputs with
// pinned sides, and a card per run from which a memory proposal can be prepared.
import { useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import type { ModelRun } from "../../lib/runCommands";
import { createProposal } from "../../lib/memoryCommands";
import CreateProposalModal, { type CreateProposalSeed } from "../../memory/CreateProposalModal";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import { copyText } from "../runDrawer/CopyButton";
import { runOutcomeText } from "../runDrawer/RunDrawerTabs";
import {
  consistencyText,
  diffOnlyText,
  diffSideText,
  failureReasons,
  lineDiff,
  outputsMatch,
  proposalSeed,
  runRouteName,
  sortRuns,
  stepIndex,
  summarizeRuns,
  type SortDirection,
  type SortKey,
} from "./comparisonMetrics";
import { useComparisonGroup } from "./useComparisonGroup";

export interface ComparisonViewProps {
  groupId: number;
  onBack: () => void;
  onOpenRun: (runId: number) => void;
}

const SORT_KEYS: SortKey[] = ["status", "duration", "tokens_out", "model", "created_at"];

const cardClass = "rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900";

function dashed(value: number | null): string {
  return value == null ? "-" : String(value);
}

export default function ComparisonView({ groupId, onBack, onOpenRun }: ComparisonViewProps) {
  const navigate = useNavigate();
  const { group, runs, loading, error, sides, setSides, load } = useComparisonGroup(groupId);
  const [sortKey, setSortKey] = useState<SortKey>("status");
  const [direction, setDirection] = useState<SortDirection>("asc");
  const [diffOnly, setDiffOnly] = useState(false);
  const [changeIndex, setChangeIndex] = useState(0);
  const [copyNote, setCopyNote] = useState<string | null>(null);
  const [seed, setSeed] = useState<CreateProposalSeed | null>(null);
  const [creatingRunId, setCreatingRunId] = useState<number | null>(null);
  const [createdId, setCreatedId] = useState<number | null>(null);
  const rowRefs = useRef(new Map<number, HTMLTableRowElement>());

  const sorted = useMemo(() => sortRuns(runs, sortKey, direction), [runs, sortKey, direction]);
  const summary = useMemo(() => summarizeRuns(runs), [runs]);
  const reasons = useMemo(() => failureReasons(runs), [runs]);
  const failedRuns = runs.filter((run) => run.status === "failed");
  const left = runs.find((run) => run.id === sides.leftRunId) ?? null;
  const right = runs.find((run) => run.id === sides.rightRunId) ?? null;
  const leftText = diffSideText(left);
  const rightText = diffSideText(right);
  const rows = useMemo(() => lineDiff(leftText, rightText), [leftText, rightText]);
  const changedLines = rows.filter((row) => row.changed).map((row) => row.line);
  const visibleRows = diffOnly ? rows.filter((row) => row.changed) : rows;
  const current = changedLines.length === 0 ? 0 : Math.min(changeIndex, changedLines.length - 1);

  const goTo = (step: 1 | -1) => {
    if (changedLines.length === 0) return;
    const next = stepIndex(current, changedLines.length, step);
    setChangeIndex(next);
    rowRefs.current.get(changedLines[next])?.scrollIntoView({ block: "center" });
  };

  const copyDiff = async () => {
    const text = diffOnlyText(rows);
    if (changedLines.length === 0) {
      setCopyNote("No changed diff rows to copy.");
      return;
    }
    setCopyNote((await copyText(text)) ? `Copied ${changedLines.length} changed diff row(s).` : "Failed to copy diff rows.");
  };

  const runOption = (run: ModelRun) => `#${run.id} ${runRouteName(run)} (${run.status})`;
  const itemModel = (run: ModelRun) => group?.items.find((item) => item.run_id === run.id)?.model ?? null;

  return (
    <div className="space-y-4 p-4">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold text-slate-900 dark:text-slate-100">{`Comparison Group #${groupId}`}</h2>
          <p className="text-sm text-slate-600 dark:text-slate-300">Side-by-side model run inspection with status and metrics.</p>
        </div>
        <div className="flex gap-2">
          <Button variant="secondary" disabled={loading} onClick={() => void load()}>
            Refresh
          </Button>
          <Button variant="secondary" onClick={onBack}>
            Back to Chat
          </Button>
        </div>
      </header>

      {createdId != null ? (
        <StatusBanner tone="success">
          {`Created proposal #${createdId}.`}{" "}
          <button type="button" className="underline" onClick={() => navigate("/proposals")}>
            Go to Proposals
          </button>
        </StatusBanner>
      ) : null}

      {loading ? (
        <p className="text-sm text-slate-600 dark:text-slate-300">Loading comparison group...</p>
      ) : error != null ? (
        <StatusBanner tone="error">{error}</StatusBanner>
      ) : !group ? (
        <p className="text-sm text-slate-600 dark:text-slate-300">No runs found for this group.</p>
      ) : (
        <>
          <ComparisonSummary summary={summary} />

          {failedRuns.length > 0 ? <FailureReasons failedRuns={failedRuns} reasons={reasons} onOpenRun={onOpenRun} /> : null}

          <section className={`${cardClass} space-y-3`}>
            <div className="flex flex-wrap items-end gap-3 text-sm">
              <label className="flex flex-col text-xs text-slate-600 dark:text-slate-300">
                Sort by
                <select
                  className="rounded-md border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950"
                  value={sortKey}
                  onChange={(event) => setSortKey(event.target.value as SortKey)}
                >
                  {SORT_KEYS.map((key) => (
                    <option key={key} value={key}>
                      {key}
                    </option>
                  ))}
                </select>
              </label>
              <Button variant="secondary" onClick={() => setDirection(direction === "asc" ? "desc" : "asc")}>
                {direction}
              </Button>
              {(["left", "right"] as const).map((side) => (
                <div key={side} className="flex items-end gap-1">
                  <label className="flex flex-col text-xs text-slate-600 dark:text-slate-300">
                    {side === "left" ? "Left run" : "Right run"}
                    <select
                      className="rounded-md border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950"
                      value={String((side === "left" ? sides.leftRunId : sides.rightRunId) ?? "")}
                      onChange={(event) =>
                        setSides((s) => (side === "left" ? { ...s, leftRunId: Number(event.target.value) } : { ...s, rightRunId: Number(event.target.value) }))
                      }
                    >
                      {sorted.map((run) => (
                        <option key={run.id} value={run.id}>
                          {runOption(run)}
                        </option>
                      ))}
                    </select>
                  </label>
                  <Button
                    variant="secondary"
                    aria-pressed={side === "left" ? sides.leftPinned : sides.rightPinned}
                    onClick={() => setSides((s) => (side === "left" ? { ...s, leftPinned: !s.leftPinned } : { ...s, rightPinned: !s.rightPinned }))}
                  >
                    {(side === "left" ? sides.leftPinned : sides.rightPinned) ? "Pinned" : "Pin"}
                  </Button>
                </div>
              ))}
            </div>
            <div className="flex flex-wrap items-center gap-2 text-sm">
              <span className="font-medium text-slate-900 dark:text-slate-100">{outputsMatch(leftText, rightText) ? "Outputs match exactly" : "Outputs differ"}</span>
              <label className="flex items-center gap-1 text-xs text-slate-700 dark:text-slate-200">
                <input type="checkbox" checked={diffOnly} onChange={(event) => setDiffOnly(event.target.checked)} />
                diff only
              </label>
              <Button variant="secondary" onClick={() => goTo(-1)}>
                Previous Diff
              </Button>
              <Button variant="secondary" onClick={() => goTo(1)}>
                Next Diff
              </Button>
              <span className="text-xs text-slate-600 dark:text-slate-300" data-testid="diff-counter">
                {changedLines.length === 0 ? "0/0" : `${current + 1}/${changedLines.length}`}
              </span>
              <Button variant="secondary" onClick={() => void copyDiff()}>
                Copy Diff-only
              </Button>
              {copyNote ? <span className="text-xs text-slate-600 dark:text-slate-300">{copyNote}</span> : null}
            </div>
            <div className="max-h-96 overflow-auto">
              <table className="w-full table-fixed text-left text-xs">
                <thead className="text-slate-500 dark:text-slate-400">
                  <tr>
                    <th className="w-12 p-1">line</th>
                    <th className="p-1">left</th>
                    <th className="p-1">right</th>
                  </tr>
                </thead>
                <tbody>
                  {visibleRows.length === 0 ? (
                    <tr>
                      <td colSpan={3} className="p-2 text-slate-500 dark:text-slate-400">
                        No visible differences.
                      </td>
                    </tr>
                  ) : (
                    visibleRows.map((row) => (
                      <tr
                        key={row.line}
                        ref={(element) => {
                          if (element) rowRefs.current.set(row.line, element);
                          else rowRefs.current.delete(row.line);
                        }}
                        className={row.changed ? "bg-amber-50 dark:bg-amber-950/40" : ""}
                      >
                        <td className="p-1 align-top text-slate-500 dark:text-slate-400">{row.line}</td>
                        <td className="whitespace-pre-wrap break-words p-1 align-top text-slate-800 dark:text-slate-200">{row.left}</td>
                        <td className="whitespace-pre-wrap break-words p-1 align-top text-slate-800 dark:text-slate-200">{row.right}</td>
                      </tr>
                    ))
                  )}
                </tbody>
              </table>
            </div>
          </section>

          <RunCards
            runs={sorted}
            modelOf={itemModel}
            creatingRunId={creatingRunId}
            onCreateProposal={(run) => setSeed(proposalSeed(run, groupId) as CreateProposalSeed)}
            onOpenRun={onOpenRun}
          />
        </>
      )}

      <CreateProposalModal
        isOpen={seed != null}
        seed={seed}
        onClose={() => setSeed(null)}
        onCreate={async (req) => {
          const runId = seed?.sourceRunId ?? null;
          setCreatingRunId(runId);
          try {
            return await createProposal(req);
          } finally {
            setCreatingRunId(null);
          }
        }}
        onCreated={(id) => {
          setCreatedId(id);
          setSeed(null);
        }}
      />
    </div>
  );
}

function ComparisonSummary({ summary }: { summary: ReturnType<typeof summarizeRuns> }) {
  return (
    <section className={`${cardClass} grid grid-cols-2 gap-3 text-sm md:grid-cols-4`} data-testid="comparison-summary">
      <div>
        <div className="text-xs text-slate-500 dark:text-slate-400">Runs</div>
        <div className="font-semibold text-slate-900 dark:text-slate-100">{summary.runs}</div>
      </div>
      <div>
        <div className="text-xs text-slate-500 dark:text-slate-400">Status</div>
        <div className="font-semibold text-slate-900 dark:text-slate-100">{`ok ${summary.succeeded} / queued ${summary.queued} / failed ${summary.failed}`}</div>
      </div>
      <div>
        <div className="text-xs text-slate-500 dark:text-slate-400">Avg Duration</div>
        <div className="font-semibold text-slate-900 dark:text-slate-100">{summary.averageDurationMs == null ? "-" : `${summary.averageDurationMs} ms`}</div>
      </div>
      <div>
        <div className="text-xs text-slate-500 dark:text-slate-400">Tokens</div>
        <div className="font-semibold text-slate-900 dark:text-slate-100">{`in ${summary.tokensIn} / out ${summary.tokensOut}`}</div>
      </div>
      <p className="col-span-full text-xs text-slate-600 dark:text-slate-300">
        {`Consistency: provider ${consistencyText(summary.provider)} · model ${consistencyText(summary.model)} · temp ${consistencyText(summary.temperature)}`}
      </p>
    </section>
  );
}

/** Why the group's failed runs failed, counted, and a way to each failed run. */
function FailureReasons({
  failedRuns,
  reasons,
  onOpenRun,
}: {
  failedRuns: ModelRun[];
  reasons: ReturnType<typeof failureReasons>;
  onOpenRun: (runId: number) => void;
}) {
  return (
    <section className={`${cardClass} space-y-2 text-sm`}>
      <h3 className="font-semibold text-slate-900 dark:text-slate-100">Failure reasons</h3>
      <ul className="text-xs text-slate-700 dark:text-slate-200">
        {reasons.map((reason) => (
          <li key={reason.reason}>{`${reason.count}x ${reason.reason}`}</li>
        ))}
      </ul>
      <p className="text-xs text-slate-600 dark:text-slate-300">{`${failedRuns.length} route(s) failed. Open each run to inspect request/retrieval/context and logs.`}</p>
      <div className="flex flex-wrap gap-2">
        {failedRuns.map((run) => (
          <Button key={run.id} variant="secondary" onClick={() => onOpenRun(run.id)}>
            {`#${run.id} ${runRouteName(run)}`}
          </Button>
        ))}
      </div>
    </section>
  );
}

/** A card per run: its route, figures and outcome, with a proposal from it and its lineage. */
function RunCards({
  runs,
  modelOf,
  creatingRunId,
  onCreateProposal,
  onOpenRun,
}: {
  runs: ModelRun[];
  modelOf: (run: ModelRun) => string | null;
  creatingRunId: number | null;
  onCreateProposal: (run: ModelRun) => void;
  onOpenRun: (runId: number) => void;
}) {
  return (
    <section className="grid gap-3 md:grid-cols-2">
      {runs.map((run) => (
        <article key={run.id} className={`${cardClass} space-y-1 text-sm`} data-testid="comparison-run-card">
          <div className="flex items-center justify-between gap-2">
            <h3 className="font-semibold text-slate-900 dark:text-slate-100">{modelOf(run) || run.model || run.provider || `Run ${run.id}`}</h3>
            <span className="text-xs">{run.status}</span>
          </div>
          <p className="text-xs text-slate-600 dark:text-slate-300">
            {`run #${run.id} | mode ${run.mode}${run.provider ? ` | provider ${run.provider}` : ""}${run.model ? ` | model ${run.model}` : ""}`}
          </p>
          <p className="text-xs text-slate-600 dark:text-slate-300">{`duration: ${run.duration_ms == null ? "-" : `${run.duration_ms} ms`}`}</p>
          <p className="text-xs text-slate-600 dark:text-slate-300">{`tokens: in ${dashed(run.tokens_in)} / out ${dashed(run.tokens_out)}`}</p>
          <p className="whitespace-pre-wrap break-words text-slate-800 dark:text-slate-200">
            {runOutcomeText(run)}
          </p>
          <div className="flex gap-2 pt-1">
            <Button variant="secondary" disabled={creatingRunId === run.id} onClick={() => onCreateProposal(run)}>
              {creatingRunId === run.id ? "Creating..." : "Create proposal"}
            </Button>
            <Button variant="secondary" onClick={() => onOpenRun(run.id)}>
              Open Run Lineage
            </Button>
          </div>
        </article>
      ))}
    </section>
  );
}
