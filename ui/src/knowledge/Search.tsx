// Unified Search: messages through retrieval, and saved memory, runs, proposals and annotations through their
// own lists, shown as one list ordered by time, with the message index's health and its rebuild.
import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { Search as SearchIcon } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import PageHeader from "../components/PageHeader";
import ProgressBar from "../components/ProgressBar";
import StatusBanner from "../components/StatusBanner";
import { indexLagDetail, indexLagText } from "../lib/longWork";
import RunDetailDrawer from "../runs/runDrawer/RunDetailDrawer";
import AddToCurationModal from "../work/AddToCurationModal";
import AnnotationModal, { type AnnotationDraft } from "../work/AnnotationModal";
import { localDateTime, messageRouteBase } from "../lib/knowledgeLabels";
import type { IndexStatus, RetrievalHit } from "../types/knowledgeTypes";
import { DOMAIN_FILTERS, type DomainFilter, type SearchResultItem } from "./searchDomains";
import { workspaceHandoff } from "../lib/workspaceHandoff";
import { ImportedName } from "../components/ImportedName";
import { useUnifiedSearch } from "./useUnifiedSearch";

/** "Message index: 120/125 documents (rebuild recommended) | rebuilt <time>". */
export function indexStatusLine(status: IndexStatus): string {
  let line = `Message index: ${status.indexed_docs}/${status.db_messages} documents`;
  // A worker that is bringing the index in step is no reason to rebuild it.
  if (status.rebuilding) line += " (rebuilding)";
  else if (status.catching_up) line += " (catching up)";
  else line += status.needs_rebuild ? " (rebuild recommended)" : " (healthy)";
  if (status.last_rebuild_at) line += ` | rebuilt ${localDateTime(status.last_rebuild_at)}`;
  return line;
}

const DOMAIN_NAMES: Record<SearchResultItem["domain"], string> = {
  messages: "Messages",
  memory: "Memory",
  runs: "Runs",
  proposals: "Proposals",
  annotations: "Annotations",
};

export default function SearchView() {
  const navigate = useNavigate();
  const search = useUnifiedSearch();
  const { trimmed, filter, setFilter, projects, results, searching, rebuilding, error, indexStatus, indexLag, resultsLag } =
    search;
  const [addMessageId, setAddMessageId] = useState<number | null>(null);
  const [annotationDraft, setAnnotationDraft] = useState<AnnotationDraft | null>(null);
  // The run the run detail drawer shows; null while the drawer is closed.
  const [runDrawerId, setRunDrawerId] = useState<number | null>(null);

  const openMessage = (projectId: number, threadId: number, messageId: number) => {
    navigate(`${messageRouteBase(projects, projectId)}/${projectId}/${threadId}?msg=${messageId}`);
  };

  const openItem = (item: SearchResultItem) => {
    switch (item.domain) {
      case "messages":
        openMessage(item.raw.project_id, item.raw.thread_id, item.raw.message_id);
        return;
      case "memory":
        navigate(`/memory?itemId=${item.raw.id}`);
        return;
      case "runs":
        setRunDrawerId(item.raw.id);
        return;
      case "proposals":
        navigate(`/proposals?proposalId=${item.raw.id}`);
        return;
      case "annotations": {
        const a = item.raw;
        if (a.target_type === "message" && a.project_id != null && a.thread_id != null) {
          openMessage(a.project_id, a.thread_id, a.target_id);
        } else if (a.target_type === "thread" && a.project_id != null && a.thread_id != null) {
          navigate(`${messageRouteBase(projects, a.project_id)}/${a.project_id}/${a.thread_id}`);
        } else if (a.target_type === "project" && a.project_id != null) {
          navigate(`${messageRouteBase(projects, a.project_id)}/${a.project_id}`);
        } else if (a.target_type === "curation") {
          navigate(`/curations/${a.target_id}`);
        }
        return;
      }
    }
  };

  const openInLab = (hit: RetrievalHit) => {
    workspaceHandoff.write({
      query: trimmed === "" ? null : trimmed,
      hits: [{ ...hit, source: "message" }],
      created_at_iso: new Date().toISOString(),
    });
    navigate("/lab");
  };

  const annotate = (hit: RetrievalHit) => {
    const content = hit.content.trim();
    setAnnotationDraft({
      targetType: "message",
      targetId: hit.message_id,
      defaultTitle: content === "" ? `Message #${hit.message_id}` : content.slice(0, 80),
      kind: "annotation",
    });
  };

  const shown = filter === "all" ? results : results.filter((item) => item.domain === filter);
  const messagesSearched = filter === "all" || filter === "messages";
  const countOf = (value: DomainFilter) =>
    value === "all" ? results.length : results.filter((item) => item.domain === value).length;

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <PageHeader
        icon={SearchIcon}
        title="Unified Search"
        description={
          <>
            Search messages, saved memory, runs, proposals, and annotations from one place.
            {indexStatus ? (
              <span className="mt-1 block text-xs text-slate-600 dark:text-slate-400" data-testid="index-status">
                {indexStatusLine(indexStatus)}
              </span>
            ) : null}
            {indexLag && !rebuilding ? (
              <span className="mt-1 block text-xs text-slate-700 dark:text-slate-300" data-testid="index-lag">
                {indexLagText(indexLag)}
              </span>
            ) : null}
          </>
        }
        actions={
          <Button variant="secondary" onClick={() => void search.runRebuild()} disabled={rebuilding}>
            {rebuilding ? "Rebuilding..." : "Rebuild index"}
          </Button>
        }
      />

      <form onSubmit={(event) => void search.runSearch(event)} className="flex flex-col gap-3 sm:flex-row sm:items-end">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <label htmlFor="search-query" className="text-sm font-medium text-slate-700 dark:text-slate-200">
            Search query
          </label>
          <input
            id="search-query"
            type="search"
            value={search.query}
            placeholder="Search everything..."
            onChange={(event) => search.setQuery(event.target.value)}
            className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400"
          />
        </div>
        <div className="flex flex-col gap-1 sm:w-56">
          <label htmlFor="search-project-scope" className="text-sm font-medium text-slate-700 dark:text-slate-200">
            Search project scope
          </label>
          <select
            id="search-project-scope"
            value={search.projectScope}
            onChange={(event) => search.setProjectScope(event.target.value)}
            className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
          >
            <option value="all">{search.projectsLoading ? "Loading projects..." : "All projects"}</option>
            {projects.map((project) => (
              <option key={project.id} value={String(project.id)}>
                {project.name}
              </option>
            ))}
          </select>
        </div>
        <Button type="submit" disabled={searching || trimmed === ""}>
          {searching ? "Searching..." : "Search"}
        </Button>
      </form>

      <div className="flex flex-wrap gap-2" role="group" aria-label="Search domains">
        {DOMAIN_FILTERS.map((chip) => {
          const count = countOf(chip.value);
          return (
            <button
              key={chip.value}
              type="button"
              aria-pressed={filter === chip.value}
              onClick={() => setFilter(chip.value)}
              className={`rounded-full border px-3 py-1 text-sm font-medium ${
                filter === chip.value
                  ? "border-blue-600 bg-blue-600 text-white"
                  : "border-slate-300 text-slate-800 hover:bg-slate-100 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
              }`}
            >
              {count > 0 ? `${chip.label} ${count}` : chip.label}
            </button>
          );
        })}
      </div>

      <p role="status" aria-live="polite" className="sr-only">
        {search.announcement}
      </p>
      {rebuilding ? (
        <div className="flex flex-col gap-1 text-sm text-slate-700 dark:text-slate-200" data-testid="rebuild-progress">
          <p>{indexLag?.phase === "rebuilding" ? indexLagText(indexLag) : "Rebuilding the index..."}</p>
          <ProgressBar
            label="Index rebuild progress"
            done={indexLag?.phase === "rebuilding" ? indexLag.done : null}
            total={indexLag?.phase === "rebuilding" ? indexLag.total : null}
          />
        </div>
      ) : null}

      {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}

      {messagesSearched && resultsLag && trimmed !== "" && shown.length > 0 && !searching ? (
        <StatusBanner tone="info">{`${indexLagText(resultsLag)} Messages not indexed yet are missing from these results.`}</StatusBanner>
      ) : null}

      {shown.length === 0 && !searching && !error ? (
        trimmed !== "" && messagesSearched && resultsLag ? (
          <EmptyState
            icon={SearchIcon}
            title="The index is still catching up"
            description={`${indexLagDetail(resultsLag) ? `${indexLagDetail(resultsLag)}. ` : ""}Messages not indexed yet cannot be found: search again in a moment.`}
          />
        ) : trimmed !== "" ? (
          <EmptyState
            icon={SearchIcon}
            title="No results found"
            description="Try All, broaden the keyword, or rebuild the message index if message results look stale."
            actions={
              <Button variant="secondary" onClick={() => setFilter("all")}>
                Show All Domains
              </Button>
            }
          />
        ) : (
          <EmptyState
            icon={SearchIcon}
            title="Search your local memory system"
            description="Search messages, saved memory, runs, proposals, and annotations from one place."
          />
        )
      ) : null}

      {shown.length > 0 ? (
        <ul className="flex flex-col gap-2" aria-label="Search results">
          {shown.map((item) => (
            <SearchResultRow
              key={item.id}
              item={item}
              onOpen={openItem}
              onOpenInLab={openInLab}
              onAdd={setAddMessageId}
              onAnnotate={annotate}
            />
          ))}
        </ul>
      ) : null}

      <AddToCurationModal isOpen={addMessageId != null} messageId={addMessageId} onClose={() => setAddMessageId(null)} />
      <AnnotationModal isOpen={annotationDraft != null} draft={annotationDraft} onClose={() => setAnnotationDraft(null)} />
      <RunDetailDrawer open={runDrawerId != null} runId={runDrawerId} onClose={() => setRunDrawerId(null)} />
    </div>
  );
}

/** One result: its domain, title, time and preview, and what can be done with it. */
function SearchResultRow({
  item,
  onOpen,
  onOpenInLab,
  onAdd,
  onAnnotate,
}: {
  item: SearchResultItem;
  onOpen: (item: SearchResultItem) => void;
  onOpenInLab: (hit: RetrievalHit) => void;
  onAdd: (messageId: number) => void;
  onAnnotate: (hit: RetrievalHit) => void;
}) {
  return (
    <li className="rounded-xl border border-slate-200 bg-white p-3 dark:border-slate-800 dark:bg-slate-900">
      <button type="button" onClick={() => onOpen(item)} className="block w-full min-w-0 text-left">
        <span className="flex flex-wrap items-center gap-2">
          <span className="rounded bg-slate-100 px-1.5 py-0.5 text-xs font-medium text-slate-700 dark:bg-slate-800 dark:text-slate-200">
            {DOMAIN_NAMES[item.domain]}
          </span>
          <span className="min-w-0 break-words text-sm font-semibold text-slate-900 dark:text-slate-100">
            <ImportedName text={item.title} />
          </span>
        </span>
        <span className="mt-1 block text-xs text-slate-600 dark:text-slate-400">
          {item.subtitle}
          {item.created_at ? ` | ${localDateTime(item.created_at)}` : ""}
          {item.domain === "messages" && item.score != null ? ` | score ${item.score.toFixed(2)}` : ""}
        </span>
        <span className="mt-1 line-clamp-3 whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-300">
          {item.body !== "" ? item.body : "(no preview)"}
        </span>
      </button>
      <div className="mt-2 flex flex-wrap gap-2">
        <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => onOpen(item)}>
          Open
        </Button>
        {item.domain === "messages" ? (
          <>
            <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => onOpenInLab(item.raw)}>
              Open in Lab
            </Button>
            <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => onAdd(item.raw.message_id)}>
              Add
            </Button>
            <Button variant="secondary" className="px-2 py-1 text-xs" onClick={() => onAnnotate(item.raw)}>
              Annotate
            </Button>
          </>
        ) : null}
      </div>
    </li>
  );
}
