// Unified Search's data: the query and its filters, the projects to scope by, the index's status and lag, the
// search over every domain (its results shown only once the index status has been read with them) and the
// index rebuild.
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { failureText } from "../lib/failureText";
import { useIndexLag, type IndexLag } from "../lib/longWork";
import { listProjects } from "../work/workCommands";
import type { Project } from "../types/workTypes";
import { getIndexStatus, rebuildIndex } from "../lib/knowledgeCommands";
import type { IndexStatus } from "../types/knowledgeTypes";
import { orderByTime, searchDomain, SEARCH_DOMAINS, type DomainFilter, type SearchResultItem } from "./searchDomains";

export function useUnifiedSearch() {
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<DomainFilter>("all");
  const [results, setResults] = useState<SearchResultItem[]>([]);
  const [searching, setSearching] = useState(false);
  const [rebuilding, setRebuilding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [indexStatus, setIndexStatus] = useState<IndexStatus | null>(null);
  // The shown results came from an index that was still behind, whatever the status says now.
  const [resultsWhileBehind, setResultsWhileBehind] = useState(false);
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(true);
  const [projectScope, setProjectScope] = useState("all");
  // What a finished search found, said by screen readers; the region stays in the page so each change is heard.
  const [announcement, setAnnouncement] = useState("");

  useEffect(() => {
    let current = true;
    Promise.all([listProjects(), getIndexStatus()])
      .then(([loadedProjects, status]) => {
        if (!current) return;
        setProjects(loadedProjects);
        setIndexStatus(status);
      })
      .catch((failure: unknown) => {
        console.error("Failed to initialize search:", failure);
      })
      .finally(() => {
        if (current) setProjectsLoading(false);
      });
    return () => {
      current = false;
    };
  }, []);

  // The index follows writes on its own: while it is behind, the page says so rather than "No results".
  const rereadIndexStatus = useCallback(() => {
    getIndexStatus().then(setIndexStatus, () => undefined);
  }, []);
  const indexLag = useIndexLag(indexStatus, rereadIndexStatus);
  // A status read after the search may find the index level again: the results still lack what it had not
  // indexed when it answered.
  const resultsLag: IndexLag | null =
    indexLag ?? (resultsWhileBehind ? { phase: "catching_up", done: null, total: null } : null);
  const trimmed = query.trim();

  const runSearch = async (event?: FormEvent) => {
    event?.preventDefault();
    if (trimmed === "" || searching) return;
    setSearching(true);
    setError(null);
    const domains = filter === "all" ? SEARCH_DOMAINS : [filter];
    const projectId = projectScope === "all" ? null : Number(projectScope);
    try {
      let found: SearchResultItem[];
      let answeredBehind = false;
      const noteBehind = () => {
        answeredBehind = true;
      };
      try {
        const perDomain = await Promise.all(
          domains.map((domain) => searchDomain(domain, { query: trimmed, projectId }, noteBehind)),
        );
        found = orderByTime(perDomain.flat());
      } catch (failure) {
        setError(failureText(failure));
        return;
      }
      // The status is read before the results are shown, so an empty answer is never shown as "No results"
      // while the index is known to be behind.
      let status: IndexStatus | null = null;
      try {
        status = await getIndexStatus();
      } catch (failure) {
        setError(failureText(failure));
      }
      setResults(found);
      setResultsWhileBehind(answeredBehind);
      setAnnouncement(`${found.length} ${found.length === 1 ? "result" : "results"} for "${trimmed}"`);
      if (status) setIndexStatus(status);
    } finally {
      setSearching(false);
    }
  };

  const runRebuild = async () => {
    setRebuilding(true);
    setError(null);
    try {
      await rebuildIndex();
      setIndexStatus(await getIndexStatus());
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setRebuilding(false);
    }
  };

  return {
    query,
    setQuery,
    trimmed,
    filter,
    setFilter,
    projectScope,
    setProjectScope,
    projects,
    projectsLoading,
    results,
    searching,
    rebuilding,
    error,
    indexStatus,
    indexLag,
    resultsLag,
    announcement,
    runSearch,
    runRebuild,
  };
}
