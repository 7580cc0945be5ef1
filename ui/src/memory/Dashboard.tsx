// The Workbench at "/": memory health, the recommended next step, current memory, the proposal inbox, a preview
// of the saved-memory injection, export and the loopback memory API switch, and the active conflicts.
import { useState, type ReactNode } from "react";
import { Link } from "react-router-dom";
import { AlertTriangle, ArrowRight, Brain, Check, Download, Globe, RefreshCw, Search, Server } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import type { IconComponent } from "../components/iconTypes";
import FirstRunChecklist from "../onboarding/FirstRunChecklist";
import { LINK_BUTTON_CLASSES } from "../components/linkButton";
import { loadControlSettings } from "../lib/appSettings";
import BackupExportGuide from "../capsule/BackupExportGuide";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import ExportBundleModal from "./ExportBundleModal";
import type { ExportProfile, LocalMemoryApiStatus, MemoryExportResult, MemoryHealthExport, SavedMemoryInjection } from "../lib/memoryCommands";
import {
  currentMemoryItems,
  displayTime,
  inboxProposals,
  lifecycleRefreshKey,
  previewPayloadText,
  previewSummary,
  recommendedNextStep,
  scopeText,
} from "./workbenchRules";
import { DEFAULT_PREVIEW_QUERY, useWorkbench, type BusyAction } from "./useWorkbench";

const INPUT_CLASSES =
  "w-full min-w-0 rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400";
const PANEL_CLASSES = "flex min-w-0 flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900";
const SMALL_LINK_CLASSES = "shrink-0 text-sm font-medium text-blue-700 hover:underline dark:text-blue-300";

type CountTone = "neutral" | "positive" | "warning";

const COUNT_TONES: Record<CountTone, string> = {
  neutral: "text-slate-900 dark:text-slate-100",
  positive: "text-green-700 dark:text-green-400",
  warning: "text-amber-700 dark:text-amber-400",
};

function CountCard({ caption, value, tone }: { caption: string; value: number | null; tone: CountTone }) {
  return (
    <div className="rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900">
      <p className="text-xs font-medium tracking-wide text-slate-600 uppercase dark:text-slate-400">{caption}</p>
      <p className={`mt-1 text-3xl font-semibold tabular-nums ${COUNT_TONES[tone]}`}>{value ?? "-"}</p>
    </div>
  );
}

function PanelHeading({
  icon: Icon,
  title,
  description,
  link,
}: {
  icon?: IconComponent;
  title: string;
  description?: string;
  link?: { to: string; label: string };
}) {
  return (
    <div className="flex items-start justify-between gap-3">
      <div className="min-w-0">
        <h2 className="flex items-center gap-2 text-base font-semibold text-slate-900 dark:text-slate-100">
          {Icon ? <Icon aria-hidden="true" className="h-4 w-4 shrink-0 text-blue-600 dark:text-blue-400" /> : null}
          {title}
        </h2>
        {description ? <p className="mt-0.5 text-sm text-slate-600 dark:text-slate-400">{description}</p> : null}
      </div>
      {link ? (
        <Link to={link.to} className={SMALL_LINK_CLASSES}>
          {link.label}
        </Link>
      ) : null}
    </div>
  );
}

function Panel({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section aria-label={label} className={PANEL_CLASSES}>
      {children}
    </section>
  );
}

/** A panel before its first answer: loading while the reads run, else nothing (the banner says why). */
function PanelWait({ refreshing }: { refreshing: boolean }) {
  return refreshing ? <LoadingIndicator message="Loading..." compact /> : <p className="text-sm text-slate-600 dark:text-slate-400">Not loaded.</p>;
}

export default function Dashboard() {
  const workbench = useWorkbench();
  const { health, refreshing, answered, busy, error, load } = workbench;
  const [previewQuery, setPreviewQuery] = useState(DEFAULT_PREVIEW_QUERY);
  const [dialogProfile, setDialogProfile] = useState<ExportProfile | null>(null);
  // The settings the open dialog was given: its DGX folder and the DGX switch.
  const [dialogSettings, setDialogSettings] = useState(loadControlSettings);

  const openExport = (profile: ExportProfile) => {
    setDialogSettings(loadControlSettings());
    setDialogProfile(profile);
  };

  const nextStep = recommendedNextStep(health);
  const activeItems = currentMemoryItems(workbench.items);
  const pendingProposals = inboxProposals(workbench.proposals);
  const conflicts = health?.conflicts ?? [];

  return (
    <div className="@container">
      <div className="flex flex-col gap-6 p-4 sm:p-6">
        <PageHeader
          icon={Brain}
          title="Memory Workbench"
          description="Local-first durable memory, reviewed learning, context preview, and portable sync."
          actions={
            <>
              <Button onClick={() => void load()} disabled={refreshing}>
                <RefreshCw aria-hidden="true" className={`h-4 w-4 ${refreshing ? "motion-safe:animate-spin" : ""}`} />
                {refreshing ? "Refreshing" : "Refresh"}
              </Button>
              <Link to="/memory" className={LINK_BUTTON_CLASSES}>
                Saved Memory
              </Link>
              <Link to="/proposals" className={LINK_BUTTON_CLASSES}>
                Review
              </Link>
              <Link to="/training" className={LINK_BUTTON_CLASSES}>
                Training
              </Link>
            </>
          }
        />

        {error ? (
          <StatusBanner tone="error">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="min-w-0 wrap-anywhere">{error}</span>
              <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => void load()}>
                Retry
              </Button>
            </div>
          </StatusBanner>
        ) : null}

        <FirstRunChecklist />

        <section aria-label="Memory health" className="grid grid-cols-2 gap-3 @xl:grid-cols-3 @4xl:grid-cols-5">
          <CountCard caption="Active" value={health?.active_count ?? null} tone="positive" />
          <CountCard caption="Pending" value={health?.pending_proposal_count ?? null} tone="neutral" />
          <CountCard caption="Deprecated" value={health?.deprecated_count ?? null} tone="neutral" />
          <CountCard
            caption="Conflicts"
            value={health?.conflict_count ?? null}
            tone={(health?.conflict_count ?? 0) > 0 ? "warning" : "neutral"}
          />
          <CountCard
            caption="Needs Confirm"
            value={health?.old_unconfirmed_count ?? null}
            tone={(health?.old_unconfirmed_count ?? 0) > 0 ? "warning" : "neutral"}
          />
        </section>

        {nextStep ? (
          <section
            aria-label="Recommended next step"
            className="flex flex-col gap-3 rounded-xl border border-blue-200 bg-blue-50 p-4 @xl:flex-row @xl:items-center @xl:justify-between dark:border-blue-900 dark:bg-blue-950/30"
          >
            <div className="min-w-0">
              <p className="text-xs font-medium tracking-wide text-blue-800 uppercase dark:text-blue-300">
                Recommended next step
              </p>
              <h2 className="mt-1 text-base font-semibold text-slate-900 dark:text-slate-100">{nextStep.label}</h2>
              <p className="mt-0.5 text-sm text-slate-700 dark:text-slate-300">{nextStep.detail}</p>
            </div>
            <Link to={nextStep.to} className={`${LINK_BUTTON_CLASSES} shrink-0`}>
              Continue
              <ArrowRight aria-hidden="true" className="h-4 w-4" />
            </Link>
          </section>
        ) : null}

        <ImproveLifecycle refreshKey={lifecycleRefreshKey(health)} />

        <div className="grid gap-4 @3xl:grid-cols-2">
          <Panel label="Current Memory">
            <PanelHeading
              title="Current Memory"
              description="Active reviewed memories that can be injected into model context."
              link={{ to: "/memory", label: "Manage" }}
            />
            {!answered ? (
              <PanelWait refreshing={refreshing} />
            ) : activeItems.length > 0 ? (
              <ul className="flex flex-col gap-2">
                {activeItems.map((item) => (
                  <li key={item.id} className="rounded-lg border border-slate-200 p-3 dark:border-slate-800">
                    <div className="flex flex-wrap items-center gap-x-2 gap-y-1 text-xs text-slate-600 dark:text-slate-400">
                      <span className="rounded-full bg-blue-100 px-2 py-0.5 font-medium text-blue-800 dark:bg-blue-950 dark:text-blue-200">
                        {item.type}
                      </span>
                      <span>{scopeText(item)}</span>
                      <span>{`updated ${displayTime(item.updated_at)}`}</span>
                    </div>
                    <p className="mt-1 text-sm font-medium wrap-anywhere text-slate-900 dark:text-slate-100">{item.key}</p>
                    <p className="line-clamp-2 text-sm wrap-anywhere text-slate-700 dark:text-slate-300">{item.value}</p>
                  </li>
                ))}
              </ul>
            ) : (
              <EmptyState
                icon={Brain}
                compact
                title="No active saved memory yet"
                description="Start by creating a memory manually or applying reviewed proposals from useful evidence."
                actions={
                  <Link to="/memory" className={LINK_BUTTON_CLASSES}>
                    Create Memory
                  </Link>
                }
              />
            )}
          </Panel>

          <Panel label="Proposal Inbox">
            <PanelHeading
              title="Proposal Inbox"
              description="Review-first learning queue."
              link={{ to: "/proposals", label: "Open" }}
            />
            {!answered ? (
              <PanelWait refreshing={refreshing} />
            ) : pendingProposals.length > 0 ? (
              <ul className="flex flex-col gap-2">
                {pendingProposals.map((proposal) => (
                  <li key={proposal.id} className="rounded-lg border border-slate-200 p-3 dark:border-slate-800">
                    <div className="flex flex-wrap items-center justify-between gap-2">
                      <span className="text-sm font-medium wrap-anywhere text-slate-900 dark:text-slate-100">
                        {proposal.proposal_type}
                      </span>
                      <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-900 dark:bg-amber-950 dark:text-amber-200">
                        {proposal.status}
                      </span>
                    </div>
                    <p className="mt-1 text-xs text-slate-600 dark:text-slate-400">
                      {`${proposal.target_scope} · ${displayTime(proposal.created_at)}`}
                    </p>
                  </li>
                ))}
              </ul>
            ) : (
              <EmptyState
                icon={Check}
                compact
                title="No pending proposals"
                description="Memory changes that need review will appear here before becoming durable context."
                actions={
                  <Link to="/proposals" className={LINK_BUTTON_CLASSES}>
                    Open Proposals
                  </Link>
                }
              />
            )}
          </Panel>
        </div>

        <div className="grid gap-4 @3xl:grid-cols-2">
          <ContextPreviewPanel
            query={previewQuery}
            onQueryChange={setPreviewQuery}
            preview={workbench.preview}
            busy={busy === "preview"}
            onPreview={(query) => void workbench.runPreview(query)}
          />

          <ExportSyncPanel
            exportFolder={workbench.exportFolder}
            onExportFolderChange={workbench.setExportFolder}
            busy={busy}
            apiStatus={workbench.apiStatus}
            lastExport={workbench.lastExport}
            onOpenExport={openExport}
            onSwitchApi={() => void workbench.switchApi()}
          />
        </div>

        <BackupExportGuide />

        {conflicts.length > 0 ? <ConflictsSection conflicts={conflicts} /> : null}

        <ExportBundleModal
          isOpen={dialogProfile !== null}
          defaultProfile={dialogProfile ?? "portable"}
          portableDir={workbench.exportFolder}
          dgxDir={String(dialogSettings.sync.dgxExportDir ?? "")}
          directDgxWriteEnabled={dialogSettings.privacy.directDgxWriteEnabled === true}
          onClose={() => setDialogProfile(null)}
          onExport={workbench.exportWith}
        />
      </div>
    </div>
  );
}

/** The injection a query would get, as the payload a model would receive. */
function ContextPreviewPanel({
  query,
  onQueryChange,
  preview,
  busy,
  onPreview,
}: {
  query: string;
  onQueryChange: (query: string) => void;
  preview: SavedMemoryInjection | null;
  busy: boolean;
  onPreview: (query: string) => void;
}) {
  return (
    <Panel label="Context Preview">
      <PanelHeading icon={Search} title="Context Preview" />
      <form
        className="flex gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          onPreview(query);
        }}
      >
        <input
          aria-label="Preview query"
          value={query}
          onChange={(event) => onQueryChange(event.target.value)}
          className={INPUT_CLASSES}
        />
        <Button type="submit" variant="secondary" className="shrink-0" disabled={busy}>
          Preview
        </Button>
      </form>
      <pre
        aria-label="Context preview payload"
        className="max-h-72 overflow-auto rounded-lg bg-slate-50 p-3 font-mono text-xs whitespace-pre-wrap wrap-anywhere text-slate-800 dark:bg-slate-950 dark:text-slate-200"
      >
        {previewPayloadText(preview)}
      </pre>
      {preview ? <p className="text-xs text-slate-600 dark:text-slate-400">{previewSummary(preview)}</p> : null}
    </Panel>
  );
}

/** The export profiles, the folder they write to, and the loopback memory API switch. */
function ExportSyncPanel({
  exportFolder,
  onExportFolderChange,
  busy,
  apiStatus,
  lastExport,
  onOpenExport,
  onSwitchApi,
}: {
  exportFolder: string;
  onExportFolderChange: (folder: string) => void;
  busy: BusyAction | null;
  apiStatus: LocalMemoryApiStatus | null;
  lastExport: MemoryExportResult | null;
  onOpenExport: (profile: ExportProfile) => void;
  onSwitchApi: () => void;
}) {
  return (
    <Panel label="Export and Sync">
      <PanelHeading
        icon={Download}
        title="Export and Sync"
        description="File export is the portable default. DGX direct write is opt-in through the DGX profile."
      />
      <input
        aria-label="Export folder"
        value={exportFolder}
        placeholder="Optional export folder; empty uses profile default"
        onChange={(event) => onExportFolderChange(event.target.value)}
        className={INPUT_CLASSES}
      />
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" disabled={busy === "portable"} onClick={() => onOpenExport("portable")}>
          <Download aria-hidden="true" className="h-4 w-4" />
          Portable Export
        </Button>
        <Button variant="secondary" disabled={busy === "dgx"} onClick={() => onOpenExport("dgx")}>
          <Server aria-hidden="true" className="h-4 w-4" />
          DGX Export
        </Button>
        <Button variant="secondary" disabled={busy === "api"} onClick={onSwitchApi}>
          <Globe aria-hidden="true" className="h-4 w-4" />
          {apiStatus?.enabled ? "Stop API" : "Start API"}
        </Button>
      </div>
      <div className="flex flex-col gap-0.5 text-sm wrap-anywhere text-slate-700 dark:text-slate-300">
        <p>{`Local API: ${apiStatus?.enabled ? apiStatus.url : "disabled"}`}</p>
        <p>{`Last export: ${lastExport ? displayTime(lastExport.exported_at) : "None this session"}`}</p>
        {lastExport ? <p>{`Folder: ${lastExport.export_dir}`}</p> : null}
      </div>
    </Panel>
  );
}

function ConflictsSection({ conflicts }: { conflicts: MemoryHealthExport["conflicts"] }) {
  return (
    <section
      aria-label="Active Memory Conflicts"
      className="flex flex-col gap-3 rounded-xl border border-amber-300 bg-amber-50 p-4 dark:border-amber-800 dark:bg-amber-950/30"
    >
      <h2 className="flex items-center gap-2 text-base font-semibold text-amber-900 dark:text-amber-200">
        <AlertTriangle aria-hidden="true" className="h-4 w-4 shrink-0" />
        Active Memory Conflicts
      </h2>
      <ul className="flex flex-col gap-2">
        {conflicts.map((conflict) => (
          <li
            key={`${conflict.scope}:${conflict.scope_id ?? ""}:${conflict.key}`}
            className="rounded-lg border border-amber-200 bg-white p-3 text-sm dark:border-amber-900 dark:bg-slate-900"
          >
            <p className="font-medium wrap-anywhere text-slate-900 dark:text-slate-100">{`${conflict.scope} / ${conflict.key}`}</p>
            <p className="text-slate-700 dark:text-slate-300">{`Items: ${conflict.item_ids.join(", ")}`}</p>
          </li>
        ))}
      </ul>
    </section>
  );
}
