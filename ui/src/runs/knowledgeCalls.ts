// The knowledge commands and the Search hand-off as the Lab uses them, through the knowledge module.
import { getIndexStatus as knowledgeIndexStatus, listEvidenceSets as knowledgeEvidenceSets, rebuildIndex as knowledgeRebuild, retrieve as knowledgeRetrieve } from "../lib/knowledgeCommands";
import { workspaceHandoff } from "../lib/workspaceHandoff";
import type { IndexStatusView } from "./ChatPanel";
import type { RetrievalHit, RetrievalRequest, RetrievalResult } from "../lib/contextPack";
import type { EvidenceSetRow } from "./LabNavigation";
import { reusedBetweenWrites } from "../lib/readCache";

/** A retrieval; the preview dialog's and the turn's retrieval of the same text share one answer. */
export const retrieve = reusedBetweenWrites(async (request: RetrievalRequest): Promise<RetrievalResult> => {
  return knowledgeRetrieve(request);
});

export function getIndexStatus(): Promise<IndexStatusView> {
  return knowledgeIndexStatus() as Promise<IndexStatusView>;
}

export function rebuildIndex(): Promise<unknown> {
  return knowledgeRebuild();
}

export async function listEvidenceSets(): Promise<EvidenceSetRow[]> {
  return (await knowledgeEvidenceSets()).map((set) => ({ id: set.id, name: set.name }));
}

/** The Search page's hand-off, read once and removed. */
export function takeHandoff(): { query: string | null; hits: RetrievalHit[] } | null {
  const entry = workspaceHandoff.read();
  return entry == null ? null : { query: entry.query, hits: entry.hits };
}
