// Training Readiness: a conservative gate in front of fine-tuning. It grades five readiness gates from what the
// capsule holds, shows the readiness report, opens a panel per gate and exports the memory bundle.
import { useState } from "react";
import { Link } from "react-router-dom";
import { GraduationCap } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import BackupExportGuide from "../capsule/BackupExportGuide";
import { formatShortDate, formatShortTime } from "../memory/actions";
import RunDetailDrawer from "../runs/runDrawer/RunDetailDrawer";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import { assessReadiness, type DuplicateGroup, type ReadinessGate } from "./readiness";
import { useTrainingReadiness } from "./useTrainingReadiness";

const LINK = "rounded-md px-3 py-2 text-sm font-medium text-blue-700 hover:underline dark:text-blue-300";

export default function TrainingReadiness() {
  const { inputs, loading, error, exporting, exported, reload, runExport } = useTrainingReadiness();
  const [openGate, setOpenGate] = useState<ReadinessGate["id"] | null>(null);
  const [drawerRunId, setDrawerRunId] = useState<number | null>(null);

  const assessment = assessReadiness(inputs);
  const { gates, figures, report } = assessment;
  const passedGates = gates.filter((g) => g.pass).length;

  const figure = (title: string, value: string, hint: string, good: boolean) => (
    <div
      className={`rounded-lg border p-3 ${good ? "border-green-300 dark:border-green-800" : "border-amber-300 dark:border-amber-800"}`}
      data-good={good ? "true" : "false"}
    >
      <div className="text-xs text-slate-500 dark:text-slate-400">{title}</div>
      <div className="text-xl font-semibold text-slate-900 dark:text-slate-100">{value}</div>
      <div className="text-xs text-slate-600 dark:text-slate-300">{hint}</div>
    </div>
  );

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <PageHeader
        icon={GraduationCap}
        title="Training Readiness"
        description="A conservative gate before fine-tuning: confirm the memory layer, evidence, evaluation baseline, and export hygiene are strong enough for a tiny dry run."
        actions={
          <div className="flex flex-wrap items-center gap-2">
            <Button variant="secondary" onClick={reload} disabled={loading}>
              {loading ? "Refreshing" : "Refresh"}
            </Button>
            <Button onClick={() => void runExport("portable")} disabled={exporting !== null}>
              {exporting === "portable" ? "Exporting" : "Export Bundle"}
            </Button>
            <Button
              variant="secondary"
              onClick={() => void runExport("dgx")}
              disabled={exporting !== null}
              title="Writes to the configured DGX context path when direct DGX write is enabled."
            >
              {exporting === "dgx" ? "Applying" : "Apply to DGX"}
            </Button>
          </div>
        }
      />
      <ImproveLifecycle refreshKey={`${inputs.evalResults.length}:${Object.keys(inputs.decisions).length}`} />
      {error ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>{error}</span>
            <Button variant="secondary" onClick={reload}>
              Retry
            </Button>
          </div>
        </StatusBanner>
      ) : null}

      <section aria-label="Verdict" className="rounded-lg border border-slate-200 p-3 dark:border-slate-700">
        <h2 className="text-lg font-semibold text-slate-900 dark:text-slate-100">
          {assessment.ready ? "Ready for a Tiny Dry Run" : "Keep Curating Before Training"}
        </h2>
        <p className="text-sm text-slate-700 dark:text-slate-200">
          {passedGates}/5 readiness checks are passing. Full training should wait until this report has stable sources, scored evals, and a reviewed
          export.
        </p>
        <div className="flex flex-wrap gap-1">
          <Link to="/evals" className={LINK}>
            Open Evals
          </Link>
          <Link to="/dataset" className={LINK}>
            Open Dataset
          </Link>
          <Link to="/proposals" className={LINK}>
            Review Proposals
          </Link>
        </div>
      </section>

      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        {figure("Candidate Examples", String(figures.candidates), "Memory, accepted proposals, and successful runs", figures.candidates >= 35)}
        {figure("Eval Pass Rate", `${figures.passRate}%`, `${figures.results} scored result(s)`, figures.passRate >= 80 && figures.results >= 5)}
        {figure("Memory Duplicates", String(figures.duplicateMemoryItems), `${figures.promotedPairs} promoted evidence overlap(s)`, figures.duplicateMemoryItems === 0)}
        {figure(
          "Dataset Split",
          `${figures.train}/${figures.eval}`,
          `${figures.reviewedRatio}% reviewed train`,
          figures.train >= 10 && figures.eval >= 3 && figures.reviewedRatio >= 50,
        )}
      </div>

      <div className="grid gap-4 lg:grid-cols-2">
        <section aria-label="Readiness Gates" className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Readiness Gates</h2>
          <ul className="flex flex-col gap-2">
            {gates.map((g) => (
              <li
                key={g.id}
                data-gate={g.id}
                data-pass={g.pass ? "true" : "false"}
                className="flex items-center justify-between gap-2 rounded border border-slate-200 p-2 text-sm dark:border-slate-700"
              >
                <span>
                  <span className="block font-medium text-slate-900 dark:text-slate-100">
                    {g.pass ? "✓" : "!"} {g.label}
                  </span>
                  <span className="text-xs text-slate-600 dark:text-slate-300">{g.detail}</span>
                </span>
                <Button variant="secondary" onClick={() => setOpenGate(g.id)}>
                  {g.pass ? "Inspect" : "Fix"}
                </Button>
              </li>
            ))}
          </ul>
        </section>
        <section aria-label="Dataset Report">
          <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Dataset Report</h2>
          <pre className="overflow-x-auto rounded bg-slate-100 p-2 text-xs text-slate-800 dark:bg-slate-800 dark:text-slate-100">
            {JSON.stringify(report, null, 2)}
          </pre>
        </section>
      </div>

      {exported ? (
        <section aria-label="Export result" className="rounded-lg border border-slate-200 p-3 text-sm dark:border-slate-700">
          <h3 className="font-semibold text-slate-900 dark:text-slate-100">{exported.profile === "dgx" ? "DGX bundle written" : "Portable bundle exported"}</h3>
          <p className="text-slate-700 dark:text-slate-200">
            {formatShortDate(exported.exported_at)} {formatShortTime(exported.exported_at)}
          </p>
          <p>Export folder {exported.export_dir}</p>
          <p>
            DGX next step{" "}
            {exported.profile === "dgx"
              ? "Open the DGX dashboard and run the current-truth/RAG sync so these files are ingested by the local agent."
              : "Portable export is complete. Use Apply to DGX when you are ready to write the same bundle to the configured DGX context path."}
          </p>
          <p>Current truth: {String(exported.current_truth_path)}</p>
          <p>Memory bundle: {String(exported.memory_bundle_path ?? "")}</p>
          <p>Provenance: {String(exported.provenance_path ?? "")}</p>
          <p>Conflicts: {String(exported.conflicts_path ?? "")}</p>
          <Link to="/settings" className={LINK}>
            Export Settings
          </Link>
          {exported.profile !== "dgx" ? (
            <Button variant="secondary" onClick={() => void runExport("dgx")}>
              Apply to DGX
            </Button>
          ) : null}
        </section>
      ) : null}

      {openGate ? (
        <GatePanel
          gate={openGate}
          assessment={assessment}
          evalCases={inputs.evalCases.length}
          onClose={() => setOpenGate(null)}
          onOpenRun={setDrawerRunId}
        />
      ) : null}

      {figures.candidates === 0 && !loading ? (
        <EmptyState
          title="No training candidates yet"
          description="Create saved memory, review proposals, and score model runs before preparing a training dataset."
          actions={
            <span className="flex gap-2">
              <Link to="/memory" className={LINK}>
                Open Memory
              </Link>
              <Link to="/lab" className={LINK}>
                Open Lab
              </Link>
            </span>
          }
        />
      ) : null}
      <BackupExportGuide />
      <RunDetailDrawer open={drawerRunId != null} runId={drawerRunId} onClose={() => setDrawerRunId(null)} />
    </div>
  );
}

function GroupList({
  title,
  groups,
  badge,
  onOpenRun,
}: {
  title: string;
  groups: DuplicateGroup[];
  badge: (g: DuplicateGroup) => string;
  onOpenRun: (runId: number) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <h4 className="font-semibold">{title}</h4>
      {groups.map((g, i) => (
        <div key={`${title}-${i}`} className="rounded border border-slate-200 p-2 dark:border-slate-700">
          <p className="font-medium">
            {title} {i + 1}
          </p>
          <p className="text-slate-600 dark:text-slate-300">{g.preview}</p>
          <span className="rounded bg-slate-100 px-1.5 text-xs dark:bg-slate-800">{badge(g)}</span>
          <ul>
            {[...g.memories, ...g.proposals, ...g.runs].map((c) => (
              <li key={`${c.kind}-${c.id}`} className="flex justify-between gap-2">
                <span>
                  {c.label} · {c.kind}
                </span>
                {c.link ? (
                  <Link to={c.link} className="text-blue-700 hover:underline dark:text-blue-300">
                    Inspect Source
                  </Link>
                ) : c.kind === "run" ? (
                  <button type="button" onClick={() => onOpenRun(c.id)} className="text-blue-700 hover:underline dark:text-blue-300">
                    Open Run
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </div>
      ))}
    </div>
  );
}

function GatePanel({
  gate,
  assessment,
  evalCases,
  onClose,
  onOpenRun,
}: {
  gate: ReadinessGate["id"];
  assessment: ReturnType<typeof assessReadiness>;
  evalCases: number;
  onClose: () => void;
  onOpenRun: (runId: number) => void;
}) {
  const { figures, groups } = assessment;
  let body: React.ReactNode;
  let title: string;
  let text: string;
  switch (gate) {
    case "memory":
      title = "Fix Durable Memory Gate";
      text = "Review pending proposals or create more active saved memories before training.";
      body = (
        <>
          <p>Active memory: {assessment.active.length}/10</p>
          <div className="flex gap-1">
            <Link to="/memory" className={LINK}>
              Open Saved Memory
            </Link>
            <Link to="/proposals?status=pending" className={LINK}>
              Review Proposals
            </Link>
          </div>
          <ul>
            {assessment.active.slice(0, 12).map((m) => (
              <li key={m.id}>
                <Link to={`/memory?itemId=${m.id}`} className="text-blue-700 hover:underline dark:text-blue-300">
                  #{m.id} {m.key}
                </Link>{" "}
                {m.value}
              </li>
            ))}
          </ul>
        </>
      );
      break;
    case "runs":
      title = "Fix Model Evidence Gate";
      text = "Generate and score more useful model runs before creating a dataset.";
      body = (
        <>
          <p>Usable runs: {assessment.usableRuns.length}/25</p>
          <p>Use Lab to produce more responses with memory/context, then score the best ones in Evals.</p>
          <div className="flex gap-1">
            <Link to="/lab" className={LINK}>
              Open Lab
            </Link>
            <Link to="/evals" className={LINK}>
              Score Runs
            </Link>
          </div>
          <ul>
            {assessment.usableRuns.slice(0, 16).map((r) => (
              <li key={r.id}>
                <button type="button" onClick={() => onOpenRun(r.id)} className="text-blue-700 hover:underline dark:text-blue-300">
                  Run #{r.id}: {r.model || r.provider || r.mode}
                </button>
              </li>
            ))}
          </ul>
        </>
      );
      break;
    case "evals":
      title = "Fix Eval Baseline Gate";
      text = "Create concrete eval cases and score completed runs to establish a baseline.";
      body = (
        <>
          <div className="grid grid-cols-3 gap-2">
            <p>
              Eval Cases {evalCases} <span className="block text-xs">Need at least 3</span>
            </p>
            <p>
              Scored Runs {figures.results} <span className="block text-xs">Need at least 5</span>
            </p>
            <p>
              Pass Rate {figures.passRate}% <span className="block text-xs">Target 80%+ after enough results</span>
            </p>
          </div>
          <Link to="/evals" className={LINK}>
            Open Eval Workbench
          </Link>
        </>
      );
      break;
    case "duplicates":
      title = "Review Duplicate-Like Candidates";
      text =
        "Only duplicate active saved memories block readiness. Runs or proposals that became saved memories are treated as useful promoted evidence.";
      body =
        groups.all.length === 0 ? (
          <p>No exact overlaps are currently detected.</p>
        ) : (
          <>
            {groups.memoryDuplicates.length === 0 ? (
              <p>No duplicate active saved memories are blocking readiness.</p>
            ) : (
              <GroupList
                title="Duplicate Active Memories"
                groups={groups.memoryDuplicates}
                badge={(g) => `${g.duplicateMemoryCount} extra memory item(s)`}
                onOpenRun={onOpenRun}
              />
            )}
            {groups.promotedEvidence.length > 0 ? (
              <>
                <p>These overlaps are expected: a run or proposal was promoted into durable memory.</p>
                <GroupList
                  title="Promoted Evidence"
                  groups={groups.promotedEvidence}
                  badge={(g) => `${g.memories.length} memory + ${g.proposals.length + g.runs.length} source item(s)`}
                  onOpenRun={onOpenRun}
                />
              </>
            ) : null}
            {groups.repeatedRuns.length > 0 ? (
              <>
                <p>Repeated model outputs are useful to inspect, but they do not block memory readiness.</p>
                <GroupList
                  title="Repeated Run Outputs"
                  groups={groups.repeatedRuns}
                  badge={(g) => `${g.repeatedRunCount} run copies`}
                  onOpenRun={onOpenRun}
                />
              </>
            ) : null}
            {groups.otherOverlaps.length > 0 ? (
              <>
                <p>These are informational overlaps across source types.</p>
                <GroupList
                  title="Other Cross-Source Overlaps"
                  groups={groups.otherOverlaps}
                  badge={(g) => `${g.memories.length + g.proposals.length + g.runs.length} matching items`}
                  onOpenRun={onOpenRun}
                />
              </>
            ) : null}
          </>
        );
      break;
    default:
      title = "Fix Dataset Split Gate";
      text = "Use Dataset Builder to review, edit, split, and export train/eval examples before a dry run.";
      body = (
        <>
          <div className="grid grid-cols-2 gap-2 lg:grid-cols-4">
            <p>
              Train Examples {figures.train} <span className="block text-xs">Need at least 10 for a tiny dry run</span>
            </p>
            <p>
              Eval Examples {figures.eval} <span className="block text-xs">Need at least 3 held-out checks</span>
            </p>
            <p>
              Reviewed Train {figures.reviewedRatio}% <span className="block text-xs">Target at least 50%</span>
            </p>
            <p>
              Dataset Hygiene {figures.emptyItems + figures.duplicateLike}{" "}
              <span className="block text-xs">
                {figures.emptyItems} empty, {figures.duplicateLike} duplicate-like
              </span>
            </p>
          </div>
          <div className="flex gap-1">
            <Link to="/dataset" className={LINK}>
              Open Dataset Builder
            </Link>
            <Link to="/evals" className={LINK}>
              Open Evals
            </Link>
          </div>
        </>
      );
  }
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded-lg border border-slate-200 p-3 text-sm text-slate-800 dark:border-slate-700 dark:text-slate-100">
      <div className="flex items-center justify-between">
        <h3 className="font-semibold">{title}</h3>
        <Button variant="secondary" onClick={onClose}>
          Close
        </Button>
      </div>
      <p>{text}</p>
      {body}
    </section>
  );
}
