// The fields of one saved memory item, shared by the new-memory form and the item editor.
import type { ReactNode } from "react";
import { CheckboxField, SelectField, TextAreaField, TextField } from "../components/fields";
import { MEMORY_SCOPES, MEMORY_TYPES, scopeTakesId, type MemoryFormFields } from "./savedMemoryEditor";

const TYPE_OPTIONS = MEMORY_TYPES.map((type) => ({ value: type as string, label: type }));
const SCOPE_OPTIONS = MEMORY_SCOPES.map((scope) => ({ value: scope as string, label: scope }));
const STATUS_OPTIONS = [
  { value: "active", label: "active" },
  { value: "deprecated", label: "deprecated" },
];

export interface MemoryFieldsProps {
  fields: MemoryFormFields;
  onChange: (fields: MemoryFormFields) => void;
  /** The editor also sets the status; the new-memory form does not. */
  withStatus: boolean;
  /** Source kind, source id, tags and (for the editor) the expiry; shown where the caller puts them. */
  advanced: boolean;
  withExpiry: boolean;
  advancedToggle?: ReactNode;
}

export default function MemoryFields({ fields, onChange, withStatus, advanced, withExpiry, advancedToggle }: MemoryFieldsProps) {
  const set = (patch: Partial<MemoryFormFields>) => onChange({ ...fields, ...patch });
  return (
    <div className="flex flex-col gap-3">
      <div className="grid gap-3 sm:grid-cols-3">
        <SelectField label="Type" value={fields.type} options={TYPE_OPTIONS} onChange={(type) => set({ type })} />
        <SelectField label="Scope" value={fields.scope} options={SCOPE_OPTIONS} onChange={(scope) => set({ scope })} />
        {scopeTakesId(fields.scope) ? (
          <TextField label="Scope id" value={fields.scopeIdText} onChange={(scopeIdText) => set({ scopeIdText })} />
        ) : null}
      </div>
      <TextField label="Key" value={fields.key} onChange={(key) => set({ key })} />
      <TextAreaField label="Value" rows={4} value={fields.value} onChange={(value) => set({ value })} />
      <div className="grid gap-3 sm:grid-cols-3">
        <TextField label="Confidence" value={fields.confidenceText} onChange={(confidenceText) => set({ confidenceText })} />
        {withStatus ? (
          <SelectField label="Status" value={fields.status} options={STATUS_OPTIONS} onChange={(status) => set({ status })} />
        ) : null}
        <div className="flex items-end pb-2">
          <CheckboxField label="Pinned" checked={fields.pinned} onChange={(pinned) => set({ pinned })} />
        </div>
      </div>
      {advancedToggle}
      {advanced ? (
        <div className="grid gap-3 sm:grid-cols-2">
          <TextField label="Source kind" value={fields.sourceKind} onChange={(sourceKind) => set({ sourceKind })} />
          <TextField label="Source id" value={fields.sourceIdText} onChange={(sourceIdText) => set({ sourceIdText })} />
          <TextField label="Tags" value={fields.tags} onChange={(tags) => set({ tags })} />
          {withExpiry ? (
            <TextField label="expires_at ISO" value={fields.expiresAtText} onChange={(expiresAtText) => set({ expiresAtText })} />
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
