// The Saved Memory page's two forms, the new-memory form and the item editor, as plain text fields, and the
// requests they send. A number typed into a text field counts only when its trimmed text reads as a finite number;
// otherwise the field goes out as null.

export const MEMORY_TYPES = ["preference", "rule", "commitment", "heuristic"] as const;
export const MEMORY_SCOPES = ["global", "project", "thread"] as const;

/** The fields of a saved memory item the editor is filled from. */
export interface EditableItem {
  type: string;
  scope: string;
  scope_id: number | null;
  key: string;
  value: string;
  confidence: number | null;
  status: string;
  pinned: boolean;
  source_kind: string;
  source_id: number | null;
  tags: string | null;
  expires_at: string | null;
}

export interface MemoryFormFields {
  type: string;
  scope: string;
  scopeIdText: string;
  key: string;
  value: string;
  confidenceText: string;
  status: string;
  pinned: boolean;
  sourceKind: string;
  sourceIdText: string;
  tags: string;
  expiresAtText: string;
}

export const NEW_MEMORY_FORM: Readonly<MemoryFormFields> = Object.freeze({
  type: "preference",
  scope: "global",
  scopeIdText: "",
  key: "",
  value: "",
  confidenceText: "",
  status: "active",
  pinned: false,
  sourceKind: "manual",
  sourceIdText: "",
  tags: "",
  expiresAtText: "",
});

export function typedNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

function textOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

/** The scope id field is shown, and sent, only for project and thread items. */
export function scopeTakesId(scope: string): boolean {
  return scope === "project" || scope === "thread";
}

export function formComplete(fields: MemoryFormFields): boolean {
  return fields.key.trim() !== "" && fields.value.trim() !== "";
}

export function createItemRequest(fields: MemoryFormFields) {
  return {
    type: fields.type,
    scope: fields.scope,
    scope_id: scopeTakesId(fields.scope) ? typedNumber(fields.scopeIdText) : null,
    key: fields.key.trim(),
    value: fields.value.trim(),
    confidence: typedNumber(fields.confidenceText),
    pinned: fields.pinned,
    source_kind: fields.sourceKind.trim() || "manual",
    source_id: typedNumber(fields.sourceIdText),
    tags: textOrNull(fields.tags),
  };
}

/** Every editor field: clearing a text field clears the stored value. */
export function updateItemRequest(fields: MemoryFormFields) {
  return {
    type: fields.type,
    scope: fields.scope,
    scope_id: scopeTakesId(fields.scope) ? typedNumber(fields.scopeIdText) : null,
    key: fields.key.trim(),
    value: fields.value.trim(),
    confidence: typedNumber(fields.confidenceText),
    status: fields.status,
    source_kind: fields.sourceKind.trim() || "manual",
    source_id: typedNumber(fields.sourceIdText),
    tags: textOrNull(fields.tags),
    expires_at: textOrNull(fields.expiresAtText),
    pinned: fields.pinned,
  };
}

export function editorFromItem(item: EditableItem): MemoryFormFields {
  return {
    type: item.type,
    scope: item.scope,
    scopeIdText: item.scope_id == null ? "" : String(item.scope_id),
    key: item.key,
    value: item.value,
    confidenceText: item.confidence == null ? "" : String(item.confidence),
    status: item.status,
    pinned: item.pinned,
    sourceKind: item.source_kind,
    sourceIdText: item.source_id == null ? "" : String(item.source_id),
    tags: item.tags ?? "",
    expiresAtText: item.expires_at ?? "",
  };
}

/** The injection check's prompt for one item: its key, a blank line and its value, trimmed. */
export function promptForItem(item: { key: string; value: string }): string {
  return `${item.key}\n\n${item.value}`.trim();
}

export function injectionRequest(
  projectIdText: string,
  threadIdText: string,
  prompt: string,
  limits: { maxSavedMemories: number; maxSavedMemoryChars: number },
) {
  return {
    project_id: typedNumber(projectIdText),
    thread_id: typedNumber(threadIdText),
    query: textOrNull(prompt),
    max_items: limits.maxSavedMemories,
    max_chars: limits.maxSavedMemoryChars,
  };
}
