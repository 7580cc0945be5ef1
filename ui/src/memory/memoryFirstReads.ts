// The first reads of the two memory pages. A memory page opens on its default filters (the inbox with the status
// its address names), so these follow from the address alone: they leave from the document's head (app/startReads.ts) and the page's
// own first calls, its lifecycle strip's included, take their answers.
import type { EarlyRead } from "../lib/readCache";
import { lifecycleReads } from "../lifecycle/lifecycleReads";
import type { Params } from "../types/routeParams";
import { DEFAULT_PROPOSAL_FILTERS, listProposalsRequest, statusFilterParam } from "./proposalInbox";
import { DEFAULT_SAVED_MEMORY_FILTERS, listItemsRequest } from "./savedMemoryView";

/** The list first: it is what the page is opened for. */
export function proposalsFirstReads(_params: Params = {}, search: URLSearchParams = new URLSearchParams()): EarlyRead[] {
  return [
    ["list_memory_proposals", { req: listProposalsRequest({ ...DEFAULT_PROPOSAL_FILTERS, status: statusFilterParam(search.get("status")) }) }],
    ["list_memory_proposal_actors", {}],
  ];
}

/** The page shows its list once memory health has answered beside it; the statistics, the largest answer, last. */
export function savedMemoryFirstReads(): EarlyRead[] {
  return [
    ["list_saved_memory_items", { req: listItemsRequest(DEFAULT_SAVED_MEMORY_FILTERS) }],
    ["get_memory_health", {}],
    ["get_memory_explainability_stats", {}],
  ];
}

/** The lifecycle strip beside either page's list; its memory health is the Saved Memory page's own. */
export function memoryStripReads(): EarlyRead[] {
  return lifecycleReads();
}
