// Every annotation of the capsule behind a filter bar; a row opens the place its target lives.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router-dom";
import { StickyNote } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import { listAnnotationsGlobal } from "../lib/knowledgeCommands";
import { localDateTime, projectRouteBase, targetLabel, type ProjectRef } from "../lib/knowledgeLabels";
import type { Annotation } from "../types/knowledgeTypes";
import { useStoredProjects } from "./projectList";

const KIND_CHOICES = [
  { value: "", label: "All kinds" },
  { value: "annotation", label: "annotation" },
  { value: "fragment", label: "fragment" },
];

const TARGET_CHOICES = [
  { value: "", label: "All targets" },
  { value: "project", label: "project" },
  { value: "thread", label: "thread" },
  { value: "message", label: "message" },
  { value: "curation", label: "evidence set" },
  { value: "curation_item", label: "evidence item" },
];

const FIELD_CLASSES =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400";

/** Where an annotation's row leads, or null when a needed id is missing or the type is not routable. */
export function annotationLocation(annotation: Annotation, projects: readonly ProjectRef[]): string | null {
  const { target_type: type, target_id: targetId, project_id: projectId, thread_id: threadId } = annotation;
  switch (type) {
    case "message":
      if (projectId == null || threadId == null) return null;
      return `${projectRouteBase(projects, projectId)}/${projectId}/${threadId}?msg=${targetId}`;
    case "thread":
      if (projectId == null) return null;
      return `${projectRouteBase(projects, projectId)}/${projectId}/${targetId}`;
    case "project":
      return `${projectRouteBase(projects, targetId)}/${targetId}`;
    case "curation":
      return `/curations/${targetId}`;
    case "curation_item":
      if (projectId == null || threadId == null) return null;
      return `${projectRouteBase(projects, projectId)}/${projectId}/${threadId}`;
    default:
      return null;
  }
}

function blankToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

export default function Annotations() {
  const navigate = useNavigate();
  const projects = useStoredProjects();
  const [search, setSearch] = useState("");
  const [tags, setTags] = useState("");
  const [kind, setKind] = useState("annotation");
  const [target, setTarget] = useState("");
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const filterRef = useRef({ search, tags, kind, target });
  useEffect(() => {
    filterRef.current = { search, tags, kind, target };
  });

  // The first load runs with the page's own start state (loading); later ones set it themselves.
  const fetchList = useCallback(() => {
    const current = filterRef.current;
    return listAnnotationsGlobal({
      kind: current.kind === "" ? null : current.kind,
      target_type: current.target === "" ? null : current.target,
      q: blankToNull(current.search),
      tags: blankToNull(current.tags),
      limit: 200,
      offset: 0,
    }).then(
      (list) => {
        setAnnotations(list);
        setFailed(false);
        setLoading(false);
      },
      (failure: unknown) => {
        console.error("Failed to load annotations:", failure);
        setAnnotations([]);
        setFailed(true);
        setLoading(false);
      },
    );
  }, []);

  const load = () => {
    setLoading(true);
    void fetchList();
  };

  useEffect(() => {
    void fetchList();
  }, [fetchList]);

  const open = (annotation: Annotation) => {
    const location = annotationLocation(annotation, projects);
    if (location == null) {
      console.info(`Annotation ${annotation.id} has no place to open (${annotation.target_type})`);
      return;
    }
    navigate(location);
  };

  const onRowKey = (event: KeyboardEvent<HTMLElement>, annotation: Annotation) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open(annotation);
    }
  };

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <PageHeader
        icon={StickyNote}
        title="Annotations"
        description="Browse notes attached to projects, threads, messages, and evidence sets."
      />
      <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-[minmax(0,2fr)_minmax(0,1.5fr)_max-content_max-content_auto] lg:items-end">
        <input
          type="search"
          aria-label="Search annotations"
          placeholder="Search title/note/tags…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          className={FIELD_CLASSES}
        />
        <input
          type="text"
          aria-label="Filter annotation tags"
          placeholder="tags: comma, separated"
          value={tags}
          onChange={(event) => setTags(event.target.value)}
          className={FIELD_CLASSES}
        />
        <select aria-label="Filter by annotation kind" value={kind} onChange={(event) => setKind(event.target.value)} className={FIELD_CLASSES}>
          {KIND_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
        <select aria-label="Filter by target type" value={target} onChange={(event) => setTarget(event.target.value)} className={FIELD_CLASSES}>
          {TARGET_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
        <Button variant="secondary" onClick={load} disabled={loading}>
          {loading ? "Loading…" : "Refresh"}
        </Button>
      </div>

      {failed ? (
        <StatusBanner tone="error" className="flex flex-wrap items-center justify-between gap-2">
          <span>Failed to load annotations.</span>
          <Button variant="secondary" className="px-2 py-1 text-xs" onClick={load}>
            Retry
          </Button>
        </StatusBanner>
      ) : null}

      {loading && annotations.length === 0 ? <LoadingIndicator message="Loading annotations..." /> : null}

      {/* "None found" is an answer: never under a failed load, never before the list has answered. */}
      {annotations.length === 0 && !loading && !failed ? (
        <EmptyState
          icon={StickyNote}
          title="No annotations found"
          description="Try changing the search text, tags, kind, or target filters."
        />
      ) : null}

      {annotations.length > 0 ? (
        <ul className="flex flex-col gap-2" aria-label="Annotations">
          {annotations.map((annotation) => (
            <li key={annotation.id}>
              <div
                role="button"
                tabIndex={0}
                onClick={() => open(annotation)}
                onKeyDown={(event) => onRowKey(event, annotation)}
                className="cursor-pointer rounded-xl border border-slate-200 bg-white p-3 hover:border-blue-400 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-blue-500"
              >
                <p className="break-words text-sm font-semibold text-slate-900 dark:text-slate-100">{annotation.title}</p>
                <p className="mt-0.5 text-xs text-slate-600 dark:text-slate-400">
                  {`${targetLabel(annotation.target_type)} #${annotation.target_id} • ${annotation.kind}`}
                </p>
                <p className="text-xs text-slate-600 dark:text-slate-400">{localDateTime(annotation.created_at)}</p>
                {annotation.tags ? <p className="mt-1 text-xs text-blue-800 dark:text-blue-300">{annotation.tags}</p> : null}
                {annotation.note ? (
                  <p className="mt-1 line-clamp-3 whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-300">
                    {annotation.note}
                  </p>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
