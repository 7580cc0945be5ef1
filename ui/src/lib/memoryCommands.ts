// The memory commands, one function each, with the records they send and answer. Each sends exactly the
// command's arguments, passing the caller's request object untouched as `req`, and resolves with its answer or
// rejects with the backend's error text (a plain string). The writes announce themselves with the
// memory-changed window event once they have resolved; reads, exports and the memory API switch do not.
import { invokeCommand } from "./invokeCommand";
import { afterWrite, MEMORY_CHANGED_EVENT } from "./windowEvents";
import type { MemoryExportResult, MemoryHealthExport, SavedMemoryInjection } from "../types/backendRecords";

export { MEMORY_CHANGED_EVENT };

// ---- records answered by the backend ----------------------------------------------------------------------

// The injection and the export are generated from the backend's records.
export type {
  InjectionCandidate,
  InjectionTraceItem,
  MemoryConflict,
  MemoryExportResult,
  MemoryHealthExport,
  SavedMemoryInjection,
} from "../types/backendRecords";

export type ProposalStatus = "pending" | "accepted" | "rejected" | "applied";
export type TargetScope = "thread" | "project" | "global";
export type SavedMemoryType = "preference" | "rule" | "commitment" | "heuristic";
export type SavedMemoryStatus = "active" | "deprecated";

export interface MemoryProposal {
  id: number;
  proposal_type: string;
  source_run_id: number | null;
  target_scope: string;
  /** The payload as JSON text; the page parses it where it reads a member. */
  payload_json: string;
  status: string;
  created_at: string;
  reviewed_at: string | null;
}

export interface MemoryProposalAction {
  id: number;
  proposal_id: number;
  action: string;
  actor: string | null;
  notes: string | null;
  data_json: string | null;
  created_at: string;
}

export interface ProposalActorCount {
  actor: string;
  count: number;
}

export interface SavedMemoryItem {
  id: number;
  type: string;
  scope: string;
  scope_id: number | null;
  key: string;
  value: string;
  confidence: number | null;
  status: string;
  source_kind: string;
  source_id: number | null;
  tags: string | null;
  expires_at: string | null;
  pinned: boolean;
  created_at: string;
  updated_at: string;
  last_confirmed_at: string | null;
}

export interface SavedMemoryDecision {
  id: number;
  item_id: number;
  action: string;
  summary: string;
  data_json: string | null;
  created_at: string;
}

export type InjectionDecision = "selected" | "selected_truncated" | "excluded" | "suppressed";

export interface MemoryActivationStats {
  memory_id: number;
  considered_count: number;
  selected_count: number;
  excluded_count: number;
  suppressed_count: number;
  selected_chars: number;
  last_considered_at: string | null;
  helpful_count: number;
  harmful_count: number;
  irrelevant_count: number;
  unclear_count: number;
}

export type InfluenceJudgment = "helpful" | "harmful" | "irrelevant" | "unclear";

export interface MemoryInfluenceAssessment {
  id: number;
  memory_id: number | null;
  original_run_id: number;
  ablation_run_id: number;
  judgment: string;
  notes: string | null;
  created_at: string;
}

export interface LocalMemoryApiStatus {
  enabled: boolean;
  url: string | null;
  port: number | null;
}

export type ExportProfile = "portable" | "dgx";

/** Of the export's answer the pages read these fields; the others travel along unread. */
// ---- requests sent as `req` (snake_case; optional fields may be left out or sent as null) --------------------

export interface ListMemoryProposalsRequest {
  status?: string | null;
  proposal_type?: string | null;
  target_scope?: string | null;
  actor?: string | null;
  created_from?: string | null;
  created_to?: string | null;
  source_run_id?: number | null;
  limit?: number | null;
  offset?: number | null;
}

export interface CreateMemoryProposalRequest {
  proposal_type: string;
  source_run_id?: number | null;
  target_scope: string;
  payload_json: string;
}

export interface ReviewMemoryProposalRequest {
  status: string;
  actor?: string | null;
  notes?: string | null;
}

export interface ApplyMemoryProposalRequest {
  actor?: string | null;
  notes?: string | null;
}

export type RevertMemoryProposalRequest = ApplyMemoryProposalRequest;

export interface CreateSavedMemoryItemRequest {
  type: string;
  scope: string;
  scope_id?: number | null;
  key: string;
  value: string;
  confidence?: number | null;
  source_kind?: string | null;
  source_id?: number | null;
  tags?: string | null;
  expires_at?: string | null;
  pinned?: boolean | null;
}

/**
 * A partial update. For `scope_id`, `confidence`, `source_id`, `tags` and `expires_at` a key left out keeps the
 * stored value and null clears it; the other fields are kept when left out or null.
 */
export interface UpdateSavedMemoryItemRequest {
  type?: string | null;
  scope?: string | null;
  scope_id?: number | null;
  key?: string | null;
  value?: string | null;
  confidence?: number | null;
  status?: string | null;
  source_kind?: string | null;
  source_id?: number | null;
  tags?: string | null;
  expires_at?: string | null;
  pinned?: boolean | null;
}

export interface ListSavedMemoryItemsRequest {
  scope?: string | null;
  scope_id?: number | null;
  type?: string | null;
  status?: string | null;
  pinned?: boolean | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ListSavedMemoryDecisionsRequest {
  item_id: number;
  limit?: number | null;
  offset?: number | null;
}

export interface BuildSavedMemoryInjectionRequest {
  project_id?: number | null;
  thread_id?: number | null;
  query?: string | null;
  max_items?: number | null;
  max_chars?: number | null;
  include_cross_thread_memories?: boolean | null;
}

export interface CreateMemoryInfluenceAssessmentRequest {
  memory_id?: number | null;
  original_run_id: number;
  ablation_run_id: number;
  judgment: string;
  notes?: string | null;
}

export interface MemoryExportRequest {
  profile?: string | null;
  export_dir?: string | null;
}

export interface LocalMemoryApiRequest {
  enabled: boolean;
  port?: number | null;
}

// ---- proposals --------------------------------------------------------------------------------------------

/** Resolves with the new proposal's id. */
export function createProposal(req: CreateMemoryProposalRequest): Promise<number> {
  return afterWrite(MEMORY_CHANGED_EVENT, invokeCommand<number>("create_memory_proposal", { req }));
}

export function listProposals(req: ListMemoryProposalsRequest): Promise<MemoryProposal[]> {
  return invokeCommand<MemoryProposal[]>("list_memory_proposals", { req });
}

export function listProposalActors(): Promise<ProposalActorCount[]> {
  return invokeCommand<ProposalActorCount[]>("list_memory_proposal_actors");
}

export async function reviewProposal(proposalId: number, req: ReviewMemoryProposalRequest): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("review_memory_proposal", { proposalId, req }));
}

export async function applyProposal(proposalId: number, req: ApplyMemoryProposalRequest): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("apply_memory_proposal", { proposalId, req }));
}

export async function revertProposal(proposalId: number, req: RevertMemoryProposalRequest): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("revert_memory_proposal", { proposalId, req }));
}

export function listProposalActions(proposalId: number): Promise<MemoryProposalAction[]> {
  return invokeCommand<MemoryProposalAction[]>("list_memory_proposal_actions", { proposalId });
}

// ---- saved memory -----------------------------------------------------------------------------------------

/** Resolves with the new item's id. */
export function createItem(req: CreateSavedMemoryItemRequest): Promise<number> {
  return afterWrite(MEMORY_CHANGED_EVENT, invokeCommand<number>("create_saved_memory_item", { req }));
}

export function listItems(req: ListSavedMemoryItemsRequest): Promise<SavedMemoryItem[]> {
  return invokeCommand<SavedMemoryItem[]>("list_saved_memory_items", { req });
}

export function listDecisions(req: ListSavedMemoryDecisionsRequest): Promise<SavedMemoryDecision[]> {
  return invokeCommand<SavedMemoryDecision[]>("list_saved_memory_decisions", { req });
}

export async function updateItem(itemId: number, req: UpdateSavedMemoryItemRequest): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("update_saved_memory_item", { itemId, req }));
}

export async function deprecateItem(itemId: number): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("deprecate_saved_memory_item", { itemId }));
}

export async function confirmItem(itemId: number): Promise<void> {
  await afterWrite(MEMORY_CHANGED_EVENT, invokeCommand("confirm_saved_memory_item", { itemId }));
}

// ---- injection, health, explainability --------------------------------------------------------------------

export function buildInjection(req: BuildSavedMemoryInjectionRequest): Promise<SavedMemoryInjection> {
  return invokeCommand<SavedMemoryInjection>("build_saved_memory_injection", { req });
}

export function getHealth(): Promise<MemoryHealthExport> {
  return invokeCommand<MemoryHealthExport>("get_memory_health");
}

export function createInfluenceAssessment(
  req: CreateMemoryInfluenceAssessmentRequest,
): Promise<MemoryInfluenceAssessment> {
  return afterWrite(
    MEMORY_CHANGED_EVENT,
    invokeCommand<MemoryInfluenceAssessment>("create_memory_influence_assessment", { req }),
  );
}

export function getExplainabilityStats(): Promise<MemoryActivationStats[]> {
  return invokeCommand<MemoryActivationStats[]>("get_memory_explainability_stats");
}

// ---- export bundle and loopback memory API ----------------------------------------------------------------

export function exportBundle(req: MemoryExportRequest): Promise<MemoryExportResult> {
  return invokeCommand<MemoryExportResult>("export_memory_bundle", { req });
}

export function configureLocalApi(req: LocalMemoryApiRequest): Promise<LocalMemoryApiStatus> {
  return invokeCommand<LocalMemoryApiStatus>("configure_local_memory_api", { req });
}

export function getLocalApiStatus(): Promise<LocalMemoryApiStatus> {
  return invokeCommand<LocalMemoryApiStatus>("get_local_memory_api_status");
}
