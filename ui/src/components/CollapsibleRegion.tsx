import { useId, useState, type ReactNode } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";
import { readLocalFlag, writeLocalFlag } from "../lib/storage";

export interface CollapsibleRegionProps {
  storageKey: string;
  title: string;
  summary?: ReactNode;
  children?: ReactNode;
  defaultCollapsed?: boolean;
  embedded?: boolean;
}

export default function CollapsibleRegion({
  storageKey,
  title,
  summary,
  children,
  defaultCollapsed = false,
  embedded = false,
}: CollapsibleRegionProps) {
  const regionId = useId();
  // Nothing is written until the user toggles, so an untouched region keeps following its page's default.
  const [collapsed, setCollapsed] = useState(() => readLocalFlag(storageKey, defaultCollapsed));

  const toggle = () => {
    const next = !collapsed;
    writeLocalFlag(storageKey, next);
    setCollapsed(next);
  };

  if (collapsed) {
    return (
      <div
        className={
          embedded
            ? "flex flex-wrap items-center justify-between gap-2 border-b border-slate-200 py-2 dark:border-slate-700"
            : "flex flex-wrap items-center justify-between gap-2 rounded-lg border border-slate-200 bg-slate-50 px-3 py-2 dark:border-slate-700 dark:bg-slate-900"
        }
      >
        <div className="flex min-w-0 flex-wrap items-baseline gap-2">
          <span className="text-sm font-semibold text-slate-800 dark:text-slate-100">{title}</span>
          {summary ? <span className="text-xs text-slate-500 dark:text-slate-400">{summary}</span> : null}
        </div>
        <button
          type="button"
          aria-expanded={false}
          aria-controls={regionId}
          onClick={toggle}
          className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs font-medium text-blue-700 hover:bg-blue-50 dark:text-blue-300 dark:hover:bg-blue-950/50"
        >
          Expand
          <ChevronDown aria-hidden="true" className="h-3.5 w-3.5" />
        </button>
      </div>
    );
  }

  return (
    <div>
      <div className={`flex justify-end ${embedded ? "px-1 py-1" : ""}`}>
        <button
          type="button"
          aria-expanded={true}
          aria-controls={regionId}
          onClick={toggle}
          className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs font-medium text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
        >
          {`Collapse ${title.toLowerCase()}`}
          <ChevronUp aria-hidden="true" className="h-3.5 w-3.5" />
        </button>
      </div>
      <div id={regionId} className="overflow-x-auto">
        {children}
      </div>
    </div>
  );
}
