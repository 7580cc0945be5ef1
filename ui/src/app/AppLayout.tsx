import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import { Menu } from "lucide-react";
import { Sidebar } from "./Sidebar";
import { currentNavigationItem } from "./navigation";
import { readLocalFlag, writeLocalFlag } from "../lib/storage";
import { ThemeToggle } from "./theme";
import { focusMainContent, MAIN_CONTENT_ID } from "../lib/mainContent";

export const SIDEBAR_COLLAPSED_KEY = "quillmark:sidebar-collapsed";

function skipToContent(event: MouseEvent<HTMLAnchorElement>) {
  // Focus the main area directly: a fragment navigation would add a history entry the router does not need.
  if (focusMainContent()) event.preventDefault();
}

// Below this width the full sidebar (18 rem) leaves the pages too little room: it shows its icons only unless
// the user opens it for the moment; the stored choice is for wide windows.
const NARROW_QUERY = "(max-width: 1279px)";

function useNarrowWindow(): boolean {
  const [query] = useState(() => (typeof window.matchMedia === "function" ? window.matchMedia(NARROW_QUERY) : null));
  const [narrow, setNarrow] = useState(() => query?.matches === true);
  useEffect(() => {
    if (query == null) return;
    const follow = () => setNarrow(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [query]);
  return narrow;
}

export default function AppLayout({ children }: { children?: ReactNode }) {
  const location = useLocation();
  const [storedCollapsed, setCollapsed] = useState(() => readLocalFlag(SIDEBAR_COLLAPSED_KEY, false));
  const narrow = useNarrowWindow();
  const [openedWhileNarrow, setOpenedWhileNarrow] = useState(false);
  const collapsed = narrow ? !openedWhileNarrow : storedCollapsed;
  const toggleCollapsed = () => (narrow ? setOpenedWhileNarrow((open) => !open) : setCollapsed((value) => !value));
  const [mobileOpen, setMobileOpen] = useState(false);
  const current = currentNavigationItem(location.pathname);

  useEffect(() => {
    writeLocalFlag(SIDEBAR_COLLAPSED_KEY, storedCollapsed);
  }, [storedCollapsed]);

  // The mobile menu closes on every navigation, already in the render that shows the new page.
  const [shownPath, setShownPath] = useState(location.pathname);
  if (shownPath !== location.pathname) {
    setShownPath(location.pathname);
    setMobileOpen(false);
  }

  const closeMobile = () => setMobileOpen(false);

  return (
    <div className="flex h-full w-full bg-slate-50 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <a
        href={`#${MAIN_CONTENT_ID}`}
        onClick={skipToContent}
        className="sr-only focus:not-sr-only focus:fixed focus:left-3 focus:top-3 focus:z-[100] focus:rounded-lg focus:bg-blue-600 focus:px-4 focus:py-2 focus:text-sm focus:font-medium focus:text-white"
      >
        Skip to content
      </a>

      <div className="hidden h-full md:flex">
        <Sidebar collapsed={collapsed} onToggleCollapsed={toggleCollapsed} mobileOpen={false} />
      </div>

      {mobileOpen ? (
        <div className="fixed inset-0 z-40 flex md:hidden">
          <button
            type="button"
            aria-label="Close navigation overlay"
            onClick={closeMobile}
            className="absolute inset-0 h-full w-full cursor-default bg-black/45"
          />
          <div className="relative h-full">
            <Sidebar collapsed={false} mobileOpen onCloseMobile={closeMobile} />
          </div>
        </div>
      ) : null}

      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex h-16 shrink-0 items-center gap-3 border-b border-slate-200 bg-white px-4 dark:border-slate-800 dark:bg-slate-900">
          <button
            type="button"
            aria-label="Open navigation"
            title="Open navigation"
            onClick={() => setMobileOpen(true)}
            className="rounded-md p-2 text-slate-600 hover:bg-slate-100 md:hidden dark:text-slate-300 dark:hover:bg-slate-800"
          >
            <Menu aria-hidden="true" className="h-5 w-5" />
          </button>
          <div className="min-w-0 flex-1">
            <p className="truncate text-base font-semibold leading-tight">{current.label}</p>
            <p className="truncate text-xs text-slate-500 dark:text-slate-400">{`${current.domain} · ${current.description}`}</p>
          </div>
          <span className="hidden items-center gap-2 rounded-full border border-emerald-200 bg-emerald-50 px-3 py-1 text-xs font-medium text-emerald-700 sm:inline-flex dark:border-emerald-900 dark:bg-emerald-950/40 dark:text-emerald-300">
            <span aria-hidden="true" className="h-2 w-2 rounded-full bg-emerald-500" />
            System Active
          </span>
          <ThemeToggle />
        </header>
        <main id={MAIN_CONTENT_ID} tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto focus:outline-none">
          {children}
        </main>
      </div>
    </div>
  );
}
