import { Download, RefreshCw } from "lucide-react";
import Button from "../components/Button";
import BackupExportGuide from "../capsule/BackupExportGuide";
import { capsuleStatusText } from "../capsule/capsuleText";
import type { CapsuleStatus } from "../capsule/capsuleTypes";
import type { ExportProfile, LocalMemoryApiStatus, MemoryExportResult } from "../lib/memoryCommands";
import type { ControlSettings } from "../lib/appSettings";
import type { ModelProvider } from "../lib/providers";
import PrepareForSharingPanel from "../readiness/PrepareForSharingPanel";
import SystemCheckPanel from "../readiness/SystemCheckPanel";
import type { SharingChecks } from "../readiness/readinessChecks";
import { exportTimeText, localApiPortFromText } from "./settingsActions";
import Card from "../components/Card";
import { TextField } from "../components/fields";
import { ExportFields } from "./PolicyTabs";

export function ExportTab({
  settings,
  onChange,
  exporting,
  lastExport,
  onOpenExport,
}: {
  settings: ControlSettings;
  onChange: (settings: ControlSettings) => void;
  exporting: boolean;
  lastExport: MemoryExportResult | null;
  onOpenExport: (profile: ExportProfile) => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <BackupExportGuide />
      <Card className="flex flex-col gap-4">
        <ExportFields settings={settings} onChange={onChange} />
        <div className="flex flex-wrap gap-2">
          <Button disabled={exporting} onClick={() => onOpenExport("portable")}>
            <Download aria-hidden="true" className="h-4 w-4" />
            Export Portable Bundle
          </Button>
          <Button variant="secondary" disabled={exporting} onClick={() => onOpenExport("dgx")}>
            <Download aria-hidden="true" className="h-4 w-4" />
            Export DGX Bundle
          </Button>
        </div>
      </Card>
      {lastExport ? (
        <Card>
          <h2 className="text-sm font-semibold text-slate-900 dark:text-slate-100">
            Last export: {exportTimeText(lastExport.exported_at)}
          </h2>
          <div className="mt-2 space-y-1 text-sm text-slate-700 dark:text-slate-300">
            <p>Profile: {lastExport.profile}</p>
            <p>
              Directory: <span className="break-all">{lastExport.export_dir}</span>
            </p>
            <p>
              Current truth: <span className="break-all">{lastExport.current_truth_path}</span>
            </p>
          </div>
        </Card>
      ) : null}
    </div>
  );
}

export function LocalApiTab({
  settings,
  onChange,
  apiStatus,
  busy,
  onToggle,
  onRefresh,
}: {
  settings: ControlSettings;
  onChange: (settings: ControlSettings) => void;
  apiStatus: LocalMemoryApiStatus | null;
  busy: boolean;
  onToggle: () => void;
  onRefresh: () => void;
}) {
  const enabled = apiStatus?.enabled === true;
  return (
    <Card className="flex flex-col gap-4">
      <div className="max-w-xs">
        <TextField
          label="Local API port"
          type="number"
          value={String(settings.localApiPort)}
          onChange={(text) => onChange({ ...settings, localApiPort: localApiPortFromText(text) })}
        />
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Button disabled={busy} onClick={onToggle}>
          {enabled ? "Disable Local API" : "Enable Local API"}
        </Button>
        <Button variant="secondary" aria-label="Refresh local API status" title="Refresh local API status" onClick={onRefresh}>
          <RefreshCw aria-hidden="true" className="h-4 w-4" />
        </Button>
      </div>
      <p className="text-sm wrap-anywhere text-slate-700 dark:text-slate-300">
        Status: {enabled ? `Enabled at ${apiStatus?.url ?? ""}` : "Disabled"}
      </p>
    </Card>
  );
}

function SummaryCard({ title, text }: { title: string; text: string }) {
  return (
    <Card>
      <h3 className="text-sm font-semibold text-slate-900 dark:text-slate-100">{title}</h3>
      <p className="mt-1 text-sm wrap-anywhere text-slate-600 dark:text-slate-400">{text}</p>
    </Card>
  );
}

export function DiagnosticsTab({
  sharing,
  onClearKeys,
  capsuleStatus,
  enabledProviders,
  remoteCount,
  settings,
  apiStatus,
  keyCount,
  lastExport,
}: {
  sharing: SharingChecks;
  onClearKeys: () => void;
  capsuleStatus: CapsuleStatus | null;
  enabledProviders: ModelProvider[];
  remoteCount: number;
  settings: ControlSettings;
  apiStatus: LocalMemoryApiStatus | null;
  keyCount: number;
  lastExport: MemoryExportResult | null;
}) {
  const localCount = enabledProviders.filter((provider) => provider.capabilities?.local === true).length;
  return (
    <div className="flex flex-col gap-4">
      <PrepareForSharingPanel
        checks={sharing.checks}
        failingCount={sharing.failingCount}
        warningCount={sharing.warningCount}
        onClearProviderKeys={onClearKeys}
      />
      <SystemCheckPanel
        status={capsuleStatus}
        enabledProviders={enabledProviders}
        controlSettings={settings}
        apiStatus={apiStatus}
        storedProviderKeyCount={keyCount}
      />
      <div className="grid gap-3 @2xl:grid-cols-2">
        <SummaryCard title="Capsule" text={capsuleStatusText(capsuleStatus)} />
        <SummaryCard
          title="Provider Summary"
          text={`${enabledProviders.length} enabled, ${localCount} local, ${remoteCount} remote.`}
        />
        <SummaryCard title="Local API" text={apiStatus?.enabled ? String(apiStatus.url ?? "") : "Disabled"} />
        <SummaryCard
          title="Export"
          text={
            lastExport
              ? `${lastExport.profile} at ${exportTimeText(lastExport.exported_at)}`
              : "No export this session."
          }
        />
      </div>
    </div>
  );
}

