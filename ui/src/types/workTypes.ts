// The conversation library's records as the backend answers them (every key present, absent values as null).

/** `origin` is "manual" for an editable project, else the importing provider ("chatgpt", "claude", "grok"). */
export interface Project {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
  origin: string;
  message_count: number;
}

/** `origin` is "manual" or "import"; only the messages of manual threads may be edited or deleted. */
export interface Thread {
  id: number;
  title: string;
  created_at: string;
  origin: string | null;
  message_count: number;
}

export interface Message {
  id: number;
  role: string;
  content: string;
  created_at: string;
}

export interface Session {
  id: number;
  thread_id: number;
  started_at: string;
  title: string | null;
  kind: string | null;
}

export interface ProjectWorkspaceOverview {
  project_id: number;
  thread_count: number;
  copied_thread_count: number;
  message_count: number;
  project_note_count: number;
  thread_note_count: number;
  active_memory_count: number;
  pending_memory_proposal_count: number;
}

/** Where a copied thread came from; `source_project_id` and its name are null once that project is gone. */
export interface ThreadSourceInfo {
  project_id: number;
  thread_id: number;
  source_project_id: number | null;
  source_project_name: string | null;
  source_thread_id: number;
  source_thread_title: string;
  source_provider: string | null;
  copied_at: string;
}

export interface ThreadReviewResult {
  created_count: number;
  skipped_count: number;
  proposal_ids: number[];
}

export const MANUAL_ORIGIN = "manual";

export function isEditableProject(project: Project): boolean {
  return project.origin === MANUAL_ORIGIN;
}

export function isManualThread(thread: Thread | undefined): boolean {
  return thread?.origin === MANUAL_ORIGIN;
}
