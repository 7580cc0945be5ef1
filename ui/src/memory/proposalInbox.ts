// What the proposal inbox derives from the loaded proposals: the list request of its filters, payload readings,
// the eligibility of bulk operations with the reason for each skipped proposal, the texts of its notices, and
// the display of audit data. Payloads and audit data are written by importers and models: they are only ever
// read here as data and shown as text.

export const PROPOSAL_LIST_LIMIT = 200;

// Local storage of the inbox, kept across visits.
export const ONBOARDING_HINT_KEY = "proposals_onboarding_hint_dismissed_v1";
export const BULK_HINT_KEY = "proposals_bulk_hint_dismissed_v1";
export const TOP_CONTROLS_KEY = "proposals:top-controls-collapsed";
export const QUEUE_CONTROLS_KEY = "proposals:queue-controls-collapsed";

export const PROPOSAL_STATUSES = ["all", "pending", "accepted", "applied", "rejected"] as const;
export const PROPOSAL_TYPES = ["all", "summary", "saved_memory", "cluster", "link_suggestion", "normalize"] as const;
export const PROPOSAL_SCOPES = ["all", "thread", "project", "global"] as const;

export type ProposalStatusFilter = (typeof PROPOSAL_STATUSES)[number];
export type ProposalTypeFilter = (typeof PROPOSAL_TYPES)[number];
export type ProposalScopeFilter = (typeof PROPOSAL_SCOPES)[number];

export interface ProposalFilters {
  status: ProposalStatusFilter;
  type: ProposalTypeFilter;
  scope: ProposalScopeFilter;
  /** "all" or one actor's name. */
  actor: string;
  /** Calendar dates as year-month-day, or empty. */
  fromDate: string;
  toDate: string;
}

export const DEFAULT_PROPOSAL_FILTERS: Readonly<ProposalFilters> = Object.freeze({
  status: "all",
  type: "all",
  scope: "all",
  actor: "all",
  fromDate: "",
  toDate: "",
});

/** The fields of a proposal this module reads. */
export interface ProposalLike {
  id: number;
  proposal_type: string;
  status: string;
  payload_json: string;
}

function orNull(value: string): string | null {
  return value === "all" ? null : value;
}

/**
 * The day filter's bounds, by UTC day. Stored times carry milliseconds ("…T00:00:00.250Z"), and the backend
 * compares them as text, so the bounds carry them too: a bare "T00:00:00Z" sorts after "T00:00:00.250Z" and would
 * drop the day's first second, and "T23:59:59Z" would drop its last.
 */
export function dayStartBound(date: string): string | null {
  return date === "" ? null : `${date}T00:00:00.000Z`;
}

export function dayEndBound(date: string): string | null {
  return date === "" ? null : `${date}T23:59:59.999Z`;
}

export function listProposalsRequest(filters: ProposalFilters) {
  return {
    status: orNull(filters.status),
    proposal_type: orNull(filters.type),
    target_scope: orNull(filters.scope),
    actor: orNull(filters.actor),
    created_from: dayStartBound(filters.fromDate),
    created_to: dayEndBound(filters.toDate),
    limit: PROPOSAL_LIST_LIMIT,
    offset: 0,
  };
}

/** The status filter does not count: it has its own buttons. */
export function proposalFiltersActive(filters: ProposalFilters): boolean {
  return (
    filters.type !== "all" ||
    filters.scope !== "all" ||
    filters.actor !== "all" ||
    filters.fromDate !== "" ||
    filters.toDate !== ""
  );
}

export interface ProposalCounts {
  total: number;
  pending: number;
  accepted: number;
  applied: number;
  rejected: number;
}

export function countProposals(proposals: readonly ProposalLike[]): ProposalCounts {
  const counts: ProposalCounts = { total: proposals.length, pending: 0, accepted: 0, applied: 0, rejected: 0 };
  for (const proposal of proposals) {
    if (proposal.status === "pending") counts.pending += 1;
    else if (proposal.status === "accepted") counts.accepted += 1;
    else if (proposal.status === "applied") counts.applied += 1;
    else if (proposal.status === "rejected") counts.rejected += 1;
  }
  return counts;
}

/** A word with its underscores shown as blanks, or "-" when empty. */
export function wordLabel(word: string | null | undefined): string {
  return word ? word.replaceAll("_", " ") : "-";
}

export interface ProposalPayloadReading {
  /** True when the payload text parses as JSON. */
  isJson: boolean;
  targetName: string | null;
  targetId: string | null;
  requestedActions: string[];
  /** What a saved memory proposal would store: its memory item's value. */
  statement: string | null;
  /** Pretty-printed with two-space indentation, or the raw text when it is no JSON. */
  display: string;
}

function shownValue(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

export function readProposalPayload(payloadJson: string): ProposalPayloadReading {
  let parsed: unknown;
  try {
    parsed = JSON.parse(payloadJson);
  } catch {
    return { isJson: false, targetName: null, targetId: null, requestedActions: [], statement: null, display: payloadJson };
  }
  const record = objectOf(parsed) ?? {};
  const actions = Array.isArray(record.requested_actions) ? record.requested_actions : [];
  return {
    isJson: true,
    targetName: shownValue(record.target_name),
    targetId: shownValue(record.target_id),
    requestedActions: actions.map((action) => (typeof action === "string" ? action : JSON.stringify(action))),
    statement: shownValue(objectOf(record.memory_item)?.value),
    display: JSON.stringify(parsed, null, 2),
  };
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return value != null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export interface PayloadField {
  /** The keys from the payload's top, "memory_item.value" for a nested key. */
  path: string;
  /** The key path with underscores shown as blanks, "memory item › value" for a nested key. */
  label: string;
  value: string;
}

function fieldText(value: unknown): string | null {
  if (value == null) return null;
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (Array.isArray(value)) {
    const parts = value.map((entry) => (typeof entry === "string" ? wordLabel(entry) : JSON.stringify(entry)));
    return parts.length === 0 ? null : parts.join(", ");
  }
  return JSON.stringify(value);
}

/**
 * The payload as labelled lines for reading: one line per filled key in the payload's own order, nested objects
 * (the memory item, the evidence) one level deep with their parent's label in front. Empty and null values are
 * left out; a payload that is no JSON object gives no lines.
 */
export function payloadFields(payloadJson: string): PayloadField[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(payloadJson);
  } catch {
    return [];
  }
  const fields: PayloadField[] = [];
  const add = (path: string, label: string, value: unknown) => {
    const text = fieldText(value);
    if (text != null) fields.push({ path, label, value: text });
  };
  for (const [key, value] of Object.entries(objectOf(parsed) ?? {})) {
    const nested = objectOf(value);
    if (nested == null) add(key, wordLabel(key), value);
    else {
      for (const [innerKey, innerValue] of Object.entries(nested)) {
        add(`${key}.${innerKey}`, `${wordLabel(key)} › ${wordLabel(innerKey)}`, innerValue);
      }
    }
  }
  return fields;
}

/** "target: " with the name ("-" when none) and " (#id)" when there is a target id. */
export function targetLine(reading: ProposalPayloadReading): string {
  return `target: ${reading.targetName ?? "-"}${reading.targetId != null ? ` (#${reading.targetId})` : ""}`;
}

/** "requested actions: " with their number and the first three in brackets, ", ..." marking more. */
export function requestedActionsLine(actions: readonly string[]): string {
  if (actions.length === 0) return "requested actions: 0";
  const shown = actions.slice(0, 3).join(", ");
  return `requested actions: ${actions.length} [${shown}${actions.length > 3 ? ", ..." : ""}]`;
}

/**
 * Which proposal takes focus after an action on one of them: the one listed after it before the action that is
 * still listed, else the nearest one before it, else the acted-on one itself when it is still listed; null when
 * the list is empty.
 */
export function focusAfterAction(idsBefore: readonly number[], actedId: number, idsAfter: readonly number[]): number | null {
  const listed = new Set(idsAfter);
  const at = idsBefore.indexOf(actedId);
  if (at >= 0) {
    for (let index = at + 1; index < idsBefore.length; index += 1) if (listed.has(idsBefore[index])) return idsBefore[index];
    for (let index = at - 1; index >= 0; index -= 1) if (listed.has(idsBefore[index])) return idsBefore[index];
  }
  if (listed.has(actedId)) return actedId;
  return idsAfter.length > 0 ? idsAfter[0] : null;
}

// ---- bulk operations -------------------------------------------------------------------------

export type BulkOperation = "accepted" | "rejected" | "apply" | "revert_apply";

export interface SkippedProposal {
  id: number;
  reason: string;
}

export interface BulkPlan {
  actionable: number[];
  skipped: SkippedProposal[];
}

/** Why an operation skips a proposal, or null when the proposal is eligible. */
export function bulkSkipReason(operation: BulkOperation, proposal: ProposalLike): string | null {
  switch (operation) {
    case "accepted":
      return proposal.status === "accepted" ? "already accepted" : null;
    case "rejected":
      return proposal.status === "rejected" ? "already rejected" : null;
    case "apply":
      if (proposal.status === "rejected") return "rejected proposals cannot be applied";
      if (proposal.status === "applied") return "already applied";
      if (proposal.proposal_type === "saved_memory" && proposal.status !== "accepted")
        return "saved memory proposals must be accepted first";
      return null;
    case "revert_apply":
      return proposal.status === "applied" ? null : "not in applied status";
  }
}

/** The ticked proposals split into actionable and skipped, in the order of the loaded list. */
export function planBulkOperation(
  operation: BulkOperation,
  proposals: readonly ProposalLike[],
  ticked: ReadonlySet<number>,
): BulkPlan {
  const plan: BulkPlan = { actionable: [], skipped: [] };
  for (const proposal of proposals) {
    if (!ticked.has(proposal.id)) continue;
    const reason = bulkSkipReason(operation, proposal);
    if (reason == null) plan.actionable.push(proposal.id);
    else plan.skipped.push({ id: proposal.id, reason });
  }
  return plan;
}

export const BULK_CONFIRM_TITLES: Readonly<Record<BulkOperation, string>> = {
  accepted: "Confirm Bulk Accept",
  rejected: "Confirm Bulk Reject",
  apply: "Confirm Bulk Apply",
  revert_apply: "Confirm Bulk Revert Apply",
};

/** The operation as the confirmation names it in bold. */
export const BULK_OPERATION_WORDS: Readonly<Record<BulkOperation, string>> = {
  accepted: "accept",
  rejected: "reject",
  apply: "apply",
  revert_apply: "revert apply",
};

export function skippedLine(skipped: SkippedProposal): string {
  return `#${skipped.id}: ${skipped.reason}`;
}

export function bulkNothingMessage(operation: BulkOperation): string {
  if (operation === "apply") return "No proposals were applied.";
  if (operation === "revert_apply") return "No proposals were reverted.";
  return `No proposals were ${operation}.`;
}

export function bulkDoneMessage(operation: BulkOperation, processed: number): string {
  switch (operation) {
    case "accepted":
      return `Accepted ${processed} proposal(s).`;
    case "rejected":
      return `Rejected ${processed} proposal(s).`;
    case "apply":
      return `Applied ${processed} proposal(s).`;
    case "revert_apply":
      return `Reverted apply on ${processed} proposal(s).`;
  }
}

/** The notes a review, apply or revert carries, by where it was asked for. */
export function actionNotes(operation: BulkOperation, origin: "proposal inbox" | "bulk action"): string {
  if (operation === "apply") return `applied via ${origin}`;
  if (operation === "revert_apply") return `reverted via ${origin}`;
  return `${operation} via ${origin}`;
}

// ---- single actions --------------------------------------------------------------------------

/** True when Apply may not be asked for (busy aside): the same rules as the bulk apply's skips. */
export function applyBlocked(proposal: ProposalLike): boolean {
  return bulkSkipReason("apply", proposal) != null;
}

// ---- audit data ------------------------------------------------------------------------------

export const AUDIT_DATA_MAX_LINES = 12;
export const AUDIT_DATA_MAX_CHARS = 700;
export const AUDIT_DATA_HEAD_LINES = 10;

export interface AuditDataDisplay {
  full: string;
  /** The first ten lines and a line "...", when the data is long; else null. */
  head: string | null;
}

/** Audit data pretty-printed (raw when it is no JSON); long data also gets a shortened form. */
export function auditDataDisplay(dataJson: string): AuditDataDisplay {
  let full = dataJson;
  try {
    full = JSON.stringify(JSON.parse(dataJson), null, 2);
  } catch {
    // Shown as stored.
  }
  const lines = full.split("\n");
  const long = lines.length > AUDIT_DATA_MAX_LINES || [...full].length > AUDIT_DATA_MAX_CHARS;
  return { full, head: long ? [...lines.slice(0, AUDIT_DATA_HEAD_LINES), "..."].join("\n") : null };
}

export type ChipTone = "amber" | "green" | "blue" | "red" | "grey";

export function statusTone(status: string): ChipTone {
  if (status === "pending") return "amber";
  if (status === "accepted") return "green";
  if (status === "applied") return "blue";
  if (status === "rejected") return "red";
  return "grey";
}

export function actionTone(action: string): ChipTone {
  if (action.startsWith("review:accepted")) return "green";
  if (action.startsWith("review:rejected")) return "red";
  if (action.startsWith("apply")) return "blue";
  if (action.startsWith("revert_apply")) return "amber";
  return "grey";
}

/** The id of a `proposalId` query value that holds a number, else null. */
/** The status filter an address names with ?status=, or "all" when it names none the inbox knows. */
export function statusFilterParam(text: string | null): ProposalStatusFilter {
  return PROPOSAL_STATUSES.find((status) => status === text) ?? "all";
}

export function proposalIdParam(text: string | null): number | null {
  if (text == null || text.trim() === "") return null;
  const id = Number(text);
  return Number.isFinite(id) ? id : null;
}
