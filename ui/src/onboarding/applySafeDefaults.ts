import { loadControlSettings, saveControlSettings } from "../lib/appSettings";
import { loadProviders, saveProviders } from "../lib/providers";

export const SAFE_DEFAULTS_NOTICE = "Safe local-first defaults saved.";

/**
 * Resets memory review, context-pack limits and privacy to local-first values and routes models to local
 * providers only. Library/project/media inclusion, the export folders and the API port are the user's and stay.
 * Both saves drop storage failures, so this cannot fail.
 */
export function applySafeDefaults(): void {
  const settings = loadControlSettings();
  saveControlSettings({
    ...settings,
    memoryPolicy: {
      ...settings.memoryPolicy,
      autoProposeMemories: false,
      requireApprovalBeforeDurableMemory: true,
      allowModelAssistedExtraction: false,
      defaultMemoryScope: "global",
      conflictBehavior: "surface",
    },
    contextPack: {
      ...settings.contextPack,
      maxSavedMemories: 24,
      maxSavedMemoryChars: 32000,
      maxRetrievedFragments: 12,
      maxCharsPerRetrievedFragment: 2400,
      showPreviewBeforeModelCall: true,
    },
    privacy: {
      ...settings.privacy,
      allowRemoteProviders: false,
      warnBeforeRemoteMedia: true,
      includeApiKeysInExports: false,
      directDgxWriteEnabled: false,
    },
  });

  saveProviders(
    loadProviders().map((provider) => {
      if (provider.capabilities.local !== true) return { ...provider, enabled: false };
      if (provider.id === "local-ollama") return { ...provider, enabled: true };
      return provider;
    }),
  );
}
