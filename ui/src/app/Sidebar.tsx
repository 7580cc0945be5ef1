import { useEffect } from "react";
import { Link, useLocation } from "react-router-dom";
import { PanelLeftClose, PanelLeftOpen, X } from "lucide-react";
import { NAV_GROUPS, highlightedSidebarPath, type NavigationItem } from "./navigation";
import { noteVisitedAddress, visitAddressOf } from "./visitAddresses";

export interface NavigationLinkProps {
  item: NavigationItem;
  collapsed: boolean;
  onNavigate?: () => void;
}

export function NavigationLink({ item, collapsed, onNavigate }: NavigationLinkProps) {
  const location = useLocation();
  const active = highlightedSidebarPath(location.pathname) === item.to;
  const Icon = item.icon;
  const tone = active
    ? "border-blue-300 bg-gradient-to-r from-blue-50 to-emerald-50 text-blue-700 dark:border-blue-800 dark:from-blue-950/60 dark:to-emerald-950/30 dark:text-blue-300"
    : "border-transparent text-slate-600 hover:bg-slate-100 hover:text-slate-900 dark:text-slate-300 dark:hover:bg-slate-800/70 dark:hover:text-slate-100";
  return (
    <Link
      to={visitAddressOf(item.to)}
      onClick={onNavigate}
      aria-current={active ? "page" : undefined}
      title={collapsed ? item.label : undefined}
      aria-label={collapsed ? item.label : undefined}
      className={`flex items-center gap-3 rounded-lg border px-3 py-2 ${collapsed ? "justify-center" : ""} ${tone}`}
    >
      <Icon aria-hidden="true" className="h-5 w-5 shrink-0" />
      {collapsed ? null : (
        <span className="min-w-0">
          <span className="block truncate text-sm font-medium">{item.label}</span>
          <span className="block truncate text-xs text-slate-600 dark:text-slate-400">{item.description}</span>
        </span>
      )}
    </Link>
  );
}

export interface SidebarProps {
  collapsed: boolean;
  onToggleCollapsed?: () => void;
  mobileOpen: boolean;
  onCloseMobile?: () => void;
}

/**
 * The navigation column. In the narrow-window overlay (`mobileOpen`) it is never collapsed and carries its own
 * close button instead of the collapse toggle.
 */
export function Sidebar({ collapsed, onToggleCollapsed, mobileOpen, onCloseMobile }: SidebarProps) {
  const location = useLocation();
  // Each address the page shows is noted once it is shown; the links read them when the address next changes.
  useEffect(() => noteVisitedAddress(location.pathname, location.search), [location.pathname, location.search]);
  const iconsOnly = collapsed && !mobileOpen;
  const width = mobileOpen ? "h-full w-80 max-w-[86vw]" : iconsOnly ? "h-full w-[4.75rem]" : "h-full w-72";
  return (
    <aside
      aria-label="Main navigation"
      className={`flex shrink-0 flex-col border-r border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-900 ${width}`}
    >
      <div className={`flex h-16 shrink-0 items-center gap-3 border-b border-slate-200 px-4 dark:border-slate-800 ${iconsOnly ? "justify-center px-0" : ""}`}>
        <div
          aria-hidden="true"
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br from-blue-600 to-emerald-500 text-base font-bold text-white"
        >
          Q
        </div>
        {iconsOnly ? null : (
          <div className="min-w-0 flex-1">
            <h2 className="bg-gradient-to-r from-blue-600 to-emerald-500 bg-clip-text text-lg font-bold leading-tight text-transparent">
              Quillmark
            </h2>
            <p className="truncate text-xs text-slate-500 dark:text-slate-400">Local-first durable memory</p>
          </div>
        )}
        {mobileOpen ? (
          <button
            type="button"
            aria-label="Close navigation"
            title="Close navigation"
            onClick={onCloseMobile}
            className="rounded-md p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
          >
            <X aria-hidden="true" className="h-5 w-5" />
          </button>
        ) : null}
      </div>

      <nav className="min-h-0 flex-1 space-y-4 overflow-y-auto px-3 py-4">
        {NAV_GROUPS.map((group) => (
          <div key={group.name} role="group" aria-label={`${group.name} navigation`}>
            {iconsOnly ? null : (
              <p className="mb-1 px-3 text-[0.6875rem] font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">
                {group.name}
              </p>
            )}
            <div className="space-y-1">
              {group.items.map((item) => (
                <NavigationLink key={item.to} item={item} collapsed={iconsOnly} onNavigate={onCloseMobile} />
              ))}
            </div>
          </div>
        ))}
      </nav>

      {mobileOpen ? null : (
        <div className="hidden shrink-0 border-t border-slate-200 p-3 md:block dark:border-slate-800">
          <button
            type="button"
            onClick={onToggleCollapsed}
            aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
            title={collapsed ? "Expand sidebar" : "Collapse sidebar"}
            className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100 ${collapsed ? "justify-center" : ""}`}
          >
            {collapsed ? (
              <PanelLeftOpen aria-hidden="true" className="h-5 w-5" />
            ) : (
              <>
                <PanelLeftClose aria-hidden="true" className="h-5 w-5" />
                <span>Collapse</span>
              </>
            )}
          </button>
        </div>
      )}
    </aside>
  );
}
