// The Lab's navigation panel: projects with their threads, sessions and runs; comparison groups; evidence sets.
import { ChevronLeft, FolderOpen } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import Button from "../components/Button";
import { useRovingList } from "../hooks/useRovingList";
import { useWindowedRows } from "../hooks/useWindowedRows";
import { isUntitled, threadDisplayTitle } from "../work/threadTitle";
import type { Project, Session, Thread } from "../types/workTypes";
import type { ComparisonGroup, ModelRun } from "../lib/runCommands";
import { ImportedName } from "../components/ImportedName";
import { localTime } from "./runDrawer/RunDrawerTabs";

export type LabView = "projects" | "context" | "prompts" | "timeline" | "sessions";
export type ComparisonFilter = "all" | "project" | "thread";

export interface EvidenceSetRow {
  id: number;
  name: string;
}

export interface LabNavigationProps {
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  view: LabView;
  onView: (view: "projects" | "context" | "prompts" | "timeline") => void;
  projects: readonly Project[];
  threadsByProject: ReadonlyMap<number, Thread[]>;
  expandedProjects: ReadonlySet<number>;
  expandedThreads: ReadonlySet<number>;
  expandedSessions: ReadonlySet<number>;
  selectedProjectId: number | null;
  selectedThreadId: number | null;
  selectedSessionId: number | null;
  selectedRunId: number | null;
  selectedGroupId: number | null;
  selectedEvidenceSetId: number | null;
  sessions: readonly Session[];
  runs: readonly ModelRun[];
  groups: readonly ComparisonGroup[];
  comparisonFilter: ComparisonFilter;
  evidenceSets: readonly EvidenceSetRow[];
  onToggleProject: (project: Project) => void;
  onToggleThread: (projectId: number, thread: Thread) => void;
  onToggleSession: (session: Session) => void;
  onSelectRun: (run: ModelRun) => void;
  onOpenRun: (runId: number) => void;
  onNewThread: (project: Project) => void;
  onNewSession: () => void;
  onComparisonFilter: (filter: ComparisonFilter) => void;
  onSelectGroup: (group: ComparisonGroup) => void;
  onSelectEvidenceSet: (id: number) => void;
}

const MODE_ICONS: Record<string, string> = { offline: "📴", local: "💻", online: "🌐" };

const rowClass = (selected: boolean) =>
  `flex w-full items-center gap-1 truncate rounded px-2 py-1 text-left text-sm ${selected ? "bg-blue-100 text-blue-900 dark:bg-blue-900/40 dark:text-blue-100" : "hover:bg-slate-100 dark:hover:bg-slate-800"}`;

// Each list of the panel is one tab stop (the arrow keys, Home and End move inside it). Lists nest (a project's
// threads sit inside the projects list), so a row's key names its kind: a thread and a project of the same id
// are different rows.
const rowKey = (kind: "project" | "thread" | "session" | "run" | "group" | "evidence", id: number) => `${kind}:${id}`;

export function filterGroups(groups: readonly ComparisonGroup[], filter: ComparisonFilter, projectId: number | null, threadId: number | null): ComparisonGroup[] {
  if (filter === "project") return projectId == null ? [] : groups.filter((group) => group.project_id === projectId);
  if (filter === "thread") return threadId == null ? [] : groups.filter((group) => group.thread_id === threadId);
  return [...groups];
}

interface ThreadRowProps {
  projectId: number;
  thread: Thread;
  selected: boolean;
  expanded: boolean;
  onToggle: (projectId: number, thread: Thread) => void;
  onFocusChange: (threadId: number | null) => void;
  /** Whether the row takes Tab, and the list's key handling (stable, so unchanged rows are not rendered again). */
  tabStop: boolean;
  onRowKeyDown: (key: string, event: KeyboardEvent<HTMLElement>) => void;
  onRowFocus: (key: string, event: FocusEvent<HTMLElement>) => void;
  /** In a windowed list: the row's index and its place below the list's top. */
  windowIndex?: number;
  top?: number;
  measure?: (element: HTMLElement | null) => void;
  /** The selected thread's sessions and runs. */
  children?: ReactNode;
}

// A project may hold hundreds of threads; a turn changes the runs and sessions of the selected one only, so
// the other rows keep their props and are not rendered again.
const ThreadRow = memo(function ThreadRow({
  projectId,
  thread,
  selected,
  expanded,
  onToggle,
  onFocusChange,
  tabStop,
  onRowKeyDown,
  onRowFocus,
  windowIndex,
  top,
  measure,
  children,
}: ThreadRowProps) {
  const placed = windowIndex != null;
  const key = rowKey("thread", thread.id);
  return (
    <li
      data-index={windowIndex}
      data-thread-id={thread.id}
      ref={measure}
      className={placed ? "absolute left-0 top-0 w-full" : undefined}
      style={placed ? { transform: `translateY(${top ?? 0}px)` } : undefined}
      onFocus={() => onFocusChange(thread.id)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) onFocusChange(null);
      }}
    >
      <button
        type="button"
        data-roving-key={key}
        tabIndex={tabStop ? 0 : -1}
        onKeyDown={(event) => onRowKeyDown(key, event)}
        onFocus={(event) => onRowFocus(key, event)}
        className={rowClass(selected)}
        aria-expanded={expanded}
        onClick={() => onToggle(projectId, thread)}
      >
        <span aria-hidden="true">💬</span>
        <span className={`truncate ${isUntitled(thread) ? "italic" : ""}`}>
          <ImportedName text={threadDisplayTitle(thread)} />
        </span>
      </button>
      {children}
    </li>
  );
});

interface ProjectThreadsProps {
  project: Project;
  threads: readonly Thread[];
  /** The navigation's scroll box. */
  scrollRef: RefObject<HTMLElement | null>;
  selectedThreadId: number | null;
  expandedThreads: ReadonlySet<number>;
  onToggleThread: (projectId: number, thread: Thread) => void;
  onNewThread: (project: Project) => void;
  /** The sessions and runs shown under the selected thread, when it is expanded. */
  selectedThreadTree: ReactNode;
}

// The threads of an expanded project. A long list is windowed inside the navigation's scroll box, below
// whatever the box shows above it; the selected thread (with its sessions) and the row holding focus stay in
// the page wherever the box is scrolled, and the rows in the page keep the list's order.
function ProjectThreads({ project, threads, scrollRef, selectedThreadId, expandedThreads, onToggleThread, onNewThread, selectedThreadTree }: ProjectThreadsProps) {
  const listRef = useRef<HTMLUListElement>(null);
  const headRef = useRef<HTMLLIElement>(null);
  const [focusedId, setFocusedId] = useState<number | null>(null);
  // Where the first thread row starts: within the scroll box's content, and below the list's own top.
  const [place, setPlace] = useState({ margin: 0, head: 0 });
  const keys = useMemo(() => threads.map((thread) => rowKey("thread", thread.id)), [threads]);
  const revealRef = useRef<((index: number) => void) | undefined>(undefined);
  const roving = useRovingList<string>({
    keys,
    chosenKey: selectedThreadId == null ? null : rowKey("thread", selectedThreadId),
    revealIndex: (index) => revealRef.current?.(index),
  });
  const activeIndex = roving.activeKey == null ? -1 : keys.indexOf(roving.activeKey);
  const keep = [threads.findIndex((thread) => thread.id === selectedThreadId), threads.findIndex((thread) => thread.id === focusedId), activeIndex];
  const { windowed, virtualizer } = useWindowedRows({ count: threads.length, scrollRef, estimateSize: 28, keep, scrollMargin: place.margin });
  useEffect(() => {
    revealRef.current = windowed ? (index) => virtualizer.scrollToIndex(index, { align: "auto" }) : undefined;
  });
  // The rows get stable handlers that reach the list's current ones.
  const rowPropsRef = useRef(roving.rowProps);
  useEffect(() => {
    rowPropsRef.current = roving.rowProps;
  });
  const onRowKeyDown = useCallback((key: string, event: KeyboardEvent<HTMLElement>) => rowPropsRef.current(key).onKeyDown(event), []);
  const onRowFocus = useCallback((key: string, event: FocusEvent<HTMLElement>) => rowPropsRef.current(key).onFocus(event), []);
  // The list moves when what stands above it in the box (other projects and their threads) changes size: its
  // place is read again whenever a part of the box is resized, when layout is already done for the frame.
  useLayoutEffect(() => {
    const list = listRef.current;
    const box = scrollRef.current;
    if (!windowed || list == null || box == null) return;
    const measure = () => {
      const head = headRef.current?.offsetHeight ?? 0;
      const margin = list.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop + head;
      setPlace((current) => (Math.abs(current.margin - margin) < 1 && current.head === head ? current : { margin, head }));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (const part of box.children) observer.observe(part);
    return () => observer.disconnect();
  }, [windowed, scrollRef]);
  const focusChanged = useCallback((id: number | null) => setFocusedId(id), []);
  const { setContainer } = roving;
  const setList = useCallback(
    (element: HTMLUListElement | null) => {
      listRef.current = element;
      setContainer(element);
    },
    [setContainer],
  );

  const row = (thread: Thread, windowIndex?: number, top?: number) => {
    const selected = selectedThreadId === thread.id;
    const expanded = expandedThreads.has(thread.id);
    return (
      <ThreadRow
        key={thread.id}
        projectId={project.id}
        thread={thread}
        selected={selected}
        expanded={expanded}
        onToggle={onToggleThread}
        onFocusChange={focusChanged}
        tabStop={roving.activeKey === rowKey("thread", thread.id)}
        onRowKeyDown={onRowKeyDown}
        onRowFocus={onRowFocus}
        windowIndex={windowIndex}
        top={top}
        measure={windowIndex != null ? virtualizer.measureElement : undefined}
      >
        {selected && expanded ? selectedThreadTree : null}
      </ThreadRow>
    );
  };

  return (
    <ul ref={setList} className={windowed ? "relative ml-4" : "ml-4"} style={windowed ? { height: place.head + virtualizer.getTotalSize() } : undefined}>
      <li ref={headRef}>
        <button type="button" className={rowClass(false)} title={`Create thread in ${project.name}`} onClick={() => onNewThread(project)}>
          New Thread
        </button>
      </li>
      {threads.length === 0 ? <li className="px-2 text-xs text-slate-500 dark:text-slate-400">No threads</li> : null}
      {windowed
        ? virtualizer.getVirtualItems().map((item) => row(threads[item.index], item.index, place.head + item.start - place.margin))
        : threads.map((thread) => row(thread))}
    </ul>
  );
}

interface SessionTreeProps {
  sessions: readonly Session[];
  runs: readonly ModelRun[];
  expandedSessions: ReadonlySet<number>;
  selectedSessionId: number | null;
  selectedRunId: number | null;
  onNewSession: () => void;
  onToggleSession: (session: Session) => void;
  onSelectRun: (run: ModelRun) => void;
  onOpenRun: (runId: number) => void;
}

// The selected thread's sessions, each with its runs when expanded.
function SessionTree(props: SessionTreeProps) {
  const keys = props.sessions.map((session) => rowKey("session", session.id));
  const roving = useRovingList<string>({ keys, chosenKey: props.selectedSessionId == null ? null : rowKey("session", props.selectedSessionId) });
  const { setContainer } = roving;
  return (
    <ul ref={setContainer} className="ml-4">
      <li>
        <button type="button" className={rowClass(false)} title="Start a new session on next send" onClick={props.onNewSession}>
          ➕ New Session
        </button>
      </li>
      {props.sessions.map((session) => {
        const lab = session.kind === "promptlab";
        const expanded = props.expandedSessions.has(session.id);
        return (
          <li key={session.id}>
            <button
              type="button"
              {...roving.rowProps(rowKey("session", session.id))}
              className={rowClass(props.selectedSessionId === session.id)}
              aria-expanded={expanded}
              onClick={() => props.onToggleSession(session)}
            >
              <span aria-hidden="true">{lab ? "🧪" : "📋"}</span>
              {lab ? "Lab" : "Chat"} Session {session.id}
            </button>
            {expanded ? (
              <SessionRuns
                runs={props.runs.filter((run) => run.session_id === session.id)}
                selectedRunId={props.selectedRunId}
                onSelectRun={props.onSelectRun}
                onOpenRun={props.onOpenRun}
              />
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

interface SessionRunsProps {
  runs: readonly ModelRun[];
  selectedRunId: number | null;
  onSelectRun: (run: ModelRun) => void;
  onOpenRun: (runId: number) => void;
}

function SessionRuns({ runs, selectedRunId, onSelectRun, onOpenRun }: SessionRunsProps) {
  const keys = runs.map((run) => rowKey("run", run.id));
  const roving = useRovingList<string>({ keys, chosenKey: selectedRunId == null ? null : rowKey("run", selectedRunId) });
  const { setContainer } = roving;
  return (
    <ul ref={setContainer} className="ml-4">
      {runs.map((run) => {
        const key = rowKey("run", run.id);
        return (
          <li key={run.id} className="flex items-center">
            <button type="button" {...roving.rowProps(key)} className={rowClass(selectedRunId === run.id)} onClick={() => onSelectRun(run)}>
              <span aria-hidden="true">{MODE_ICONS[run.mode] ?? "▶️"}</span>
              Run {run.id} <span className="text-xs text-slate-500 dark:text-slate-400">{run.mode}</span>
            </button>
            <button type="button" tabIndex={roving.innerTabIndex(key)} title="Open run details" aria-label="Open run details" onClick={() => onOpenRun(run.id)}>
              🔍
            </button>
          </li>
        );
      })}
    </ul>
  );
}

export default function LabNavigation(props: LabNavigationProps) {
  // The thread lists window themselves inside this box. It is kept as state, not a plain ref: a ref of the box
  // is set only after the lists' own first effects have run, which would find no box.
  const [navBox, setNavBox] = useState<HTMLElement | null>(null);
  const navRef = useMemo(() => ({ current: navBox }), [navBox]);
  const groups = filterGroups(props.groups, props.comparisonFilter, props.selectedProjectId, props.selectedThreadId);
  const chosen = (kind: Parameters<typeof rowKey>[0], id: number | null) => (id == null ? null : rowKey(kind, id));
  const projectList = useRovingList<string>({ keys: props.projects.map((project) => rowKey("project", project.id)), chosenKey: chosen("project", props.selectedProjectId) });
  const groupList = useRovingList<string>({ keys: groups.map((group) => rowKey("group", group.id)), chosenKey: chosen("group", props.selectedGroupId) });
  const evidenceList = useRovingList<string>({
    keys: props.evidenceSets.map((set) => rowKey("evidence", set.id)),
    chosenKey: chosen("evidence", props.selectedEvidenceSetId),
  });
  const { setContainer: setProjectList } = projectList;
  const { setContainer: setGroupList } = groupList;
  const { setContainer: setEvidenceList } = evidenceList;
  if (props.collapsed) {
    return (
      <div className="flex h-full flex-col items-center border-r border-slate-200 p-2 dark:border-slate-800">
        <button type="button" aria-label="Expand Lab" title="Expand Lab" onClick={() => props.onCollapsedChange(false)}>
          <FolderOpen className="h-5 w-5" aria-hidden="true" />
        </button>
      </div>
    );
  }
  const viewButtons: Array<[string, "projects" | "context" | "prompts" | "timeline"]> = [
    ["Chat", "projects"],
    ["Context", "context"],
    ["Prompts", "prompts"],
    ["Runs", "timeline"],
  ];
  const selectedThreadTree =
    props.sessions.length > 0 ? (
      <SessionTree
        sessions={props.sessions}
        runs={props.runs}
        expandedSessions={props.expandedSessions}
        selectedSessionId={props.selectedSessionId}
        selectedRunId={props.selectedRunId}
        onNewSession={props.onNewSession}
        onToggleSession={props.onToggleSession}
        onSelectRun={props.onSelectRun}
        onOpenRun={props.onOpenRun}
      />
    ) : null;
  const viewActive = (view: string) => (view === "projects" ? props.view === "projects" || props.view === "sessions" : props.view === view);
  return (
    <nav ref={setNavBox} aria-label="Lab navigation" className="flex h-full w-full shrink-0 flex-col lg:w-60 2xl:w-72 gap-3 overflow-auto border-r border-slate-200 bg-white p-3 dark:border-slate-800 dark:bg-slate-900">
      <div className="flex items-start justify-between">
        <div>
          <h2 className="text-lg font-semibold">Lab</h2>
          <p className="text-xs text-slate-500 dark:text-slate-400">Select context for lab runs</p>
        </div>
        <button type="button" aria-label="Collapse Lab" title="Collapse Lab" onClick={() => props.onCollapsedChange(true)}>
          <ChevronLeft className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
      <div className="flex flex-wrap gap-1">
        {viewButtons.map(([label, view]) => (
          <Button key={view} variant={viewActive(view) ? "primary" : "secondary"} onClick={() => props.onView(view)}>
            {label}
          </Button>
        ))}
      </div>

      <section aria-label="Projects">
        <h3 className="mb-1 text-sm font-medium">📁 Projects</h3>
        {props.projects.length === 0 ? <p className="px-2 text-sm text-slate-500 dark:text-slate-400">No projects yet</p> : null}
        <ul ref={setProjectList}>
          {props.projects.map((project) => {
            const expanded = props.expandedProjects.has(project.id);
            const threads = props.threadsByProject.get(project.id) ?? [];
            return (
              <li key={project.id}>
                <button
                  type="button"
                  {...projectList.rowProps(rowKey("project", project.id))}
                  className={rowClass(props.selectedProjectId === project.id)}
                  aria-expanded={expanded}
                  onClick={() => props.onToggleProject(project)}
                >
                  <FolderOpen className="h-4 w-4 shrink-0" aria-hidden="true" />
                  <span className="truncate">
                    <ImportedName text={project.name} />
                  </span>
                </button>
                {expanded ? (
                  <ProjectThreads
                    project={project}
                    threads={threads}
                    scrollRef={navRef}
                    selectedThreadId={props.selectedThreadId}
                    expandedThreads={props.expandedThreads}
                    onToggleThread={props.onToggleThread}
                    onNewThread={props.onNewThread}
                    selectedThreadTree={selectedThreadTree}
                  />
                ) : null}
              </li>
            );
          })}
        </ul>
      </section>

      <section aria-label="Lab Comparisons">
        <h3 className="mb-1 text-sm font-medium">⚖ Lab Comparisons</h3>
        <div className="mb-1 flex gap-1">
          {(["all", "project", "thread"] as const).map((filter) => (
            <button
              key={filter}
              type="button"
              title={`Filter comparison groups by ${filter}`}
              className={`rounded px-2 py-0.5 text-xs ${props.comparisonFilter === filter ? "bg-blue-600 text-white" : "bg-slate-100 dark:bg-slate-800"}`}
              onClick={() => props.onComparisonFilter(filter)}
            >
              {filter}
            </button>
          ))}
        </div>
        {groups.length === 0 ? <p className="px-2 text-sm text-slate-500 dark:text-slate-400">No comparison groups yet</p> : null}
        <ul ref={setGroupList}>
          {groups.map((group) => (
            <li key={group.id}>
              <button
                type="button"
                {...groupList.rowProps(rowKey("group", group.id))}
                className={rowClass(props.selectedGroupId === group.id)}
                onClick={() => props.onSelectGroup(group)}
              >
                <span className="flex min-w-0 flex-col">
                  <span>
                    Group {group.id} · {group.item_count} {group.item_count === 1 ? "run" : "runs"}
                  </span>
                  <span className="text-xs text-slate-500 dark:text-slate-400">
                    ok {group.succeeded_count} / q {group.queued_count} / f{group.failed_count}
                  </span>
                  {/* Its own line, in local time like every other time of the page, so the row does not cut it. */}
                  <time dateTime={group.created_at} className="text-xs text-slate-500 dark:text-slate-400">
                    {localTime(group.created_at)}
                  </time>
                </span>
              </button>
            </li>
          ))}
        </ul>
      </section>

      <section aria-label="Evidence Sets">
        <h3 className="mb-1 text-sm font-medium">⭐ Evidence Sets</h3>
        {props.evidenceSets.length === 0 ? <p className="px-2 text-sm text-slate-500 dark:text-slate-400">No evidence sets yet</p> : null}
        <ul ref={setEvidenceList}>
          {props.evidenceSets.map((set) => (
            <li key={set.id}>
              <button
                type="button"
                {...evidenceList.rowProps(rowKey("evidence", set.id))}
                className={rowClass(props.selectedEvidenceSetId === set.id)}
                onClick={() => props.onSelectEvidenceSet(set.id)}
              >
                📌 {set.name}
              </button>
            </li>
          ))}
        </ul>
      </section>
    </nav>
  );
}
