// The knowledge commands and the Search hand-off as the Lab uses them.
import { invokeCommand } from "../app/invokeCommand";
import { takeSessionOneShot } from "../app/storage";
import type { RetrievalHit, RetrievalRequest, RetrievalResult } from "./contextPack";
import type { IndexStatusView } from "./ChatPanel";
import type { EvidenceSetRow } from "./LabNavigation";

export const HANDOFF_KEY = "quillmark:workspace-context-handoff";

export interface WorkspaceHandoff {
  query: string | null;
  hits: RetrievalHit[];
  created_at_iso: string;
}

export function retrieve(request: RetrievalRequest): Promise<RetrievalResult> {
  return invokeCommand<RetrievalResult>("retrieve", { request });
}

export function getIndexStatus(): Promise<IndexStatusView> {
  return invokeCommand<IndexStatusView>("get_index_status");
}

export function rebuildIndex(): Promise<unknown> {
  return invokeCommand("rebuild_fulltext_index");
}

export function listEvidenceSets(): Promise<EvidenceSetRow[]> {
  return invokeCommand<EvidenceSetRow[]>("list_curations");
}

function isHandoff(value: unknown): value is WorkspaceHandoff {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (entry.query === null || typeof entry.query === "string") && Array.isArray(entry.hits) && typeof entry.created_at_iso === "string";
}

/** The Search page's hand-off, read once and removed. */
export function takeHandoff(): WorkspaceHandoff | null {
  return takeSessionOneShot(HANDOFF_KEY, 1, isHandoff);
}
