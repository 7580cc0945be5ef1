import type { ReactNode } from "react";

/** A bordered panel around one group of content. */
export default function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={`rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900 ${className}`.trim()}
    >
      {children}
    </div>
  );
}
