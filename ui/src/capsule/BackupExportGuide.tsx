import { AlertTriangle, Database, GraduationCap, Package, Server } from "lucide-react";
import type { IconComponent } from "../components/iconTypes";

interface GuideTile {
  icon: IconComponent;
  title: string;
  text: string;
}

const TILES: GuideTile[] = [
  {
    icon: Database,
    title: "Capsule Backup",
    text: "Keep a raw copy of the capsule database and index sidecars before large imports, schema migrations, or training dataset exports.",
  },
  {
    icon: Package,
    title: "Portable Export",
    text: "Use the portable bundle as the default handoff: current truth, saved memory, provenance, conflicts, and metadata in Markdown/JSON.",
  },
  {
    icon: Server,
    title: "DGX Sync",
    text: "Use the DGX profile only when you want this app to write export files into the local node ingestion path.",
  },
  {
    icon: GraduationCap,
    title: "Training Gate",
    text: "Treat exports as source material. Curate, deduplicate, evaluate, and run a tiny dry run before any full training job.",
  },
];

/** Static advice on backing up capsules versus exporting them; no state, no commands. */
export default function BackupExportGuide() {
  return (
    <section
      aria-labelledby="backup-export-guide-heading"
      className="@container rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900"
    >
      <h2 id="backup-export-guide-heading" className="text-base font-semibold text-slate-900 dark:text-slate-100">
        Backup and Export Guidance
      </h2>
      <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
        The safest path is capsule backup first, portable export second, DGX sync only when intentionally enabled.
        Exports are readable artifacts; they are not a replacement for the capsule backup.
      </p>
      <div className="mt-3 grid gap-3 @xl:grid-cols-2">
        {TILES.map(({ icon: Icon, title, text }) => (
          <div
            key={title}
            className="rounded-lg border border-slate-200 bg-slate-50 p-3 dark:border-slate-800 dark:bg-slate-950/60"
          >
            <div className="flex items-center gap-2">
              <Icon aria-hidden="true" className="h-4 w-4 shrink-0 text-blue-600 dark:text-blue-400" />
              <h3 className="text-sm font-semibold text-slate-900 dark:text-slate-100">{title}</h3>
            </div>
            <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">{text}</p>
          </div>
        ))}
      </div>
      <p
        role="note"
        className="mt-3 flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
      >
        <AlertTriangle aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
        <span>
          Do not commit capsules, exports with personal data, provider keys, or raw account exports. Share only
          sanitized demo capsules or redacted portable bundles.
        </span>
      </p>
    </section>
  );
}
