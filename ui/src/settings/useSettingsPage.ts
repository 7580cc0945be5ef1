// The Settings page's data: the providers and control settings edited in memory until saved, the open
// capsule's status (following a capsule created or unlocked on the page) and the memory API's status, both read
// at once on first display, and the writes, one at a time, each leaving its success or failure text.
import { useEffect, useState } from "react";
import { getCapsuleStatus } from "../capsule/capsuleCommands";
import { useCapsuleStore } from "../capsule/capsuleStore";
import type { CapsuleStatus } from "../capsule/capsuleTypes";
import { getLocalApiStatus, type ExportProfile, type LocalMemoryApiStatus, type MemoryExportResult } from "../lib/memoryCommands";
import { failureText } from "../lib/failureText";
import { loadControlSettings, type ControlSettings } from "../lib/appSettings";
import { loadProviders, type ModelProvider } from "../lib/providers";
import { CAPSULE_STATUS_FAILED, clearKeys, exportWithProfile, saveSettingsAndKeys, toggleLocalApi, type Outcome } from "./settingsActions";

export type BusyAction = "settings" | "credentials" | "api" | "export";

export function useSettingsPage() {
  const [capsuleStatus, setCapsuleStatus] = useState<CapsuleStatus | null>(null);
  // The line below the capsule list claims no state before its read answered, and shows a failed read as such.
  const [capsuleRead, setCapsuleRead] = useState<"loading" | "loaded" | "failed">("loading");
  const { runtimeStatus } = useCapsuleStore();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [providers, setProviders] = useState<ModelProvider[]>(loadProviders);
  const [settings, setSettings] = useState<ControlSettings>(loadControlSettings);
  const [apiStatus, setApiStatus] = useState<LocalMemoryApiStatus | null>(null);
  const [lastExport, setLastExport] = useState<MemoryExportResult | null>(null);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  // The answers land in callbacks, so a load started by the mount effect never sets state while it runs.
  const loadCapsuleStatus = () =>
    getCapsuleStatus().then(
      (status) => {
        setCapsuleStatus(status);
        setCapsuleRead("loaded");
        setError(null);
      },
      (failure) => {
        console.error(failure);
        setCapsuleRead((read) => (read === "loaded" ? read : "failed"));
        setError(CAPSULE_STATUS_FAILED);
      },
    );

  // A capsule created or unlocked in the list above changes the open capsule: the line follows it.
  const [followedStatus, setFollowedStatus] = useState(runtimeStatus);
  if (followedStatus !== runtimeStatus) {
    setFollowedStatus(runtimeStatus);
    if (runtimeStatus != null) {
      setCapsuleStatus(runtimeStatus);
      setCapsuleRead("loaded");
    }
  }

  const loadApiStatus = () =>
    getLocalApiStatus().then(setApiStatus, (failure) => setError(failureText(failure)));

  // Both loads start together; neither waits for the other.
  useEffect(() => {
    void loadCapsuleStatus();
    void loadApiStatus();
  }, []);

  const run = async (action: BusyAction, work: () => Promise<Outcome>) => {
    setBusy(action);
    setError(null);
    const outcome = await work();
    if (outcome.success !== undefined) setSuccess(outcome.success);
    if (outcome.error !== undefined) setError(outcome.error);
    setBusy(null);
  };

  const saveAll = () => run("settings", () => saveSettingsAndKeys(providers, settings));

  const clearAllKeys = () =>
    run("credentials", async () => {
      const outcome = await clearKeys(providers);
      if (outcome.providers) setProviders(outcome.providers);
      return outcome;
    });

  const toggleApi = () =>
    run("api", async () => {
      const outcome = await toggleLocalApi(apiStatus, settings.localApiPort);
      if (outcome.status) setApiStatus(outcome.status);
      return outcome;
    });

  const exportBundleWith = (profile: ExportProfile, directory: string | null) =>
    run("export", async () => {
      const outcome = await exportWithProfile(profile, directory, settings);
      if (outcome.result) setLastExport(outcome.result);
      return outcome;
    });

  const updateProvider = (id: string, patch: Partial<ModelProvider>) =>
    setProviders((list) => list.map((provider) => (provider.id === id ? { ...provider, ...patch } : provider)));

  return {
    capsuleStatus,
    capsuleRead,
    error,
    success,
    providers,
    settings,
    setSettings,
    apiStatus,
    lastExport,
    busy,
    loadCapsuleStatus,
    loadApiStatus,
    saveAll,
    clearAllKeys,
    toggleApi,
    exportBundleWith,
    updateProvider,
  };
}
