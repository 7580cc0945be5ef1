// The knowledge records as the backend answers them (every key present, absent values as null) and the
// requests the page sends (snake_case fields inside camelCase argument keys).

// The retrieval records are generated from the backend's own.
import type { RetrievalResponse } from "./backendRecords";

export type {
  BlendWeights,
  RetrievalDebug,
  RetrievalHit,
  RetrievalRequest,
  RetrievalResponse,
  RetrievalScope,
  ScoreComponents,
} from "./backendRecords";

export type RetrievalMode = RetrievalResponse["used_mode"];

export interface IndexStatus {
  exists: boolean;
  indexed_docs: number;
  db_messages: number;
  needs_rebuild: boolean;
  last_rebuild_at: string | null;
  /** Committed changes the index has not applied yet. */
  pending_changes: number;
  /** The capsule's index worker is bringing the index in step. */
  catching_up: boolean;
  /** A full build runs. */
  rebuilding: boolean;
}

/** "message", "thread", "project", "curation" or "curation_item"; stored rows may hold other texts. */
export type AnnotationTargetType = "message" | "thread" | "project" | "curation" | "curation_item";

export interface Annotation {
  id: number;
  target_type: string;
  target_id: number;
  project_id: number | null;
  thread_id: number | null;
  title: string;
  note: string | null;
  tags: string | null;
  kind: string;
  created_at: string;
  updated_at: string | null;
}

export interface ListAnnotationsFilter {
  kind?: string | null;
  target_type?: string | null;
  project_id?: number | null;
  thread_id?: number | null;
  q?: string | null;
  tags?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface CreateAnnotationArgs {
  targetType: string;
  targetId: number;
  title: string;
  note?: string | null;
  tags?: string | null;
  kind?: string | null;
}

export interface MemoryFragment {
  id: number;
  project_id: number;
  thread_id: number;
  message_id: number | null;
  title: string;
  note: string | null;
  tags: string | null;
  created_at: string;
  project_name: string;
  thread_title: string;
}

export interface CreateFragmentArgs {
  projectId: number;
  threadId: number;
  messageId?: number | null;
  title: string;
  note?: string | null;
  tags?: string | null;
}

export interface ListFragmentsArgs {
  projectId?: number | null;
  tagQuery?: string | null;
}

/** An evidence set. */
export interface Curation {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
}

/** One evidence item with the message it cites and where that message lives. */
export interface CurationItemView {
  id: number;
  curation_id: number;
  group_id: number | null;
  source_message_id: number;
  note: string | null;
  created_at: string;
  sort_order: number;
  project_id: number;
  thread_id: number;
  project_name: string;
  thread_title: string;
  message_created_at: string;
  role: string;
  content: string;
}

export interface AddEvidenceItemArgs {
  curationId: number;
  groupId?: number | null;
  sourceMessageId: number;
  note?: string | null;
  sortOrder?: number | null;
}

export interface SourceAsset {
  id: number;
  source_provider: string;
  source_export: string | null;
  source_path: string;
  file_name: string;
  mime_type: string;
  sha256: string;
  size_bytes: number;
  stored_path: string;
  linked_thread_id: number | null;
  linked_message_id: number | null;
  created_at: string;
}

export type ExportProvider = "chatgpt" | "claude" | "grok";
