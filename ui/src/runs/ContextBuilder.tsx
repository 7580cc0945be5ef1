// The Lab's Context view: which projects and threads the Lab's retrieval may draw from.
import { ChevronDown, ChevronRight, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import Button from "../components/Button";
import { listThreads } from "../work/workCommands";
import { useWorkStore } from "../work/workStore";
import type { Project, Thread } from "../types/workTypes";
import { resetContext, setAllThreads, toggleProject, toggleThread, useContextStore } from "./contextStore";

export interface ScopedThread extends Thread {
  project_id: number;
}

export interface ThreadFilters {
  search: string;
  onlyInScope: boolean;
  fromDate: string;
  toDate: string;
}

const NO_FILTERS: ThreadFilters = { search: "", onlyInScope: false, fromDate: "", toDate: "" };

/** Threads created within the dates (local time, whole days), in scope if asked, matching the search text. */
export function visibleThreads(threads: readonly ScopedThread[], projects: readonly Project[], filters: ThreadFilters, inScope: ReadonlySet<number>): ScopedThread[] {
  const start = filters.fromDate !== "" ? new Date(`${filters.fromDate}T00:00:00`).getTime() : null;
  const end = filters.toDate !== "" ? new Date(`${filters.toDate}T23:59:59.999`).getTime() : null;
  const needle = filters.search.trim().toLowerCase();
  const projectName = (id: number) => projects.find((project) => project.id === id)?.name ?? "";
  return threads
    .filter((thread) => {
      const created = new Date(thread.created_at).getTime();
      if (start != null && !(created >= start)) return false;
      if (end != null && !(created <= end)) return false;
      if (filters.onlyInScope && !inScope.has(thread.id)) return false;
      if (needle !== "") {
        return thread.title.toLowerCase().includes(needle) || projectName(thread.project_id).toLowerCase().includes(needle);
      }
      return true;
    })
    .sort((a, b) => a.project_id - b.project_id || a.title.localeCompare(b.title));
}

function shortDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  const day = date.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
  const time = date.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  return `${day} ${time}`;
}

const sectionClass = "rounded-lg border border-slate-200 bg-white p-3 dark:border-slate-800 dark:bg-slate-900";
const inputClass =
  "rounded-md border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

export default function ContextBuilder() {
  const { projects } = useWorkStore();
  const context = useContextStore();
  const { selectedProjects, manuallySelectedThreads, allThreadsInScope } = context.contextSelection;
  const [loaded, setLoaded] = useState<{ forProjects: readonly Project[]; threads: ScopedThread[] } | null>(null);
  const [filters, setFilters] = useState<ThreadFilters>(NO_FILTERS);
  const [projectsOpen, setProjectsOpen] = useState(false);
  const [threadsOpen, setThreadsOpen] = useState(true);

  useEffect(() => {
    let live = true;
    if (projects.length === 0) {
      setAllThreads([]);
      return;
    }
    Promise.all(projects.map((project) => listThreads(project.id).then((list) => list.map((thread) => ({ ...thread, project_id: project.id })))))
      .then((lists) => {
        if (!live) return;
        const all = lists.flat();
        setLoaded({ forProjects: projects, threads: all });
        setAllThreads(all);
      })
      .catch(() => {
        if (!live) return;
        setLoaded({ forProjects: projects, threads: [] });
        setAllThreads([]);
      });
    return () => {
      live = false;
    };
  }, [projects]);

  const threads = useMemo(() => (projects.length === 0 || loaded == null ? [] : loaded.threads), [projects, loaded]);
  const loading = projects.length > 0 && loaded?.forProjects !== projects;
  const inScope = useMemo(() => new Set(allThreadsInScope), [allThreadsInScope]);
  const selectedProjectSet = useMemo(() => new Set(selectedProjects), [selectedProjects]);
  const shown = useMemo(() => visibleThreads(threads, projects, filters, inScope), [threads, projects, filters, inScope]);
  const hasSelection = selectedProjects.length > 0 || manuallySelectedThreads.length > 0;
  const anyFilter = filters.search !== "" || filters.onlyInScope || filters.fromDate !== "" || filters.toDate !== "";
  const projectChips = projects.filter((project) => selectedProjectSet.has(project.id));
  const threadChips = threads.filter((thread) => manuallySelectedThreads.includes(thread.id));

  const clear = () => {
    resetContext();
    setFilters(NO_FILTERS);
  };

  return (
    <div className="flex flex-col gap-3" data-testid="context-builder">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold">Context Builder</h2>
        <Button variant="secondary" onClick={clear} disabled={!hasSelection && !anyFilter}>
          Clear
        </Button>
      </div>

      {hasSelection && allThreadsInScope.length > 0 ? (
        <section className={sectionClass} aria-label="Context Overview">
          <h3 className="mb-2 text-sm font-medium">Context Overview</h3>
          <dl className="flex flex-wrap gap-4 text-sm">
            <div>
              <dt className="text-slate-500 dark:text-slate-400">Projects</dt>
              <dd>{selectedProjects.length}</dd>
            </div>
            {manuallySelectedThreads.length > 0 ? (
              <div>
                <dt className="text-slate-500 dark:text-slate-400">Manual Threads</dt>
                <dd>{manuallySelectedThreads.length}</dd>
              </div>
            ) : null}
            <div>
              <dt className="text-slate-500 dark:text-slate-400">Total Threads</dt>
              <dd>{allThreadsInScope.length}</dd>
            </div>
          </dl>
        </section>
      ) : null}

      <section className={sectionClass}>
        <button
          type="button"
          className="flex w-full items-center gap-1 text-sm font-medium"
          title={projectsOpen ? "Collapse projects" : "Expand projects"}
          onClick={() => setProjectsOpen((open) => !open)}
        >
          {projectsOpen ? <ChevronDown className="h-4 w-4" aria-hidden="true" /> : <ChevronRight className="h-4 w-4" aria-hidden="true" />}
          Projects
        </button>
        {projectsOpen ? (
          <div className="mt-2 flex flex-col gap-1">
            {projects.length === 0 ? <p className="text-sm text-slate-500 dark:text-slate-400">No projects available</p> : null}
            {projects.map((project) => (
              <label key={project.id} className="flex items-center gap-2 text-sm">
                <input type="checkbox" checked={selectedProjectSet.has(project.id)} onChange={() => toggleProject(project.id)} />
                {project.name}
              </label>
            ))}
          </div>
        ) : null}
      </section>

      <section className={sectionClass}>
        <button
          type="button"
          className="flex w-full items-center gap-1 text-sm font-medium"
          title={threadsOpen ? "Collapse threads" : "Expand threads"}
          onClick={() => setThreadsOpen((open) => !open)}
        >
          {threadsOpen ? <ChevronDown className="h-4 w-4" aria-hidden="true" /> : <ChevronRight className="h-4 w-4" aria-hidden="true" />}
          Threads
        </button>
        {threadsOpen ? (
          <div className="mt-2 flex flex-col gap-2">
            <div className="flex flex-wrap items-center gap-2">
              <input
                className={inputClass}
                type="search"
                placeholder="Search threads..."
                aria-label="Search threads..."
                value={filters.search}
                onChange={(event) => setFilters({ ...filters, search: event.target.value })}
              />
              <input className={inputClass} type="date" aria-label="From date" value={filters.fromDate} onChange={(event) => setFilters({ ...filters, fromDate: event.target.value })} />
              <input className={inputClass} type="date" aria-label="To date" value={filters.toDate} onChange={(event) => setFilters({ ...filters, toDate: event.target.value })} />
              <label className="flex items-center gap-1 text-sm">
                <input type="checkbox" checked={filters.onlyInScope} onChange={(event) => setFilters({ ...filters, onlyInScope: event.target.checked })} />
                Show only threads in scope
              </label>
            </div>
            {loading ? <p className="text-sm text-slate-500 dark:text-slate-400">Loading threads...</p> : null}
            {!loading && shown.length === 0 ? (
              <p className="text-sm text-slate-500 dark:text-slate-400">{anyFilter ? "No threads match your filters" : "No threads available"}</p>
            ) : null}
            <ul className="flex flex-col gap-1">
              {shown.map((thread) => {
                const manual = manuallySelectedThreads.includes(thread.id);
                const viaProject = selectedProjectSet.has(thread.project_id) && !manual;
                const projectName = projects.find((project) => project.id === thread.project_id)?.name ?? "Unknown Project";
                return (
                  <li key={thread.id} className="flex items-start gap-2 text-sm">
                    <input
                      type="checkbox"
                      aria-label={thread.title}
                      checked={manual}
                      disabled={viaProject}
                      onChange={() => toggleThread(thread.id)}
                    />
                    <div className="min-w-0">
                      <div className="truncate">{thread.title}</div>
                      <div className="text-xs text-slate-500 dark:text-slate-400">
                        {projectName} • {shortDate(thread.created_at)}
                      </div>
                      {viaProject ? <div className="text-xs text-blue-700 dark:text-blue-300">Already in scope via project</div> : null}
                    </div>
                  </li>
                );
              })}
            </ul>
          </div>
        ) : null}
      </section>

      {hasSelection ? (
        <section className={sectionClass}>
          <h3 className="mb-2 text-sm font-medium">Active Filters ({projectChips.length + threadChips.length})</h3>
          {projectChips.length > 0 ? (
            <div className="mb-1 flex flex-wrap items-center gap-1 text-xs">
              <span className="text-slate-500 dark:text-slate-400">Projects</span>
              {projectChips.map((project) => (
                <Chip key={project.id} name={project.name} onRemove={() => toggleProject(project.id)} />
              ))}
            </div>
          ) : null}
          {threadChips.length > 0 ? (
            <div className="flex flex-wrap items-center gap-1 text-xs">
              <span className="text-slate-500 dark:text-slate-400">Threads</span>
              {threadChips.map((thread) => (
                <Chip key={thread.id} name={thread.title} onRemove={() => toggleThread(thread.id)} />
              ))}
            </div>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}

function Chip({ name, onRemove }: { name: string; onRemove: () => void }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-full bg-slate-100 px-2 py-0.5 dark:bg-slate-800">
      {name}
      <button type="button" title={`Remove ${name}`} aria-label={`Remove ${name}`} onClick={onRemove}>
        <X className="h-3 w-3" aria-hidden="true" />
      </button>
    </span>
  );
}
