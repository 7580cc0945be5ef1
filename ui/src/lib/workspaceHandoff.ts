// Carries search hits from the Search page into the Lab through the window's session storage. The entry is
// read once: taking it removes it, also when what was stored turns out unusable.
import { putSessionOneShot, takeSessionOneShot } from "./storage";
import type { RetrievalHit } from "../types/knowledgeTypes";

export const WORKSPACE_HANDOFF_KEY = "quillmark:workspace-context-handoff";
export const WORKSPACE_HANDOFF_VERSION = 1;

export interface WorkspaceHandoff {
  query: string | null;
  hits: RetrievalHit[];
  /** The browser clock as ISO 8601 UTC with milliseconds. */
  created_at_iso: string;
}

export function isWorkspaceHandoff(value: unknown): value is WorkspaceHandoff {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return (
    (entry.query === null || typeof entry.query === "string") &&
    Array.isArray(entry.hits) &&
    typeof entry.created_at_iso === "string"
  );
}

export const workspaceHandoff = {
  write(entry: WorkspaceHandoff): void {
    putSessionOneShot(WORKSPACE_HANDOFF_KEY, WORKSPACE_HANDOFF_VERSION, entry);
  },
  read(): WorkspaceHandoff | null {
    return takeSessionOneShot(WORKSPACE_HANDOFF_KEY, WORKSPACE_HANDOFF_VERSION, isWorkspaceHandoff);
  },
};
