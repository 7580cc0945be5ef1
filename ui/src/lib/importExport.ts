// The native open-file call and the provider guess of the import button.
import { invokeCommand } from "./invokeCommand";
import type { ExportProvider } from "../types/knowledgeTypes";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface NativeFileDialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
}

export const IMPORT_DIALOG_OPTIONS: NativeFileDialogOptions = Object.freeze({
  multiple: false,
  filters: [{ name: "AI exports", extensions: ["zip", "json"] }],
});

/** Answers the chosen path, a list of paths, or null when the user cancels. */
export function openNativeFileDialog(options: NativeFileDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

const PROVIDER_WORDS: ReadonlyArray<[ExportProvider, readonly string[]]> = [
  ["chatgpt", ["chatgpt", "openai"]],
  ["claude", ["claude", "anthropic"]],
  ["grok", ["grok", "xai"]],
];

/** Guesses the export's provider from the whole path, folders included; null when no word matches. */
export function detectExportProvider(path: string): ExportProvider | null {
  const lower = path.toLowerCase();
  for (const [provider, words] of PROVIDER_WORDS) {
    if (words.some((word) => lower.includes(word))) return provider;
  }
  return null;
}
