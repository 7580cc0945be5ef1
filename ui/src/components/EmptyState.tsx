import type { ReactNode } from "react";
import type { IconComponent } from "./iconTypes";

export interface EmptyStateProps {
  /** An icon component, or a short text such as an emoji. */
  icon?: IconComponent | string;
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  compact?: boolean;
}

export default function EmptyState({ icon: Icon, title, description, actions, compact = false }: EmptyStateProps) {
  let iconNode: ReactNode = null;
  if (typeof Icon === "string") {
    iconNode = (
      <div aria-hidden="true" className={compact ? "text-2xl" : "text-4xl"}>
        {Icon}
      </div>
    );
  } else if (Icon) {
    iconNode = (
      <div className="rounded-lg border border-slate-200 p-2 text-slate-500 dark:border-slate-700 dark:text-slate-400">
        <Icon aria-hidden="true" className={compact ? "h-4 w-4" : "h-6 w-6"} />
      </div>
    );
  }
  return (
    <div
      className={`flex h-full flex-col items-center justify-center gap-2 rounded-xl border border-dashed border-slate-300 text-center dark:border-slate-700 ${compact ? "p-4" : "p-8"}`}
    >
      {iconNode}
      {title ? <p className="text-sm font-semibold text-slate-800 dark:text-slate-100">{title}</p> : null}
      {description ? <p className="max-w-md text-sm text-slate-500 dark:text-slate-400">{description}</p> : null}
      {actions ? <div className="mt-1 flex flex-wrap items-center justify-center gap-2">{actions}</div> : null}
    </div>
  );
}
