// The Settings page's actions as plain async functions over the edited state: each answers what the page should
// show (messages and replaced values) and never rejects, so the page only copies the outcome into its state.
import { failureText } from "../lib/failureText";
import { saveControlSettings, type ControlSettings } from "../lib/appSettings";
import { clearProviderKeys, saveProviderKeys, saveProviders, type ModelProvider } from "../lib/providers";
import {
  configureLocalApi,
  exportBundle,
  type ExportProfile,
  type LocalMemoryApiStatus,
  type MemoryExportResult,
} from "../lib/memoryCommands";

export const SETTINGS_SAVED = "Settings saved. Provider keys are secured by the OS credential store.";
export const KEYS_NOT_PERSISTED = "Non-secret settings were saved, but provider keys were not persisted: ";
export const KEYS_CLEARED = "Provider API keys cleared from the OS credential store.";
export const KEYS_NOT_CLEARED = "Provider keys could not be cleared: ";
export const DGX_EXPORT_BLOCKED = "Enable direct DGX write in Privacy before exporting with the DGX profile.";
export const CAPSULE_STATUS_FAILED = "Failed to get capsule status.";

export interface Outcome {
  success?: string;
  error?: string;
}

/**
 * "Save Settings": the non-secret parts are stored first, so a failing credential store can never cost them;
 * after such a failure they are stored once more.
 */
export async function saveSettingsAndKeys(providers: ModelProvider[], settings: ControlSettings): Promise<Outcome> {
  saveProviders(providers);
  saveControlSettings(settings);
  try {
    await saveProviderKeys(providers);
    return { success: SETTINGS_SAVED };
  } catch (failure) {
    saveProviders(providers);
    saveControlSettings(settings);
    return { error: `${KEYS_NOT_PERSISTED}${failureText(failure)}` };
  }
}

/** Removes the keys of the edited list; the answer (every key null) becomes the edited list. */
export async function clearKeys(providers: ModelProvider[]): Promise<Outcome & { providers?: ModelProvider[] }> {
  try {
    const cleared = await clearProviderKeys(providers);
    return { providers: cleared, success: KEYS_CLEARED };
  } catch (failure) {
    return { error: `${KEYS_NOT_CLEARED}${failureText(failure)}` };
  }
}

/** Switches the memory API off when the last status says it runs, on otherwise, at the edited port. */
export async function toggleLocalApi(
  status: LocalMemoryApiStatus | null,
  port: number,
): Promise<Outcome & { status?: LocalMemoryApiStatus }> {
  try {
    const answer = await configureLocalApi({ enabled: status?.enabled !== true, port });
    return { status: answer };
  } catch (failure) {
    return { error: failureText(failure) };
  }
}

/**
 * Exports the memory bundle. DGX writes are refused unless the privacy switch allows them. Without a directory
 * from the dialog the profile's setting is used (the portable one trimmed); an empty one lets the backend pick.
 */
export async function exportWithProfile(
  profile: ExportProfile,
  directory: string | null | undefined,
  settings: ControlSettings,
): Promise<Outcome & { result?: MemoryExportResult }> {
  if (profile === "dgx" && settings.privacy.directDgxWriteEnabled !== true) {
    return { error: DGX_EXPORT_BLOCKED };
  }
  const fallback = profile === "dgx" ? settings.sync.dgxExportDir : String(settings.sync.exportDir ?? "").trim();
  const exportDir = directory ? directory : fallback;
  try {
    const result = await exportBundle({ profile, export_dir: exportDir ? exportDir : null });
    return { result, success: `Exported ${profile} bundle.` };
  } catch (failure) {
    return { error: failureText(failure) };
  }
}

/** A context-pack number field: empty or non-numeric text counts as 0 (the repair then bounds it). */
export function contextNumberFromText(text: string): number {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

/** The API port field: empty, zero or non-numeric becomes the default port; nothing else is bounded. */
export function localApiPortFromText(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) || value === 0 ? 39217 : value;
}

/** Time of an export: "Never" when missing, the raw text when it is no date, else local date and time. */
export function exportTimeText(value: string | null | undefined): string {
  if (!value) return "Never";
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleString();
}
