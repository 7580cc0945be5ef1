// The user's standing choices, kept only in the page as one JSON record. Every load and save repairs the record;
// two values are fixed whatever is stored: durable memory needs approval and exports never carry API keys.
import { readLocalJson, writeLocalJson } from "./storage";

export const CONTROL_SETTINGS_KEY = "quillmark:control-settings:v1";

export type MemoryScope = "thread" | "project" | "global";
export type ConflictBehavior = "surface" | "auto_deprecate_exact_key";

export interface MemoryPolicySettings {
  autoProposeMemories: boolean;
  requireApprovalBeforeDurableMemory: boolean;
  allowModelAssistedExtraction: boolean;
  defaultMemoryScope: MemoryScope;
  conflictBehavior: ConflictBehavior;
  [member: string]: unknown;
}

export interface ContextPackSettings {
  maxSavedMemories: number;
  maxSavedMemoryChars: number;
  maxRetrievedFragments: number;
  maxCharsPerRetrievedFragment: number;
  includeLibrarySources: boolean;
  includeProjectNotes: boolean;
  includeMediaReferences: boolean;
  showPreviewBeforeModelCall: boolean;
  [member: string]: unknown;
}

export interface SyncSettings {
  profile: string;
  exportDir: string;
  dgxExportDir: string;
  [member: string]: unknown;
}

export interface PrivacySettings {
  allowRemoteProviders: boolean;
  warnBeforeRemoteMedia: boolean;
  includeApiKeysInExports: boolean;
  directDgxWriteEnabled: boolean;
  [member: string]: unknown;
}

export interface ControlSettings {
  memoryPolicy: MemoryPolicySettings;
  contextPack: ContextPackSettings;
  sync: SyncSettings;
  privacy: PrivacySettings;
  localApiPort: number;
  [member: string]: unknown;
}

export const DEFAULT_CONTROL_SETTINGS: Readonly<ControlSettings> = Object.freeze({
  memoryPolicy: Object.freeze({
    autoProposeMemories: false,
    requireApprovalBeforeDurableMemory: true,
    allowModelAssistedExtraction: false,
    defaultMemoryScope: "global",
    conflictBehavior: "surface",
  }) as MemoryPolicySettings,
  contextPack: Object.freeze({
    maxSavedMemories: 24,
    maxSavedMemoryChars: 32000,
    maxRetrievedFragments: 12,
    maxCharsPerRetrievedFragment: 2400,
    includeLibrarySources: true,
    includeProjectNotes: true,
    includeMediaReferences: true,
    showPreviewBeforeModelCall: true,
  }) as ContextPackSettings,
  sync: Object.freeze({
    profile: "portable",
    exportDir: "",
    dgxExportDir: "/lab/rag/context",
  }) as SyncSettings,
  privacy: Object.freeze({
    allowRemoteProviders: false,
    warnBeforeRemoteMedia: true,
    includeApiKeysInExports: false,
    directDgxWriteEnabled: false,
  }) as PrivacySettings,
  localApiPort: 39217,
}) as ControlSettings;

/** Bounds of the four context-pack numbers: default, lowest, highest. */
/** Each bounded number of the context pack: its field, its default, its lowest and its highest value. */
export const CONTEXT_PACK_BOUNDS = [
  ["maxSavedMemories", 24, 1, 256],
  ["maxSavedMemoryChars", 32000, 200, 1_000_000],
  ["maxRetrievedFragments", 12, 1, 256],
  ["maxCharsPerRetrievedFragment", 2400, 200, 100_000],
] as const;

const DECIMAL_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

function settingNumber(value: unknown): number | undefined {
  if (typeof value === "number") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (value === null) return 0;
  if (typeof value === "string") {
    const trimmed = value.trim();
    if (trimmed === "") return 0;
    return DECIMAL_TEXT.test(trimmed) ? Number(trimmed) : undefined;
  }
  return undefined;
}

/** One context-pack number: read leniently, rounded half upward, held within the bounds; the default otherwise. */
export function clampSetting(value: unknown, fallback: number, lowest: number, highest: number): number {
  const number = settingNumber(value);
  if (number === undefined || !Number.isFinite(number)) return fallback;
  return Math.min(highest, Math.max(lowest, Math.floor(number + 0.5)));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function sectionMembers(value: unknown): Record<string, unknown> {
  return isRecord(value) ? value : {};
}

export function normalizeContextPackSettings(section?: unknown): ContextPackSettings {
  const merged: Record<string, unknown> = { ...DEFAULT_CONTROL_SETTINGS.contextPack, ...sectionMembers(section) };
  for (const [field, fallback, lowest, highest] of CONTEXT_PACK_BOUNDS) {
    merged[field] = clampSetting(merged[field], fallback, lowest, highest);
  }
  return merged as ContextPackSettings;
}

function defaultSettingsCopy(): ControlSettings {
  return {
    memoryPolicy: { ...DEFAULT_CONTROL_SETTINGS.memoryPolicy },
    contextPack: { ...DEFAULT_CONTROL_SETTINGS.contextPack },
    sync: { ...DEFAULT_CONTROL_SETTINGS.sync },
    privacy: { ...DEFAULT_CONTROL_SETTINGS.privacy },
    localApiPort: DEFAULT_CONTROL_SETTINGS.localApiPort,
  };
}

/** The stored record over the defaults, repaired; never fails. */
export function loadControlSettings(): ControlSettings {
  const stored = readLocalJson(CONTROL_SETTINGS_KEY);
  if (!isRecord(stored)) return defaultSettingsCopy();
  const defaults = DEFAULT_CONTROL_SETTINGS;
  return {
    ...stored,
    memoryPolicy: {
      ...defaults.memoryPolicy,
      ...sectionMembers(stored.memoryPolicy),
      requireApprovalBeforeDurableMemory: true,
    },
    contextPack: normalizeContextPackSettings(stored.contextPack),
    sync: { ...defaults.sync, ...sectionMembers(stored.sync) },
    privacy: { ...defaults.privacy, ...sectionMembers(stored.privacy), includeApiKeysInExports: false },
    localApiPort: "localApiPort" in stored ? stored.localApiPort : defaults.localApiPort,
  } as ControlSettings;
}

/** Repairs and stores the record. Members other than the fixed ones go out as given; the next load merges them. */
export function saveControlSettings(settings: ControlSettings): void {
  const record: Record<string, unknown> = {
    ...settings,
    memoryPolicy: { ...sectionMembers(settings.memoryPolicy), requireApprovalBeforeDurableMemory: true },
    contextPack: normalizeContextPackSettings(settings.contextPack),
    privacy: { ...sectionMembers(settings.privacy), includeApiKeysInExports: false },
  };
  writeLocalJson(CONTROL_SETTINGS_KEY, record);
}
