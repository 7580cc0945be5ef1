import { Info } from "lucide-react";
import BackupExportGuide from "../capsule/BackupExportGuide";
import { version } from "../../package.json";
import Card from "../components/Card";

const DATA_LOCATIONS: ReadonlyArray<{ label: string; detail: string }> = [
  {
    label: "Capsule registry",
    detail: "Stored in the application data directory under config/capsules.json.",
  },
  {
    label: "Capsule databases",
    detail: "Stored in the application data directory at each capsule's logical .db path.",
  },
  {
    label: "Index sidecars",
    detail: "Stored beside the capsule database and can be rebuilt from capsule content.",
  },
  {
    label: "Imported media",
    detail: "Stored under capsule-adjacent asset folders after account export ingestion.",
  },
  {
    label: "Provider settings",
    detail: "Stored in the OS credential store; provider keys can be cleared from Settings.",
  },
  {
    label: "Portable exports",
    detail: "Written to the selected export directory as Markdown/JSON bundles.",
  },
];

const BACKUP_STEPS = [
  "Close model runs or imports before copying capsule files.",
  "Copy the capsule .db file, .meta.json file, index sidecar folder, and imported asset folder together.",
  "Create a portable export for readable current-truth, saved-memory, provenance, and conflict records.",
  "Keep raw account exports and generated bundles out of git unless intentionally sanitized.",
  "Restore by placing the capsule files back in the app data directory, then opening the capsule from Settings.",
];

export default function AboutTab() {
  return (
    <div className="flex flex-col gap-4">
      <Card>
        <div className="flex flex-col gap-3 @xl:flex-row @xl:items-start @xl:justify-between">
          <div className="flex min-w-0 items-start gap-3">
            <Info aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-blue-600 dark:text-blue-400" />
            <div className="min-w-0">
              <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">Quillmark</h2>
              <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
                Capsules are local SQLite workspaces with sidecar metadata, indexes, source assets, exports, and local
                app settings.
              </p>
            </div>
          </div>
          <div className="shrink-0 rounded-lg border border-slate-200 bg-slate-50 px-3 py-2 text-sm dark:border-slate-700 dark:bg-slate-950/60">
            <p className="font-semibold text-slate-900 dark:text-slate-100">v{version}</p>
            <p className="text-slate-600 dark:text-slate-400">Pre-1.0 local-first workstation</p>
          </div>
        </div>
      </Card>

      <Card>
        <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">Where Data Lives</h2>
        <dl className="mt-3 grid gap-3 @xl:grid-cols-2">
          {DATA_LOCATIONS.map(({ label, detail }) => (
            <div key={label} className="rounded-lg border border-slate-200 p-3 dark:border-slate-800">
              <dt className="text-sm font-medium text-slate-900 dark:text-slate-100">{label}</dt>
              <dd className="mt-1 text-sm text-slate-600 dark:text-slate-400">{detail}</dd>
            </div>
          ))}
        </dl>
      </Card>

      <Card>
        <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">Backup / Restore Notes</h2>
        <ol className="mt-3 list-decimal space-y-1 pl-5 text-sm text-slate-700 dark:text-slate-300">
          {BACKUP_STEPS.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
      </Card>

      <BackupExportGuide />
    </div>
  );
}
