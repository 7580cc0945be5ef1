// The annotations strip of the thread workspace and of an evidence set: every annotation concerning the target,
// in columns by target type, with delete and go-to actions.
import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronLeft, ChevronRight, ChevronUp, RefreshCw } from "lucide-react";
import { deleteAnnotation, listAnnotationsForTarget, listAnnotationsGlobal } from "../lib/knowledgeCommands";
import { annotationTagChips, localDateTime, parseStoredTime, targetLabel } from "../lib/knowledgeLabels";
import type { Annotation, CurationItemView } from "../types/knowledgeTypes";
import ConfirmDialog from "../components/ConfirmDialog";

export interface AnnotationsPanelProps {
  targetType: "thread" | "curation";
  targetId: number | null | undefined;
  projectId?: number | null;
  onAdd: (targetType: string, targetId: number, defaultTitle: string) => void;
  onNavigateToMessage?: (id: number) => void;
  curationItems?: readonly CurationItemView[];
}

type ListKey = "project" | "thread" | "message" | "curation" | "curationItem";
type Lists = Record<ListKey, Annotation[]>;

const EMPTY_LISTS: Lists = { project: [], thread: [], message: [], curation: [], curationItem: [] };
const SUMMARY_ORDER: ReadonlyArray<[ListKey, string]> = [
  ["project", " project"],
  ["thread", " thread"],
  ["message", " message"],
  ["curation", " evidence set"],
  ["curationItem", " evidence item"],
];

function newestFirst(list: Annotation[]): Annotation[] {
  const time = (a: Annotation) => parseStoredTime(a.created_at)?.getTime() ?? Number.NEGATIVE_INFINITY;
  return [...list].sort((a, b) => time(b) - time(a));
}

/** "2 thread, 1 evidence item": the non-empty lists in their fixed order. */
export function annotationSummary(lists: Lists): string {
  return SUMMARY_ORDER.filter(([key]) => lists[key].length > 0)
    .map(([key, noun]) => `${lists[key].length}${noun}`)
    .join(", ");
}

async function loadLists(props: AnnotationsPanelProps, targetId: number): Promise<Lists> {
  if (props.targetType === "curation") {
    const itemIds = new Set((props.curationItems ?? []).map((item) => item.id));
    const [own, items] = await Promise.all([
      listAnnotationsForTarget("curation", targetId),
      itemIds.size > 0
        ? listAnnotationsGlobal({ target_type: "curation_item", limit: 500, offset: 0 })
        : Promise.resolve([] as Annotation[]),
    ]);
    return { ...EMPTY_LISTS, curation: own, curationItem: items.filter((a) => itemIds.has(a.target_id)) };
  }
  const [thread, message] = await Promise.all([
    listAnnotationsForTarget("thread", targetId),
    listAnnotationsGlobal({ thread_id: targetId, target_type: "message", limit: 200, offset: 0 }),
  ]);
  const projectId = props.projectId;
  if (projectId == null) return { ...EMPTY_LISTS, thread, message };
  const [project, curation, curationItem] = await Promise.all([
    listAnnotationsForTarget("project", projectId),
    listAnnotationsGlobal({ project_id: projectId, target_type: "curation", limit: 200, offset: 0 }),
    listAnnotationsGlobal({ project_id: projectId, target_type: "curation_item", limit: 200, offset: 0 }),
  ]);
  return { project, thread, message, curation, curationItem };
}

interface PanelColumn {
  key: ListKey;
  label: string;
  add?: () => void;
  goTo: boolean;
}

function AnnotationCard({
  annotation,
  onGoTo,
  onDelete,
}: {
  annotation: Annotation;
  onGoTo?: () => void;
  onDelete: () => void;
}) {
  const chips = annotationTagChips(annotation.tags);
  return (
    <li className="rounded-lg border border-slate-200 bg-white p-2 text-sm dark:border-slate-700 dark:bg-slate-950">
      <div className="flex items-start justify-between gap-2">
        <p className="min-w-0 break-words font-medium text-slate-900 dark:text-slate-100">{annotation.title}</p>
        <span className="shrink-0 rounded bg-slate-100 px-1.5 py-0.5 text-[11px] text-slate-700 dark:bg-slate-800 dark:text-slate-200">
          {targetLabel(annotation.target_type)}
        </span>
      </div>
      {annotation.note ? (
        <p className="mt-1 whitespace-pre-wrap break-words text-slate-700 dark:text-slate-300">{annotation.note}</p>
      ) : null}
      {chips.length > 0 ? (
        <ul className="mt-1 flex flex-wrap gap-1" aria-label="Tags">
          {chips.map((chip, index) => (
            <li
              key={`${chip}-${index}`}
              className="rounded-full bg-blue-50 px-2 py-0.5 text-[11px] text-blue-800 dark:bg-blue-950 dark:text-blue-200"
            >
              {chip}
            </li>
          ))}
        </ul>
      ) : null}
      <p className="mt-1 text-xs text-slate-600 dark:text-slate-400">{`${localDateTime(annotation.created_at)} • ${annotation.kind}`}</p>
      <div className="mt-2 flex gap-2">
        {onGoTo ? (
          <button
            type="button"
            title="Go to message"
            onClick={onGoTo}
            className="rounded px-2 py-1 text-xs font-medium text-blue-700 hover:bg-blue-50 dark:text-blue-300 dark:hover:bg-blue-950"
          >
            Go to
          </button>
        ) : null}
        <button
          type="button"
          onClick={onDelete}
          className="rounded px-2 py-1 text-xs font-medium text-red-700 hover:bg-red-50 dark:text-red-300 dark:hover:bg-red-950"
        >
          Delete
        </button>
      </div>
    </li>
  );
}

export default function AnnotationsPanel(props: AnnotationsPanelProps) {
  const { targetType, targetId, projectId, onAdd, onNavigateToMessage, curationItems } = props;
  const [lists, setLists] = useState<Lists>(EMPTY_LISTS);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState(true);
  const [collapsedColumns, setCollapsedColumns] = useState<Partial<Record<ListKey, boolean>>>({});
  const [pendingDelete, setPendingDelete] = useState<number | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const loadToken = useRef(0);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });

  const load = useCallback(async () => {
    const current = propsRef.current;
    if (current.targetId == null) return;
    const token = ++loadToken.current;
    setLoading(true);
    setError(null);
    try {
      const loaded = await loadLists(current, current.targetId);
      if (token !== loadToken.current) return;
      setLists({
        project: newestFirst(loaded.project),
        thread: newestFirst(loaded.thread),
        message: newestFirst(loaded.message),
        curation: newestFirst(loaded.curation),
        curationItem: newestFirst(loaded.curationItem),
      });
    } catch (failure) {
      if (token !== loadToken.current) return;
      console.error("Failed to load annotations:", failure);
      setLists(EMPTY_LISTS);
      setError("Failed to load annotations.");
    } finally {
      if (token === loadToken.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (targetId == null) return;
    void load();
  }, [load, targetType, targetId, projectId, curationItems]);

  const summary = annotationSummary(lists);

  const confirmDelete = async () => {
    const id = pendingDelete;
    if (id == null) return;
    const before = lists;
    const drop = (list: Annotation[]) => list.filter((a) => a.id !== id);
    setLists({
      project: drop(before.project),
      thread: drop(before.thread),
      message: drop(before.message),
      curation: drop(before.curation),
      curationItem: drop(before.curationItem),
    });
    setDeleting(true);
    setDeleteError(null);
    try {
      await deleteAnnotation(id);
      setPendingDelete(null);
    } catch (failure) {
      console.error("Failed to delete annotation:", failure);
      setLists(before);
      setDeleteError("Failed to delete annotation.");
    } finally {
      setDeleting(false);
    }
  };

  if (collapsed) {
    return (
      <button
        type="button"
        onClick={() => setCollapsed(false)}
        aria-expanded={false}
        className="flex w-full items-center justify-between gap-2 rounded-lg border border-slate-200 bg-slate-50 px-3 py-2 text-left text-sm font-semibold text-slate-800 hover:bg-slate-100 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100 dark:hover:bg-slate-800"
      >
        <span className="flex items-center gap-2">
          Annotations
          {summary ? <SummaryBadge text={loading ? "loading…" : summary} /> : null}
        </span>
        <ChevronDown aria-hidden="true" className="h-4 w-4" />
      </button>
    );
  }

  const columns: PanelColumn[] = [];
  if (projectId != null) {
    columns.push({ key: "project", label: "Project", add: () => onAdd("project", projectId, "Project Annotation"), goTo: false });
  }
  if (targetType === "thread" && targetId != null) {
    columns.push({ key: "thread", label: "Thread", add: () => onAdd("thread", targetId, "Thread Annotation"), goTo: false });
    columns.push({ key: "message", label: "Messages", goTo: true });
  }
  if (lists.curation.length > 0) columns.push({ key: "curation", label: "Evidence Sets", goTo: false });
  if (lists.curationItem.length > 0) columns.push({ key: "curationItem", label: "Evidence Items", goTo: true });

  return (
    <section
      aria-label="Annotations"
      className="rounded-lg border border-slate-200 bg-slate-50 p-3 dark:border-slate-700 dark:bg-slate-900"
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-center gap-2 text-sm font-semibold text-slate-800 dark:text-slate-100">
          Annotations
          {summary ? <SummaryBadge text={loading ? "loading…" : summary} /> : null}
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            onClick={() => void load()}
            disabled={loading}
            className="inline-flex items-center gap-1 rounded px-2 py-1 text-xs font-medium text-slate-700 hover:bg-slate-200 disabled:opacity-50 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <RefreshCw aria-hidden="true" className="h-3.5 w-3.5" />
            Refresh
          </button>
          <button
            type="button"
            title="Collapse panel"
            aria-label="Collapse panel"
            onClick={() => setCollapsed(true)}
            className="rounded p-1 text-slate-600 hover:bg-slate-200 dark:text-slate-300 dark:hover:bg-slate-800"
          >
            <ChevronUp aria-hidden="true" className="h-4 w-4" />
          </button>
        </div>
      </div>
      {error ? (
        <p role="alert" className="mt-2 text-sm text-red-700 dark:text-red-300">
          {error}
        </p>
      ) : null}
      {columns.length > 0 ? (
        <div className="mt-3 flex gap-3 overflow-x-auto">
          {columns.map((column) => {
            const list = lists[column.key];
            if (collapsedColumns[column.key]) {
              return (
                <button
                  key={column.key}
                  type="button"
                  title={`Expand ${column.label}`}
                  onClick={() => setCollapsedColumns((state) => ({ ...state, [column.key]: false }))}
                  className="flex w-10 shrink-0 flex-col items-center gap-2 rounded-lg border border-slate-200 bg-white py-2 text-xs font-medium text-slate-700 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-200"
                >
                  <ChevronRight aria-hidden="true" className="h-3.5 w-3.5" />
                  <span className="[writing-mode:vertical-rl]">{column.label}</span>
                  <span>{list.length}</span>
                </button>
              );
            }
            return (
              <div
                key={column.key}
                role="group"
                aria-label={column.label}
                className="flex w-64 shrink-0 flex-col gap-2 rounded-lg border border-slate-200 bg-slate-100/60 p-2 dark:border-slate-700 dark:bg-slate-900"
              >
                <div className="flex items-center justify-between gap-1">
                  <span className="text-xs font-semibold uppercase tracking-wide text-slate-700 dark:text-slate-200">
                    {`${column.label} (${list.length})`}
                  </span>
                  <div className="flex items-center gap-1">
                    {column.add ? (
                      <button
                        type="button"
                        onClick={column.add}
                        disabled={loading}
                        className="rounded px-1.5 py-0.5 text-xs font-medium text-blue-700 hover:bg-blue-50 disabled:opacity-50 dark:text-blue-300 dark:hover:bg-blue-950"
                      >
                        + Add
                      </button>
                    ) : null}
                    <button
                      type="button"
                      title={`Collapse ${column.label}`}
                      aria-label={`Collapse ${column.label}`}
                      onClick={() => setCollapsedColumns((state) => ({ ...state, [column.key]: true }))}
                      className="rounded p-0.5 text-slate-600 hover:bg-slate-200 dark:text-slate-300 dark:hover:bg-slate-800"
                    >
                      <ChevronLeft aria-hidden="true" className="h-3.5 w-3.5" />
                    </button>
                  </div>
                </div>
                {list.length === 0 ? (
                  <p className="text-xs text-slate-600 dark:text-slate-400">{`No ${column.label.toLowerCase()} annotations yet`}</p>
                ) : (
                  <ul className="flex flex-col gap-2">
                    {list.map((annotation) => (
                      <AnnotationCard
                        key={annotation.id}
                        annotation={annotation}
                        onGoTo={
                          column.goTo && onNavigateToMessage ? () => onNavigateToMessage(annotation.target_id) : undefined
                        }
                        onDelete={() => {
                          setDeleteError(null);
                          setPendingDelete(annotation.id);
                        }}
                      />
                    ))}
                  </ul>
                )}
              </div>
            );
          })}
        </div>
      ) : null}
      <ConfirmDialog
        open={pendingDelete != null}
        title="Delete Annotation"
        description="Are you sure you want to delete this annotation? This action cannot be undone."
        destructive
        confirmText="Delete"
        cancelText="Cancel"
        busy={deleting}
        onConfirm={() => void confirmDelete()}
        onCancel={() => {
          setPendingDelete(null);
          setDeleteError(null);
        }}
      >
        {deleteError ? (
          <p role="alert" className="text-sm text-red-700 dark:text-red-300">
            {deleteError}
          </p>
        ) : null}
      </ConfirmDialog>
    </section>
  );
}

function SummaryBadge({ text }: { text: string }) {
  return (
    <span className="rounded-full bg-blue-100 px-2 py-0.5 text-xs font-medium text-blue-800 dark:bg-blue-950 dark:text-blue-200">
      {text}
    </span>
  );
}
