import {
  normalizeContextPackSettings,
  type ConflictBehavior,
  type ContextPackSettings,
  type ControlSettings,
  type MemoryPolicySettings,
  type MemoryScope,
  type PrivacySettings,
} from "../appSettings";
import { contextNumberFromText } from "./settingsActions";
import Card from "../../components/Card";
import { CheckboxField, SelectField, TextField } from "../../components/fields";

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

export function ContextPacksTab({ settings, onChange }: SettingsTabProps) {
  const pack = settings.contextPack;
  // The repair runs on every keystroke, so a field always shows the value that will be used.
  const update = (patch: Partial<ContextPackSettings>) =>
    onChange({ ...settings, contextPack: normalizeContextPackSettings({ ...pack, ...patch }) });

  return (
    <Card className="flex flex-col gap-4">
      <div className="grid gap-4 @2xl:grid-cols-2">
        {CONTEXT_NUMBERS.map(({ field, label }) => (
          <TextField
            key={field}
            label={label}
            type="number"
            value={String(pack[field])}
            onChange={(text) => update({ [field]: contextNumberFromText(text) })}
          />
        ))}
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
