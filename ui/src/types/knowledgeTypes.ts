// The knowledge records as the backend answers them (every key present, absent values as null) and the
// requests the page sends (snake_case fields inside camelCase argument keys).

// The retrieval records are generated from the backend's own.
import type { RetrievalResponse } from "./backendRecords";

// Curation: An evidence set.
// CurationItemView: One evidence item with the message it cites and where that message lives.
// IndexStatus.pending_changes: Committed changes the index has not applied yet.
// IndexStatus.catching_up: The capsule's index worker is bringing the index in step.
// IndexStatus.rebuilding: A full build runs.
export type {
  Annotation,
  BlendWeights,
  Curation,
  CurationItemView,
  IndexStatus,
  ListAnnotationsFilter,
  MemoryFragment,
  RetrievalDebug,
  RetrievalHit,
  RetrievalRequest,
  RetrievalResponse,
  RetrievalScope,
  ScoreComponents,
  SourceAsset,
} from "./backendRecords";

export type RetrievalMode = RetrievalResponse["used_mode"];

/** "message", "thread", "project", "curation" or "curation_item"; stored rows may hold other texts. */
export type AnnotationTargetType = "message" | "thread" | "project" | "curation" | "curation_item";

export interface CreateAnnotationArgs {
  targetType: string;
  targetId: number;
  title: string;
  note?: string | null;
  tags?: string | null;
  kind?: string | null;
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

export interface AddEvidenceItemArgs {
  curationId: number;
  groupId?: number | null;
  sourceMessageId: number;
  note?: string | null;
  sortOrder?: number | null;
}

export type ExportProvider = "chatgpt" | "claude" | "grok";
