// The Lab's retrieval: its settings, the last hits and query, the sources panel, the pending composer content
// with its "context attached" flag, the index status, and the actions that turn hits into a context pack.
import { useCallback, useState } from "react";
import { failureText } from "../../lib/failureText";
import { useIndexLag } from "../../lib/longWork";
import type { Message } from "../../types/workTypes";
import { INITIAL_RETRIEVAL_SETTINGS, type RetrievalSettings } from "../chatTarget";
import type { IndexStatusView } from "../ChatPanel";
import { buildContextPack, buildRetrievalRequest, stripContextPack, type RetrievalHit, type RetrievalRequest } from "../../lib/contextPack";
import { contextStore, retrievalScopeOf, setManuallySelectedThreads, setSelectedProjects } from "../contextStore";
import { getIndexStatus, rebuildIndex, retrieve } from "../knowledgeCalls";
import type { PackLimits } from "../labTurn";

function uniqueAscending(ids: readonly number[]): number[] {
  return [...new Set(ids)].sort((a, b) => a - b);
}

export function messageContextBlock(message: Message): string {
  return ["[MESSAGE_CONTEXT]", `message_id: ${message.id}`, `role: ${message.role}`, `created_at: ${message.created_at}`, "", message.content.trim(), "[/MESSAGE_CONTEXT]"].join("\n");
}

export function useLabRetrieval(limits: PackLimits, setError: (error: string | null) => void) {
  const [retrieval, setRetrieval] = useState<RetrievalSettings>({ ...INITIAL_RETRIEVAL_SETTINGS });
  const [lastHits, setLastHits] = useState<RetrievalHit[] | null>(null);
  const [lastQuery, setLastQuery] = useState<string | null>(null);
  const [sourcesShown, setSourcesShown] = useState(false);
  const [pendingContent, setPendingContent] = useState("");
  const [contextAttached, setContextAttached] = useState(false);
  const [indexStatus, setIndexStatus] = useState<IndexStatusView | null>(null);
  const [rebuilding, setRebuilding] = useState(false);

  const refreshIndexStatus = useCallback(async () => {
    try {
      setIndexStatus(await getIndexStatus());
    } catch {
      // The status stays as it was.
    }
  }, []);

  // How far the index is behind, from the worker's events and the last status read.
  const indexLag = useIndexLag(indexStatus, () => void refreshIndexStatus());

  /** The pack of hits with the chat limits, a query, the retrieval mode and the scope. */
  const packOf = useCallback(
    (hits: readonly RetrievalHit[], query: string | null, scope = retrievalScopeOf()) =>
      buildContextPack(hits, {
        maxHits: Math.min(retrieval.topK, limits.maxRetrievedFragments),
        maxCharsPerHit: limits.maxCharsPerRetrievedFragment,
        query,
        mode: retrieval.mode,
        scope,
      }),
    [retrieval.topK, retrieval.mode, limits.maxRetrievedFragments, limits.maxCharsPerRetrievedFragment],
  );

  /**
   * Retrieves for a message's text and shows the hits. The index status is read again afterwards unless the
   * caller reads it itself (a chat turn does, once its writes are done).
   */
  const retrieveFor = useCallback(
    async (text: string, { refreshStatus = true }: { refreshStatus?: boolean } = {}): Promise<{ hits: RetrievalHit[]; request: RetrievalRequest | null }> => {
      if (!retrieval.enabled) return { hits: [], request: null };
      const cleaned = stripContextPack(text).cleaned;
      if (cleaned === "") return { hits: [], request: null };
      const request = buildRetrievalRequest(cleaned, retrievalScopeOf(), retrieval.mode, retrieval.topK);
      try {
        const result = await retrieve(request);
        setLastHits(result.hits);
        setLastQuery(cleaned);
        if (refreshStatus) void refreshIndexStatus();
        return { hits: result.hits, request };
      } catch {
        setError("Failed to retrieve relevant context");
        return { hits: [], request };
      }
    },
    [retrieval.enabled, retrieval.mode, retrieval.topK, refreshIndexStatus, setError],
  );

  const clearPending = useCallback(() => {
    setPendingContent("");
    setContextAttached(false);
  }, []);

  const runContextQuery = useCallback(
    async (query: string): Promise<string | null> => {
      const trimmed = query.trim();
      if (trimmed === "") return null;
      const { hits } = await retrieveFor(trimmed);
      if (hits.length === 0) {
        clearPending();
        return null;
      }
      setContextAttached(true);
      return packOf(hits, trimmed);
    },
    [retrieveFor, packOf, clearPending],
  );

  /** A Search hand-off: its projects and threads join the context selection, its hits become the pending pack. */
  const takeOverHandoff = (hits: RetrievalHit[], query: string | null) => {
    const state = retrievalScopeOf();
    setSelectedProjects(uniqueAscending([...state.project_ids, ...hits.map((hit) => hit.project_id)]));
    setManuallySelectedThreads(uniqueAscending([...contextStore.getState().contextSelection.manuallySelectedThreads, ...hits.map((hit) => hit.thread_id)]));
    setLastHits(hits);
    setLastQuery(query);
    setPendingContent(packOf(hits, query, retrievalScopeOf()));
    setContextAttached(true);
    setSourcesShown(true);
  };

  const attachContextPack = () => {
    if (lastHits == null || lastHits.length === 0) {
      setError("No retrieval results to attach. Perform a search first.");
      return;
    }
    setPendingContent(packOf(lastHits, lastQuery));
    setContextAttached(true);
  };

  const insertHits = (hits: readonly RetrievalHit[]) => {
    if (hits.length === 0) return;
    setPendingContent(packOf(hits, lastQuery));
  };

  const addMessageAsContext = (message: Message) => {
    const block = messageContextBlock(message);
    setPendingContent((current) => (current !== "" ? `${current}\n\n${block}` : block));
    setContextAttached(true);
  };

  const rebuild = async () => {
    setRebuilding(true);
    try {
      await rebuildIndex();
      await refreshIndexStatus();
    } catch (failure) {
      setError(failureText(failure, { messageOnly: true }));
    } finally {
      setRebuilding(false);
    }
  };

  return {
    retrieval,
    setRetrieval,
    lastHits,
    lastQuery,
    sourcesShown,
    toggleSources: () => setSourcesShown((shown) => !shown),
    pendingContent,
    setPendingContent,
    contextAttached,
    clearPending,
    indexStatus,
    indexLag,
    rebuilding,
    refreshIndexStatus,
    rebuild,
    packOf,
    retrieveFor,
    runContextQuery,
    takeOverHandoff,
    attachContextPack,
    insertHits,
    addMessageAsContext,
  };
}

export type LabRetrieval = ReturnType<typeof useLabRetrieval>;
