import type { ReactNode } from "react";
import type { ChipTone } from "./proposalInbox";

const TONE_CLASSES: Record<ChipTone, string> = {
  amber: "bg-amber-100 text-amber-900 dark:bg-amber-950/60 dark:text-amber-200",
  green: "bg-green-100 text-green-900 dark:bg-green-950/60 dark:text-green-200",
  blue: "bg-blue-100 text-blue-900 dark:bg-blue-950/60 dark:text-blue-200",
  red: "bg-red-100 text-red-900 dark:bg-red-950/60 dark:text-red-200",
  grey: "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-200",
};

/** A small rounded label in one of the memory pages' role colours. */
export default function ToneChip({ tone = "grey", children }: { tone?: ChipTone; children: ReactNode }) {
  return (
    <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ${TONE_CLASSES[tone]}`}>
      {children}
    </span>
  );
}
