// Two dialogs that turn one message into memory: a saved-memory proposal that becomes durable only after review
// and apply, and a saved memory item made at once. They share one form; neither calls a command itself.
import { useId, useState, type FormEvent } from "react";
import Modal from "../components/Modal";
import FormDialogFooter from "../components/FormDialogFooter";
import { CheckboxField, NumberTextField, SelectField, TextAreaField, TextField } from "../components/fields";
import type { CreateMemoryProposalRequest, CreateSavedMemoryItemRequest, SavedMemoryType, TargetScope } from "../lib/memoryCommands";
import { dialogFailureText } from "./dialogFailure";

/** The message a dialog starts from. */
export interface MemoryMessage {
  id: number;
  role: string;
  content: string;
  created_at: string;
}

export interface MessageMemoryFields {
  type: SavedMemoryType;
  scope: TargetScope;
  key: string;
  value: string;
  confidenceText: string;
  tags: string;
  /** Reviewer notes of the proposal dialog. */
  notes: string;
  /** The pin of the save dialog. */
  pinned: boolean;
}

export interface MessageSelection {
  defaultScope: string;
  selectedProjectId?: number | null;
  selectedThreadId?: number | null;
}

const TYPE_OPTIONS: ReadonlyArray<{ value: SavedMemoryType; label: string }> = [
  { value: "heuristic", label: "Heuristic" },
  { value: "preference", label: "Preference" },
  { value: "rule", label: "Rule" },
  { value: "commitment", label: "Commitment" },
];

const SCOPE_OPTIONS: ReadonlyArray<{ value: TargetScope; label: string }> = [
  { value: "global", label: "Global" },
  { value: "project", label: "Project" },
  { value: "thread", label: "Thread" },
];

function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

function chosenScope(selection: MessageSelection): TargetScope {
  if (selection.defaultScope === "thread" && selection.selectedThreadId != null) return "thread";
  if (selection.defaultScope === "project" && selection.selectedProjectId != null) return "project";
  return "global";
}

type DialogKind = "proposal" | "save";

export function initialMessageFields(kind: DialogKind, message: MemoryMessage, selection: MessageSelection): MessageMemoryFields {
  const content = message.content.trim();
  return {
    type: "heuristic",
    scope: chosenScope(selection),
    key: content === "" ? `message-${message.id}` : firstChars(content, 80),
    value: content,
    confidenceText: kind === "proposal" ? "0.7" : "0.75",
    tags: kind === "proposal" ? "chat-answer,needs-review" : "chat-action",
    notes: kind === "proposal" ? "Review this answer before applying it as durable memory." : "",
    pinned: false,
  };
}

/** The id the chosen scope points at: 0 for global, else the selected project or thread (null when none is). */
export function scopeTargetId(scope: TargetScope, selection: MessageSelection): number | null {
  if (scope === "global") return 0;
  const id = scope === "project" ? selection.selectedProjectId : selection.selectedThreadId;
  return id ?? null;
}

/** An empty box or a text that is no number counts as 0. */
export function confidenceFromText(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? 0 : value;
}

function orNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

/** The saved-memory proposal of a message, its payload keys in their fixed order. */
export function buildMessageProposalRequest(
  message: MemoryMessage,
  fields: MessageMemoryFields,
  selection: MessageSelection,
  sourceRunId: number | null | undefined,
): CreateMemoryProposalRequest {
  const targetId = scopeTargetId(fields.scope, selection) ?? 0;
  const value = fields.value.trim();
  const payload = {
    kind: "message_answer_memory_proposal",
    target_scope: fields.scope,
    target_id: targetId,
    notes: orNull(fields.notes),
    memory_item: {
      type: fields.type,
      scope: fields.scope,
      scope_id: fields.scope === "global" ? null : targetId,
      key: fields.key.trim(),
      value,
      confidence: confidenceFromText(fields.confidenceText),
      source_kind: "message",
      source_id: message.id,
      tags: orNull(fields.tags),
    },
    evidence: {
      message_id: message.id,
      role: message.role,
      created_at: message.created_at,
      excerpt: firstChars(value, 1200),
    },
    requested_actions: ["review_answer_for_durable_memory", "edit_before_apply", "confirm_scope"],
  };
  return {
    proposal_type: "saved_memory",
    source_run_id: sourceRunId ?? null,
    target_scope: fields.scope,
    payload_json: JSON.stringify(payload),
  };
}

/** The saved memory item of a message; the expiry is never sent. */
export function buildMessageItemRequest(
  message: MemoryMessage,
  fields: MessageMemoryFields,
  selection: MessageSelection,
): CreateSavedMemoryItemRequest {
  return {
    type: fields.type,
    scope: fields.scope,
    scope_id: fields.scope === "global" ? null : scopeTargetId(fields.scope, selection),
    key: fields.key.trim(),
    value: fields.value.trim(),
    confidence: confidenceFromText(fields.confidenceText),
    source_kind: "message",
    source_id: message.id,
    tags: orNull(fields.tags),
    pinned: fields.pinned,
  };
}

interface DialogTexts {
  title: string;
  keyLabel: string;
  valueLabel: string;
  valueRows: number;
  required: string;
  selectFirst: (scope: string) => string;
  fallback: string;
  action: string;
  busyAction: string;
}

const TEXTS: Record<DialogKind, DialogTexts> = {
  proposal: {
    title: "Create Memory Proposal",
    keyLabel: "Proposal key",
    valueLabel: "Proposed memory value",
    valueRows: 7,
    required: "Proposal key and memory value are required.",
    selectFirst: (scope) => `Select a ${scope} before creating a ${scope} proposal.`,
    fallback: "Failed to create proposal.",
    action: "Create Proposal",
    busyAction: "Creating...",
  },
  save: {
    title: "Save Response as Memory",
    keyLabel: "Memory key",
    valueLabel: "Memory value",
    valueRows: 8,
    required: "Memory key and value are required.",
    selectFirst: (scope) => `Select a ${scope} before saving ${scope} memory.`,
    fallback: "Failed to save memory.",
    action: "Save Memory",
    busyAction: "Saving...",
  },
};

interface MessageMemoryDialogProps extends MessageSelection {
  kind: DialogKind;
  isOpen: boolean;
  message: MemoryMessage | null;
  onClose: () => void;
  /** Sends the finished request; answers the new id. */
  submit: (message: MemoryMessage, fields: MessageMemoryFields) => Promise<number>;
  onDone?: (id: number) => void;
}

function MessageMemoryDialog({
  kind,
  isOpen,
  message,
  defaultScope,
  selectedProjectId,
  selectedThreadId,
  onClose,
  submit,
  onDone,
}: MessageMemoryDialogProps) {
  const texts = TEXTS[kind];
  const formId = useId();
  const selection: MessageSelection = { defaultScope, selectedProjectId, selectedThreadId };
  const [fields, setFields] = useState<MessageMemoryFields | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A new opening, another message or another selection while open starts the form again.
  const opening =
    isOpen && message
      ? JSON.stringify([message.id, message.role, message.content, message.created_at, defaultScope, selectedProjectId ?? null, selectedThreadId ?? null])
      : null;
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  if (opening !== openedWith) {
    setOpenedWith(opening);
    if (opening !== null && message) {
      setFields(initialMessageFields(kind, message, selection));
      setError(null);
    }
  }

  const current = fields ?? (message ? initialMessageFields(kind, message, selection) : null);
  const update = (patch: Partial<MessageMemoryFields>) => setFields((previous) => ({ ...(previous ?? current!), ...patch }));

  const scopeUnavailable = current !== null && scopeTargetId(current.scope, selection) === null;
  const complete = current !== null && current.key.trim() !== "" && current.value.trim() !== "";
  const canSubmit = !busy && complete && !scopeUnavailable;

  const onSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!message || !current || busy) return;
    if (!complete) {
      setError(texts.required);
      return;
    }
    if (scopeUnavailable) {
      setError(texts.selectFirst(current.scope));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const id = await submit(message, current);
      onDone?.(id);
      onClose();
    } catch (failure) {
      // A refused command arrives as the backend's own text, which is what the user needs to see.
      setError(dialogFailureText(failure, texts.fallback));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={() => {
        if (!busy) onClose();
      }}
      busy={busy}
      title={texts.title}
      size="xl"
      footer={
        <FormDialogFooter
          formId={formId}
          confirmLabel={texts.action}
          busyLabel={texts.busyAction}
          busy={busy}
          blank={!canSubmit}
          onCancel={onClose}
        />
      }
    >
      {current ? (
        <form id={formId} onSubmit={onSubmit} className="flex flex-col gap-4">
          <div className="grid gap-3 sm:grid-cols-3">
            <SelectField label="Type" value={current.type} options={TYPE_OPTIONS} onChange={(type) => update({ type })} />
            <SelectField label="Scope" value={current.scope} options={SCOPE_OPTIONS} onChange={(scope) => update({ scope })} />
            <NumberTextField
              label="Confidence"
              min={0}
              max={1}
              step={0.05}
              value={current.confidenceText}
              onChange={(confidenceText) => update({ confidenceText })}
            />
          </div>
          {scopeUnavailable ? (
            <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
              {`This scope is unavailable until a matching ${current.scope} is selected.`}
            </p>
          ) : null}
          <TextField label={texts.keyLabel} value={current.key} autoFocus onChange={(key) => update({ key })} />
          <TextAreaField
            label={texts.valueLabel}
            rows={texts.valueRows}
            value={current.value}
            onChange={(value) => update({ value })}
          />
          <TextField
            label="Tags"
            value={current.tags}
            placeholder={kind === "save" ? "comma,separated,tags" : undefined}
            onChange={(tags) => update({ tags })}
          />
          {kind === "proposal" ? (
            <TextField label="Reviewer notes" value={current.notes} onChange={(notes) => update({ notes })} />
          ) : (
            <CheckboxField label="Pinned" checked={current.pinned} onChange={(pinned) => update({ pinned })} />
          )}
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

export interface CreateMemoryProposalFromMessageModalProps extends MessageSelection {
  isOpen: boolean;
  message: MemoryMessage | null;
  sourceRunId?: number | null;
  onClose: () => void;
  onCreate: (req: CreateMemoryProposalRequest) => Promise<number>;
  onCreated?: (proposalId: number) => void;
}

/** "Create Memory Proposal": the message becomes a saved-memory proposal for review. */
export default function CreateMemoryProposalFromMessageModal({
  sourceRunId,
  onCreate,
  onCreated,
  ...rest
}: CreateMemoryProposalFromMessageModalProps) {
  const selection: MessageSelection = rest;
  return (
    <MessageMemoryDialog
      {...rest}
      kind="proposal"
      submit={(message, fields) => onCreate(buildMessageProposalRequest(message, fields, selection, sourceRunId))}
      onDone={onCreated}
    />
  );
}

export interface SaveResponseAsMemoryModalProps extends MessageSelection {
  isOpen: boolean;
  message: MemoryMessage | null;
  onClose: () => void;
  onSave: (req: CreateSavedMemoryItemRequest) => Promise<number>;
  onSaved?: (itemId: number) => void;
}

/** "Save Response as Memory": the message becomes a saved memory item at once. */
export function SaveResponseAsMemoryModal({ onSave, onSaved, ...rest }: SaveResponseAsMemoryModalProps) {
  const selection: MessageSelection = rest;
  return (
    <MessageMemoryDialog
      {...rest}
      kind="save"
      submit={(message, fields) => onSave(buildMessageItemRequest(message, fields, selection))}
      onDone={onSaved}
    />
  );
}
