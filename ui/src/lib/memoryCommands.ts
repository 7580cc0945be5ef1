// The memory commands, one function each, with the records they send and answer. Each sends exactly the
// command's arguments, passing the caller's request object untouched as `req`, and resolves with its answer or
// rejects with the backend's error text (a plain string). The writes announce themselves with the
// memory-changed window event once they have resolved; reads, exports and the memory API switch do not.
import { invokeCommand } from "./invokeCommand";
import { afterWrite, MEMORY_CHANGED_EVENT } from "./windowEvents";
import type {
  ApplyMemoryProposalRequest,
  BuildSavedMemoryInjectionRequest,
  CreateMemoryInfluenceAssessmentRequest,
  CreateMemoryProposalRequest,
  CreateSavedMemoryItemRequest,
  ListMemoryProposalsRequest,
  ListSavedMemoryDecisionsRequest,
  ListSavedMemoryItemsRequest,
  LocalMemoryApiRequest,
  LocalMemoryApiStatus,
  MemoryActivationStats,
  MemoryExportRequest,
  MemoryExportResult,
  MemoryHealthExport,
  MemoryInfluenceAssessment,
  MemoryProposal,
  MemoryProposalAction,
  ProposalActorCount,
  RevertMemoryProposalRequest,
  ReviewMemoryProposalRequest,
  SavedMemoryDecision,
  SavedMemoryInjection,
  SavedMemoryItem,
  UpdateSavedMemoryItemRequest,
} from "../types/backendRecords";

export { MEMORY_CHANGED_EVENT };

// ---- records answered by the backend ----------------------------------------------------------------------

// The records are generated from the backend's own.
// MemoryProposal.payload_json: The payload as JSON text; the page parses it where it reads a member.
// UpdateSavedMemoryItemRequest: A partial update. For `scope_id`, `confidence`, `source_id`, `tags` and `expires_at`
// a key left out keeps the stored value and null clears it; the other fields are kept when left out or null.
export type {
  ApplyMemoryProposalRequest,
  BuildSavedMemoryInjectionRequest,
  CreateMemoryInfluenceAssessmentRequest,
  CreateMemoryProposalRequest,
  CreateSavedMemoryItemRequest,
  InjectionCandidate,
  InjectionTraceItem,
  ListMemoryProposalsRequest,
  ListSavedMemoryDecisionsRequest,
  ListSavedMemoryItemsRequest,
  LocalMemoryApiRequest,
  LocalMemoryApiStatus,
  MemoryActivationStats,
  MemoryConflict,
  MemoryExportRequest,
  MemoryExportResult,
  MemoryHealthExport,
  MemoryInfluenceAssessment,
  MemoryProposal,
  MemoryProposalAction,
  ProposalActorCount,
  RevertMemoryProposalRequest,
  ReviewMemoryProposalRequest,
  SavedMemoryDecision,
  SavedMemoryInjection,
  SavedMemoryItem,
  UpdateSavedMemoryItemRequest,
} from "../types/backendRecords";

export type ProposalStatus = "pending" | "accepted" | "rejected" | "applied";
export type TargetScope = "thread" | "project" | "global";
export type SavedMemoryType = "preference" | "rule" | "commitment" | "heuristic";
export type SavedMemoryStatus = "active" | "deprecated";

export type InjectionDecision = "selected" | "selected_truncated" | "excluded" | "suppressed";

export type InfluenceJudgment = "helpful" | "harmful" | "irrelevant" | "unclear";

export type ExportProfile = "portable" | "dgx";

/** Of the export's answer the pages read these fields; the others travel along unread. */
// ---- requests sent as `req` (snake_case; optional fields may be left out or sent as null) --------------------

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
