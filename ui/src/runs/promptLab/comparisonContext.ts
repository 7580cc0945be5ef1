// The documents a comparison shares across its routes, made the way a logged turn makes them: the saved-memory
// snapshot, the context pack, the retrieval summary and the run sources.
import { buildInjection } from "../../lib/memoryCommands";
import {
  buildContextPack,
  buildRetrievalSummary,
  buildRunSources,
  requestSavedMemory,
  savedMemorySnapshot,
  type RetrievalRequest,
  type RetrievalResult,
  type SavedMemorySnapshot,
} from "../../lib/contextPack";
import type { PreparedTurnContext } from "./comparisonLogging";

export interface ComparisonContextInput {
  role: string;
  projectId: number | null;
  threadId: number;
  memoryQuery: string;
  retrievalRequest: RetrievalRequest | null;
  retrievalResult: RetrievalResult | null;
  limits: { maxSavedMemories: number; maxSavedMemoryChars: number; maxRetrievedFragments: number; maxCharsPerRetrievedFragment: number };
}

export async function prepareComparisonContext(input: ComparisonContextInput): Promise<PreparedTurnContext> {
  let snapshot: SavedMemorySnapshot | null = null;
  if (input.role === "user") {
    try {
      const injection = await buildInjection({
        project_id: input.projectId,
        thread_id: input.threadId,
        query: input.memoryQuery,
        max_items: input.limits.maxSavedMemories,
        max_chars: input.limits.maxSavedMemoryChars,
        include_cross_thread_memories: true,
      });
      snapshot = savedMemorySnapshot(injection, input.memoryQuery);
    } catch {
      // As in a chat turn, the comparison goes on without saved memory.
    }
  }
  const hits = input.retrievalResult?.hits ?? [];
  const contextPack =
    hits.length > 0 || (snapshot?.selected_count ?? 0) > 0
      ? buildContextPack(hits, {
          maxHits: input.limits.maxRetrievedFragments,
          maxCharsPerHit: input.limits.maxCharsPerRetrievedFragment,
          query: input.retrievalRequest?.query ?? null,
          mode: input.retrievalResult?.used_mode ?? null,
          scope: input.retrievalRequest?.scope ?? null,
          savedMemory: snapshot,
        })
      : null;
  const retrievalJson = input.retrievalResult
    ? buildRetrievalSummary({ request: input.retrievalRequest, result: input.retrievalResult, snapshot })
    : null;
  return {
    snapshot,
    requestSavedMemory: requestSavedMemory(snapshot),
    contextPack,
    retrievalJson,
    sources: hits.length > 0 ? buildRunSources(hits) : [],
  };
}
