import type { ReactNode } from "react";
import type { IconComponent } from "./iconTypes";

export interface PageHeaderProps {
  icon?: IconComponent;
  title: ReactNode;
  description?: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  compact?: boolean;
}

export default function PageHeader({ icon: Icon, title, description, meta, actions, compact = false }: PageHeaderProps) {
  return (
    <header className="flex flex-col gap-3 sm:flex-row sm:items-start sm:justify-between">
      <div className="min-w-0">
        <div className="flex flex-wrap items-center gap-2">
          {Icon ? <Icon aria-hidden="true" className={`${compact ? "h-5 w-5" : "h-6 w-6"} shrink-0 text-blue-600 dark:text-blue-400`} /> : null}
          <h1 className={`${compact ? "text-lg" : "text-2xl"} font-semibold text-slate-900 dark:text-slate-100`}>{title}</h1>
          {meta}
        </div>
        {description ? <p className="mt-1 max-w-3xl text-sm text-slate-500 dark:text-slate-400">{description}</p> : null}
      </div>
      {actions ? <div className="flex w-full flex-wrap items-center gap-2 sm:w-auto sm:justify-end">{actions}</div> : null}
    </header>
  );
}
