// Memory fragments: saved excerpts with their projects and threads, filtered by tag in the backend and narrowed
// by a search in the page; a card opens its source conversation.
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router-dom";
import { Bookmark, X } from "lucide-react";
import Button from "../components/Button";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import PageHeader from "../components/PageHeader";
import SearchInput from "../components/SearchInput";
import StatusBanner from "../components/StatusBanner";
import { listFragments } from "../lib/knowledgeCommands";
import { fragmentTagChips, localDate, projectRouteBase } from "../lib/knowledgeLabels";
import type { MemoryFragment } from "../types/knowledgeTypes";
import { useStoredProjects } from "./projectList";

export function fragmentMatches(fragment: MemoryFragment, search: string): boolean {
  const needle = search.toLowerCase();
  return [fragment.title, fragment.note, fragment.tags, fragment.project_name, fragment.thread_title].some(
    (field) => field != null && field.toLowerCase().includes(needle),
  );
}

export default function Fragments() {
  const navigate = useNavigate();
  const projects = useStoredProjects({ reload: true });
  const [tagField, setTagField] = useState("");
  const [fragments, setFragments] = useState<MemoryFragment[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  // "No memory fragments" only once a list has answered; the tag query of the newest load, for Retry.
  const [answered, setAnswered] = useState(false);
  const [loadedQuery, setLoadedQuery] = useState<string | null>(null);
  const [search, setSearch] = useState("");

  // The first load runs with the page's own start state (loading); later ones set it themselves.
  const fetchList = useCallback(
    (tagQuery: string | null) =>
      listFragments(tagQuery == null ? { projectId: null } : { projectId: null, tagQuery }).then(
        (list) => {
          setFragments(list);
          setAnswered(true);
          setFailed(false);
          setLoading(false);
        },
        (failure: unknown) => {
          console.error("Failed to load fragments:", failure);
          setFailed(true);
          setLoading(false);
        },
      ),
    [],
  );

  const load = (tagQuery: string | null) => {
    setLoading(true);
    setLoadedQuery(tagQuery);
    void fetchList(tagQuery);
  };

  useEffect(() => {
    void fetchList(null);
  }, [fetchList]);

  const filter = () => {
    const trimmed = tagField.trim();
    load(trimmed === "" ? null : trimmed);
  };

  const clear = () => {
    setTagField("");
    load(null);
  };

  const open = (fragment: MemoryFragment) => {
    const base = projectRouteBase(projects, fragment.project_id);
    const message = fragment.message_id != null ? `?msg=${fragment.message_id}` : "";
    navigate(`${base}/${fragment.project_id}/${fragment.thread_id}${message}`);
  };

  const onCardKey = (event: KeyboardEvent<HTMLElement>, fragment: MemoryFragment) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      open(fragment);
    }
  };

  const shown = search === "" ? fragments : fragments.filter((fragment) => fragmentMatches(fragment, search));

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <PageHeader
        icon={Bookmark}
        title="Memory Fragments"
        description="Browse saved excerpts by tag and open their source conversations."
        actions={
          <>
            <div className="relative">
              <input
                type="text"
                aria-label="Search tags"
                placeholder="Search tags..."
                value={tagField}
                disabled={loading}
                onChange={(event) => setTagField(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    filter();
                  }
                }}
                className="w-48 rounded-lg border border-slate-300 bg-white py-2 pl-3 pr-8 text-sm text-slate-900 placeholder:text-slate-500 disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100 dark:placeholder:text-slate-400"
              />
              {tagField !== "" ? (
                <button
                  type="button"
                  title="Clear input"
                  aria-label="Clear tag search"
                  onClick={() => setTagField("")}
                  className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 text-slate-500 dark:text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800"
                >
                  <X aria-hidden="true" className="h-4 w-4" />
                </button>
              ) : null}
            </div>
            <Button onClick={filter} disabled={loading || tagField.trim() === ""}>
              {loading ? "Filtering..." : "Filter"}
            </Button>
            <Button variant="secondary" onClick={clear} disabled={loading}>
              Clear
            </Button>
          </>
        }
      />

      {failed ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>Failed to load fragments.</span>
            <Button variant="secondary" disabled={loading} onClick={() => load(loadedQuery)}>
              Retry
            </Button>
          </div>
        </StatusBanner>
      ) : null}

      <div className="max-w-md">
        <SearchInput
          label="Search fragments"
          placeholder="Search fragments..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          onClear={() => setSearch("")}
        />
      </div>

      {loading ? (
        <LoadingIndicator message="Loading fragments..." />
      ) : !answered ? null : shown.length === 0 ? (
        search !== "" ? (
          <EmptyState icon="🔍" title="No fragments found" description="Try a different search term" />
        ) : (
          <EmptyState icon="🧩" title="No memory fragments" description="Memory fragments will appear here as you create them" />
        )
      ) : (
        <ul className="grid gap-3 sm:grid-cols-2 xl:grid-cols-3" aria-label="Memory fragments">
          {shown.map((fragment) => (
            <li key={fragment.id}>
              <div
                role="button"
                tabIndex={0}
                onClick={() => open(fragment)}
                onKeyDown={(event) => onCardKey(event, fragment)}
                className="flex h-full cursor-pointer flex-col gap-2 rounded-xl border border-slate-200 bg-white p-3 hover:border-blue-400 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-blue-500"
              >
                <div className="flex items-start justify-between gap-2">
                  <p className="line-clamp-2 break-words text-sm font-semibold text-slate-900 dark:text-slate-100">{fragment.title}</p>
                  <span className="shrink-0 text-xs text-slate-600 dark:text-slate-400">{localDate(fragment.created_at)}</span>
                </div>
                {fragment.note ? (
                  <p className="line-clamp-3 whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-300">{fragment.note}</p>
                ) : null}
                {fragmentTagChips(fragment.tags).length > 0 ? (
                  <ul className="flex flex-wrap gap-1" aria-label="Tags">
                    {fragmentTagChips(fragment.tags).map((chip, index) => (
                      <li
                        key={`${chip}-${index}`}
                        className="rounded-full bg-blue-50 px-2 py-0.5 text-xs text-blue-800 dark:bg-blue-950 dark:text-blue-200"
                      >
                      {chip}
                    </li>
                  ))}
                </ul>
              ) : null}
              <p className="mt-auto line-clamp-2 break-words border-t border-slate-100 pt-2 text-xs text-slate-600 dark:border-slate-800 dark:text-slate-400">
                {`📁 ${fragment.project_name} • 💬 ${fragment.thread_title}`}
              </p>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
