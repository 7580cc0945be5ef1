// The conversation library's records as the backend answers them (every key present, absent values as null).

// Generated from the backend's records.
// Project: `origin` is "manual" for an editable project, else the importing provider ("chatgpt", "claude", "grok").
// Thread: `origin` is "manual" or "import"; only the messages of manual threads may be edited or deleted.
// ThreadSourceInfo: Where a copied thread came from; `source_project_id` and its name are null once that project is
// gone.
import type { Project, Thread } from "./backendRecords";
export type {
  Message,
  Project,
  ProjectWorkspaceOverview,
  Session,
  Thread,
  ThreadReviewResult,
  ThreadSourceInfo,
} from "./backendRecords";

export const MANUAL_ORIGIN = "manual";

export function isEditableProject(project: Project): boolean {
  return project.origin === MANUAL_ORIGIN;
}

export function isManualThread(thread: Thread | undefined): boolean {
  return thread?.origin === MANUAL_ORIGIN;
}
