// The reads of the improvement lifecycle summary with the arguments it sends them: plain data, so that a page can
// send them ahead, the document's head script included.
import type { EarlyRead } from "../lib/readCache";

/** How many releases, experiments and gate reports the summary reads at most. */
export const LIFECYCLE_LIST_LIMIT = 100;

/** The seven reads of the summary with the arguments it sends them, for a page that sends them ahead. */
export function lifecycleReads(): EarlyRead[] {
  return [
    ["get_memory_health", {}],
    ["get_training_state", { stateKey: "eval_cases" }],
    ["get_training_state", { stateKey: "eval_results" }],
    ["get_training_state", { stateKey: "dataset_decisions" }],
    ["list_training_snapshots", { limit: LIFECYCLE_LIST_LIMIT }],
    ["list_training_experiments", { limit: LIFECYCLE_LIST_LIMIT }],
    ["list_quality_gate_reports", { limit: LIFECYCLE_LIST_LIMIT }],
  ];
}
