import type { ReactNode } from "react";
import { CheckCircle2 } from "lucide-react";
import type { IconComponent } from "./iconTypes";

export interface SetupCardProps {
  icon: IconComponent;
  title: string;
  description: ReactNode;
  done: boolean;
  children?: ReactNode;
}

/** One card of the first-run view; a finished step swaps its icon for a green tick. */
export default function SetupCard({ icon: Icon, title, description, done, children }: SetupCardProps) {
  return (
    <section
      aria-label={title}
      className="flex min-w-0 flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900"
    >
      <div className="flex items-start gap-3">
        <span
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${
            done
              ? "bg-green-100 text-green-700 dark:bg-green-900/50 dark:text-green-300"
              : "bg-blue-100 text-blue-700 dark:bg-blue-900/50 dark:text-blue-300"
          }`}
        >
          {done ? <CheckCircle2 aria-hidden="true" className="h-5 w-5" /> : <Icon aria-hidden="true" className="h-5 w-5" />}
        </span>
        <div className="min-w-0">
          <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">{title}</h2>
          <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">{description}</p>
        </div>
      </div>
      {children ? <div className="flex flex-col gap-3">{children}</div> : null}
    </section>
  );
}
