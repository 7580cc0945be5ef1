import { AlertTriangle, CheckCircle2, KeyRound, Printer } from "lucide-react";
import Button from "../components/Button";
import type { SharingCheck, SharingLevel } from "./readinessChecks";

export interface PrepareForSharingPanelProps {
  checks: SharingCheck[];
  failingCount: number;
  warningCount: number;
  onClearProviderKeys: () => void;
}

// The level word is small text and needs a darker shade than its icon to be read on the tinted card.
const LEVEL_LOOK: Record<SharingLevel, { word: string; card: string; icon: string; wordTone: string }> = {
  pass: {
    word: "Pass",
    card: "border-green-200 bg-green-50 dark:border-green-900 dark:bg-green-950/30",
    icon: "text-green-600 dark:text-green-400",
    wordTone: "text-green-700 dark:text-green-400",
  },
  warn: {
    word: "Review",
    card: "border-amber-200 bg-amber-50 dark:border-amber-900 dark:bg-amber-950/30",
    icon: "text-amber-600 dark:text-amber-400",
    wordTone: "text-amber-700 dark:text-amber-400",
  },
  fail: {
    word: "Action",
    card: "border-red-200 bg-red-50 dark:border-red-900 dark:bg-red-950/30",
    icon: "text-red-600 dark:text-red-400",
    wordTone: "text-red-700 dark:text-red-400",
  },
};

export default function PrepareForSharingPanel({
  checks,
  failingCount,
  warningCount,
  onClearProviderKeys,
}: PrepareForSharingPanelProps) {
  const badge =
    failingCount === 0
      ? {
          text: `${warningCount} review item(s)`,
          className: "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-200",
        }
      : {
          text: `${failingCount} action item(s)`,
          className: "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-200",
        };

  return (
    <section
      aria-labelledby="prepare-for-sharing-heading"
      data-print-region="checklist"
      className="@container rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900"
    >
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <h2 id="prepare-for-sharing-heading" className="text-base font-semibold text-slate-900 dark:text-slate-100">
            Prepare For Sharing
          </h2>
          <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
            Stricter checks for screenshots, demo builds, repository cleanup, and binary releases.
          </p>
        </div>
        <span className={`shrink-0 rounded-full px-2.5 py-1 text-xs font-semibold ${badge.className}`}>{badge.text}</span>
      </div>
      <ul className="mt-3 grid gap-2 @2xl:grid-cols-2">
        {checks.map((check) => {
          const look = LEVEL_LOOK[check.level];
          const Icon = check.level === "pass" ? CheckCircle2 : AlertTriangle;
          return (
            <li key={check.id} className={`flex gap-2 rounded-lg border p-3 ${look.card}`}>
              <Icon aria-hidden="true" className={`mt-0.5 h-4 w-4 shrink-0 ${look.icon}`} />
              <div className="min-w-0 text-sm">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium text-slate-900 dark:text-slate-100">{check.label}</span>
                  <span className={`text-xs font-semibold ${look.wordTone}`}>{look.word}</span>
                </div>
                <p className="wrap-anywhere text-slate-700 dark:text-slate-300">{check.detail}</p>
                {check.level !== "pass" && check.action ? (
                  <p className="mt-1 text-xs text-slate-600 dark:text-slate-400">{check.action}</p>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
      <div className="mt-3 flex flex-wrap gap-2">
        <Button variant="secondary" onClick={onClearProviderKeys}>
          <KeyRound aria-hidden="true" className="h-4 w-4" />
          Clear Provider Keys
        </Button>
        <Button variant="secondary" onClick={() => window.print()}>
          <Printer aria-hidden="true" className="h-4 w-4" />
          Print Checklist
        </Button>
      </div>
    </section>
  );
}
