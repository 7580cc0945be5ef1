import { useId, useState, type FormEvent } from "react";
import Modal from "../components/Modal";
import FormDialogFooter from "../components/FormDialogFooter";
import { SelectField, TextAreaField, TextField } from "../components/fields";
import type { CreateMemoryProposalRequest, TargetScope } from "../lib/memoryCommands";
import { dialogFailureText } from "./dialogFailure";

/** What the opener hands the dialog: the target and the payload the proposal starts from. */
export interface CreateProposalSeed {
  targetScope: TargetScope;
  targetId: number;
  targetName?: string | null;
  sourceRunId: number | null;
  defaultProposalType?: string;
  payload?: Record<string, unknown>;
}

export interface CreateProposalFields {
  proposalType: string;
  targetScope: TargetScope;
  targetIdText: string;
  sourceRunIdText: string;
  requestedActionsText: string;
  notes: string;
}

export interface CreateProposalModalProps {
  isOpen: boolean;
  seed: CreateProposalSeed | null;
  onClose: () => void;
  onCreate: (req: CreateMemoryProposalRequest) => Promise<number>;
  onCreated?: (proposalId: number) => void;
}

export const PROPOSAL_TYPES = ["summary", "cluster", "link_suggestion", "normalize"] as const;
const SCOPES: readonly TargetScope[] = ["thread", "project", "global"];
const DEFAULT_ACTION_LINES = "extract_summary\nnormalize_metadata\nlink_related_context";

export function initialProposalFields(seed: CreateProposalSeed): CreateProposalFields {
  return {
    proposalType: seed.defaultProposalType || "summary",
    targetScope: seed.targetScope,
    targetIdText: String(seed.targetId),
    sourceRunIdText: seed.sourceRunId == null ? "" : String(seed.sourceRunId),
    requestedActionsText: DEFAULT_ACTION_LINES,
    notes: "",
  };
}

/**
 * The request the dialog sends, or null when it sends nothing (a target id that is no finite number). The seed's
 * payload keys come first; the dialog's own keys are set or replaced after them.
 */
export function buildProposalRequest(
  seed: CreateProposalSeed,
  fields: CreateProposalFields,
): CreateMemoryProposalRequest | null {
  const targetId = Number(fields.targetIdText.trim());
  if (fields.targetIdText.trim() === "" || !Number.isFinite(targetId)) return null;
  const notes = fields.notes.trim();
  const payload: Record<string, unknown> = {
    ...(seed.payload ?? {}),
    target_scope: fields.targetScope,
    target_id: targetId,
    target_name: seed.targetName ?? null,
    requested_actions: fields.requestedActionsText
      .split("\n")
      .map((line) => line.trim())
      .filter((line) => line !== ""),
    notes: notes === "" ? null : notes,
  };
  const runText = fields.sourceRunIdText.trim();
  const runId = runText === "" ? null : Number(runText);
  return {
    proposal_type: fields.proposalType,
    source_run_id: runId !== null && Number.isFinite(runId) ? runId : null,
    target_scope: fields.targetScope,
    payload_json: JSON.stringify(payload),
  };
}

/** "Create Proposal": a general proposal about a thread, project or global target. */
export default function CreateProposalModal({ isOpen, seed, onClose, onCreate, onCreated }: CreateProposalModalProps) {
  const formId = useId();
  const [fields, setFields] = useState<CreateProposalFields | null>(null);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Each opening with a seed starts from that seed again. The seed is compared by content, so an opener that
  // builds it anew on every render does not wipe what the user types.
  const opening = isOpen && seed ? JSON.stringify(seed) : null;
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  if (opening !== openedWith) {
    setOpenedWith(opening);
    if (opening !== null && seed) {
      setFields(initialProposalFields(seed));
      setError(null);
    }
  }

  const current = fields ?? (seed ? initialProposalFields(seed) : null);
  const update = (patch: Partial<CreateProposalFields>) =>
    setFields((previous) => ({ ...(previous ?? current!), ...patch }));

  const canCreate = !creating && current !== null && current.proposalType !== "" && current.targetIdText.trim() !== "";

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!seed || !current || !canCreate) return;
    const req = buildProposalRequest(seed, current);
    if (!req) return;
    setCreating(true);
    setError(null);
    try {
      const proposalId = await onCreate(req);
      onCreated?.(proposalId);
      onClose();
    } catch (failure) {
      // The dialog stays open with what was typed and says why the backend refused.
      setError(dialogFailureText(failure, "Failed to create proposal."));
    } finally {
      setCreating(false);
    }
  };

  const shownTargetId = current && current.targetIdText.trim() !== "" ? current.targetIdText : String(seed?.targetId ?? "");

  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (!creating) onClose();
      }}
      busy={creating}
      title="Create Proposal"
      size="xl"
      footer={
        <FormDialogFooter formId={formId} confirmLabel="Create" busyLabel="Creating..." busy={creating} blank={!canCreate} onCancel={onClose} />
      }
    >
      {current ? (
        <form id={formId} onSubmit={submit} className="flex flex-col gap-4">
          <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-4">
            <SelectField
              label="Type"
              value={current.proposalType}
              options={PROPOSAL_TYPES.map((type) => ({ value: type, label: type }))}
              onChange={(proposalType) => update({ proposalType })}
            />
            <SelectField
              label="Scope"
              value={current.targetScope}
              options={SCOPES.map((scope) => ({ value: scope, label: scope }))}
              onChange={(targetScope) => update({ targetScope })}
            />
            <TextField
              label="Target Id"
              value={current.targetIdText}
              placeholder="e.g. 42"
              onChange={(targetIdText) => update({ targetIdText })}
            />
            <TextField
              label="Source Run Id (optional)"
              value={current.sourceRunIdText}
              placeholder="e.g. 123"
              onChange={(sourceRunIdText) => update({ sourceRunIdText })}
            />
          </div>
          <TextAreaField
            label="Requested Actions (one per line)"
            rows={5}
            monospace
            value={current.requestedActionsText}
            onChange={(requestedActionsText) => update({ requestedActionsText })}
          />
          <TextAreaField label="Notes (optional)" rows={3} value={current.notes} onChange={(notes) => update({ notes })} />
          {seed ? (
            <p className="text-xs text-slate-500 dark:text-slate-400">
              {`target id: ${shownTargetId}`}
              {seed.targetName ? ` | ${seed.targetName}` : ""}
            </p>
          ) : null}
          {error ? (
            <p role="alert" className="text-sm wrap-anywhere text-red-600 dark:text-red-400">
              {error}
            </p>
          ) : null}
        </form>
      ) : null}
    </Modal>
  );
}
