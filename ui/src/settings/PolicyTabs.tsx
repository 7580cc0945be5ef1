import { useState } from "react";
import {
  CONTEXT_PACK_BOUNDS,
  normalizeContextPackSettings,
  type ConflictBehavior,
  type ContextPackSettings,
  type ControlSettings,
  type MemoryPolicySettings,
  type MemoryScope,
  type PrivacySettings,
} from "../lib/appSettings";
import { contextNumberFromText } from "./settingsActions";
import Card from "../components/Card";
import { CheckboxField, SelectField, TextField } from "../components/fields";

export interface SettingsTabProps {
  settings: ControlSettings;
  onChange: (settings: ControlSettings) => void;
}

const SCOPE_OPTIONS: ReadonlyArray<{ value: MemoryScope; label: string }> = [
  { value: "thread", label: "Thread" },
  { value: "project", label: "Project" },
  { value: "global", label: "Global" },
];

const CONFLICT_OPTIONS: ReadonlyArray<{ value: ConflictBehavior; label: string }> = [
  { value: "surface", label: "Surface conflicts for review" },
  { value: "auto_deprecate_exact_key", label: "Auto-deprecate exact key conflicts" },
];

export function MemoryPolicyTab({ settings, onChange }: SettingsTabProps) {
  const policy = settings.memoryPolicy;
  // Durable memory always needs approval; every edit of this tab re-asserts it.
  const update = (patch: Partial<MemoryPolicySettings>) =>
    onChange({
      ...settings,
      memoryPolicy: { ...policy, ...patch, requireApprovalBeforeDurableMemory: true },
    });

  return (
    <Card className="flex flex-col gap-4">
      <CheckboxField
        label="Auto-propose memories from eligible threads"
        checked={policy.autoProposeMemories === true}
        onChange={(autoProposeMemories) => update({ autoProposeMemories })}
      />
      <CheckboxField label="Require approval before durable memory" checked disabled />
      <CheckboxField
        label="Allow model-assisted extraction"
        checked={policy.allowModelAssistedExtraction === true}
        onChange={(allowModelAssistedExtraction) => update({ allowModelAssistedExtraction })}
      />
      <div className="grid gap-4 @2xl:grid-cols-2">
        <SelectField
          label="Default memory scope"
          value={policy.defaultMemoryScope}
          options={SCOPE_OPTIONS}
          onChange={(defaultMemoryScope) => update({ defaultMemoryScope })}
        />
        <SelectField
          label="Conflict behavior"
          value={policy.conflictBehavior}
          options={CONFLICT_OPTIONS}
          onChange={(conflictBehavior) => update({ conflictBehavior })}
        />
      </div>
    </Card>
  );
}

const CONTEXT_NUMBERS: ReadonlyArray<{ field: keyof ContextPackSettings & string; label: string }> = [
  { field: "maxSavedMemories", label: "Max saved memories" },
  { field: "maxSavedMemoryChars", label: "Saved memory character budget" },
  { field: "maxRetrievedFragments", label: "Max retrieved fragments" },
  { field: "maxCharsPerRetrievedFragment", label: "Characters per retrieved fragment" },
];

const CONTEXT_SWITCHES: ReadonlyArray<{ field: keyof ContextPackSettings & string; label: string }> = [
  { field: "includeLibrarySources", label: "Include Library sources" },
  { field: "includeProjectNotes", label: "Include Project notes" },
  { field: "includeMediaReferences", label: "Include media references" },
  { field: "showPreviewBeforeModelCall", label: "Show context preview before model call" },
];

function boundsOf(field: string): { lowest: number; highest: number } | null {
  const bounds = CONTEXT_PACK_BOUNDS.find(([name]) => name === field);
  return bounds == null ? null : { lowest: bounds[2], highest: bounds[3] };
}

export function ContextPacksTab({ settings, onChange }: SettingsTabProps) {
  const pack = settings.contextPack;
  // A number field holds what is typed; it is brought into its bounds when it is left (saving bounds it too), so
  // no keystroke ever turns into a value the user did not type.
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const update = (patch: Partial<ContextPackSettings>) => onChange({ ...settings, contextPack: { ...pack, ...patch } });
  const bound = (field: string) => {
    setDrafts((current) => {
      const next = { ...current };
      delete next[field];
      return next;
    });
    onChange({ ...settings, contextPack: normalizeContextPackSettings(pack) });
  };

  return (
    <Card className="flex flex-col gap-4">
      <div className="grid gap-4 @2xl:grid-cols-2">
        {CONTEXT_NUMBERS.map(({ field, label }) => {
          const bounds = boundsOf(field);
          return (
            <TextField
              key={field}
              label={label}
              type="number"
              hint={bounds == null ? undefined : `${bounds.lowest.toLocaleString()} to ${bounds.highest.toLocaleString()}`}
              value={drafts[field] ?? String(pack[field])}
              onChange={(text) => {
                setDrafts((current) => ({ ...current, [field]: text }));
                update({ [field]: contextNumberFromText(text) });
              }}
              onBlur={() => bound(field)}
            />
          );
        })}
      </div>
      <p className="text-sm text-slate-600 dark:text-slate-400">
        These limits control the actual memory and retrieval payload prepared before a model call. Larger budgets are
        useful for long-context models, but may slow down smaller local models.
      </p>
      <div className="flex flex-col gap-2">
        {CONTEXT_SWITCHES.map(({ field, label }) => (
          <CheckboxField
            key={field}
            label={label}
            checked={pack[field] === true}
            onChange={(value) => update({ [field]: value })}
          />
        ))}
      </div>
    </Card>
  );
}

const PRIVACY_SWITCHES: ReadonlyArray<{ field: keyof PrivacySettings & string; label: string }> = [
  { field: "allowRemoteProviders", label: "Allow remote provider calls" },
  { field: "warnBeforeRemoteMedia", label: "Warn before sending media remotely" },
  { field: "directDgxWriteEnabled", label: "Enable direct DGX write profile" },
];

export function PrivacyTab({ settings, onChange }: SettingsTabProps) {
  const privacy = settings.privacy;
  // Exports never carry API keys; every edit of this tab re-asserts it.
  const update = (patch: Partial<PrivacySettings>) =>
    onChange({ ...settings, privacy: { ...privacy, ...patch, includeApiKeysInExports: false } });

  return (
    <Card className="flex flex-col gap-3">
      {PRIVACY_SWITCHES.map(({ field, label }) => (
        <CheckboxField
          key={field}
          label={label}
          checked={privacy[field] === true}
          onChange={(value) => update({ [field]: value })}
        />
      ))}
      <CheckboxField label="Include API keys in exports" checked={false} disabled />
    </Card>
  );
}

export function ExportFields({ settings, onChange }: SettingsTabProps) {
  const sync = settings.sync;
  return (
    <div className="grid gap-4 @2xl:grid-cols-2">
      <TextField
        label="Portable export directory"
        placeholder="Default app export folder"
        value={String(sync.exportDir ?? "")}
        onChange={(exportDir) => onChange({ ...settings, sync: { ...sync, exportDir } })}
      />
      <TextField
        label="DGX export directory"
        value={String(sync.dgxExportDir ?? "")}
        onChange={(dgxExportDir) => onChange({ ...settings, sync: { ...sync, dgxExportDir } })}
      />
    </div>
  );
}
