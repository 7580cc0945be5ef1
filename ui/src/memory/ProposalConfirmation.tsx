// The inbox's confirmations: apply or revert one proposal, and the four bulk operations with their actionable and
// skipped counts.
import FormDialogFooter from "../components/FormDialogFooter";
import Modal from "../components/Modal";
import type { MemoryProposal } from "../lib/memoryCommands";
import type { LineageState } from "./ProposalDetail";
import {
  BULK_CONFIRM_TITLES,
  BULK_OPERATION_WORDS,
  readProposalPayload,
  requestedActionsLine,
  skippedLine,
  targetLine,
  type BulkOperation,
  type BulkPlan,
} from "./proposalInbox";
import { contextTokenEstimate } from "./proposalLineage";

export type PendingConfirmation =
  | { kind: "single"; operation: "apply" | "revert_apply"; proposalId: number }
  | { kind: "bulk"; operation: BulkOperation };

export interface ProposalConfirmationProps {
  pending: PendingConfirmation | null;
  proposal: MemoryProposal | null;
  lineage: LineageState;
  bulkPlan: BulkPlan | null;
  tickedCount: number;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export default function ProposalConfirmation(props: ProposalConfirmationProps) {
  const { pending, busy } = props;
  if (pending == null) return null;
  if (pending.kind === "bulk") {
    const plan = props.bulkPlan ?? { actionable: [], skipped: [] };
    const danger = pending.operation === "rejected" || pending.operation === "revert_apply";
    return (
      <Modal
        isOpen
        onClose={() => {
          if (!busy) props.onCancel();
        }}
        busy={busy}
        title={BULK_CONFIRM_TITLES[pending.operation]}
        footer={
          <FormDialogFooter confirmLabel="Confirm" destructive={danger} busy={busy} blank={false} onCancel={props.onCancel} onConfirm={props.onConfirm} />
        }
      >
        <div className="flex flex-col gap-2 text-sm">
          <p>Selected proposals: {props.tickedCount}</p>
          <p>
            Actionable: {plan.actionable.length} | skipped: {plan.skipped.length}
          </p>
          <p>
            This will run a bulk <strong>{BULK_OPERATION_WORDS[pending.operation]}</strong> operation on eligible selected
            proposals.
          </p>
          {plan.skipped.length > 0 ? (
            <ul className="max-h-40 overflow-y-auto rounded-md bg-slate-50 p-2 text-xs dark:bg-slate-950" aria-label="Skipped proposals">
              {plan.skipped.map((skipped) => (
                <li key={skipped.id}>{skippedLine(skipped)}</li>
              ))}
            </ul>
          ) : null}
        </div>
      </Modal>
    );
  }

  const proposal = props.proposal;
  const apply = pending.operation === "apply";
  const text = apply
    ? proposal?.proposal_type === "saved_memory"
      ? "Applying will create a durable saved memory item, mark this proposal as applied, and record an audit action."
      : "Applying will mark this proposal as applied and record an audit action."
    : "Reverting will restore the proposal to its previous state before the latest apply action.";
  const reading = proposal ? readProposalPayload(proposal.payload_json) : null;
  const lineage = proposal && props.lineage.runId === proposal.source_run_id ? props.lineage : null;

  return (
    <Modal
      isOpen
      onClose={() => {
        if (!busy) props.onCancel();
      }}
      busy={busy}
      title={apply ? "Confirm Apply Proposal" : "Confirm Revert Apply"}
      footer={
        <FormDialogFooter
          confirmLabel={apply ? "Apply Proposal" : "Revert Apply"}
          // The revert button keeps its name while it runs.
          busyLabel={apply ? "Working..." : "Revert Apply"}
          destructive={!apply}
          busy={busy}
          blank={false}
          onCancel={props.onCancel}
          onConfirm={props.onConfirm}
        />
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <p>{text}</p>
        {proposal && reading ? (
          <div className="rounded-md bg-slate-50 p-2 font-mono text-xs break-words dark:bg-slate-950">
            <p>
              proposal #{proposal.id} | type {proposal.proposal_type} | scope {proposal.target_scope}
            </p>
            <p>{targetLine(reading)}</p>
            <p>{requestedActionsLine(reading.requestedActions)}</p>
            <p>
              source run: {proposal.source_run_id ?? "-"} | run sources: {lineage?.sources.length ?? 0} | context token est:{" "}
              {contextTokenEstimate(lineage?.run ?? null)}
            </p>
          </div>
        ) : null}
      </div>
    </Modal>
  );
}
