import { AlertTriangle, CheckCircle2 } from "lucide-react";
import type { ControlSettings } from "../lib/appSettings";
import { getCredentialStatus, type ModelProvider } from "../lib/providers";
import type { LocalMemoryApiStatus } from "../lib/memoryCommands";
import type { CapsuleStatus } from "../capsule/capsuleTypes";
import { buildSystemChecks } from "./readinessChecks";

export interface SystemCheckPanelProps {
  status?: CapsuleStatus | null;
  enabledProviders: readonly ModelProvider[];
  controlSettings: ControlSettings;
  apiStatus?: LocalMemoryApiStatus | null;
  storedProviderKeyCount: number;
}

export default function SystemCheckPanel({
  status,
  enabledProviders,
  controlSettings,
  apiStatus,
  storedProviderKeyCount,
}: SystemCheckPanelProps) {
  // The credential status is a plain value of the provider registry, read afresh at each render.
  const items = buildSystemChecks({
    status,
    enabledProviders,
    controlSettings,
    apiStatus,
    storedProviderKeyCount,
    credentialStatus: getCredentialStatus(),
  });
  const attention = items.filter((item) => !item.ok).length;

  return (
    <section
      aria-labelledby="system-check-heading"
      className="@container rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900"
    >
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <h2 id="system-check-heading" className="text-base font-semibold text-slate-900 dark:text-slate-100">
            System Check
          </h2>
          <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
            Quick readiness pass for capsule, providers, privacy, exports, and local API.
          </p>
        </div>
        <span
          className={`shrink-0 rounded-full px-2.5 py-1 text-xs font-semibold ${
            attention === 0
              ? "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-200"
              : "bg-amber-100 text-amber-900 dark:bg-amber-900/50 dark:text-amber-200"
          }`}
        >
          {attention === 0 ? "Ready" : `${attention} item(s) need attention`}
        </span>
      </div>
      <ul className="mt-3 grid gap-2 @2xl:grid-cols-2">
        {items.map((item) => (
          <li
            key={item.label}
            className="flex gap-2 rounded-lg border border-slate-200 bg-slate-50 p-3 dark:border-slate-800 dark:bg-slate-950/60"
          >
            {item.ok ? (
              <CheckCircle2 aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0 text-green-600 dark:text-green-400" />
            ) : (
              <AlertTriangle aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0 text-amber-600 dark:text-amber-400" />
            )}
            <div className="min-w-0 text-sm">
              <p className="font-medium text-slate-900 dark:text-slate-100">{item.label}</p>
              <p className="wrap-anywhere text-slate-700 dark:text-slate-300">{item.detail}</p>
              {!item.ok && item.fix ? <p className="mt-1 text-xs text-slate-600 dark:text-slate-400">{item.fix}</p> : null}
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
