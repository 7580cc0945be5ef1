// The Workbench's data: health, current memory, the proposal inbox and the memory API's status read together
// (only the newest load stores its answers), the injection preview, and the export and API switch writes.
import { useEffect, useRef, useState } from "react";
import { loadControlSettings } from "../lib/appSettings";
import { failureText } from "../lib/failureText";
import {
  buildInjection,
  configureLocalApi,
  exportBundle,
  getHealth,
  getLocalApiStatus,
  listItems,
  listProposals,
  type ExportProfile,
  type LocalMemoryApiStatus,
  type MemoryExportResult,
  type MemoryHealthExport,
  type MemoryProposal,
  type SavedMemoryInjection,
  type SavedMemoryItem,
} from "../lib/memoryCommands";
import { localApiSwitchRequest, workbenchExportRequest } from "./workbenchRules";

export type BusyAction = "preview" | "portable" | "dgx" | "api";

export const DEFAULT_PREVIEW_QUERY = "What should the agent remember right now?";

export function useWorkbench() {
  const [health, setHealth] = useState<MemoryHealthExport | null>(null);
  const [items, setItems] = useState<SavedMemoryItem[]>([]);
  const [proposals, setProposals] = useState<MemoryProposal[]>([]);
  const [preview, setPreview] = useState<SavedMemoryInjection | null>(null);
  const [apiStatus, setApiStatus] = useState<LocalMemoryApiStatus | null>(null);
  const [lastExport, setLastExport] = useState<MemoryExportResult | null>(null);
  const [exportFolder, setExportFolder] = useState("");
  const [refreshing, setRefreshing] = useState(true);
  // The panels claim "none yet" only once the reads have answered; until then (or after a failed first load,
  // whose text and Retry are in the banner) they say nothing of what the capsule holds.
  const [answered, setAnswered] = useState(false);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Loads can overlap (a reload after an export while Retry runs); only the newest one stores its answers.
  const loadSerial = useRef(0);
  const started = useRef(false);

  const load = async () => {
    const serial = ++loadSerial.current;
    setRefreshing(true);
    setError(null);
    try {
      const [nextHealth, nextItems, nextProposals, nextStatus] = await Promise.all([
        getHealth(),
        listItems({ limit: 500, offset: 0 }),
        listProposals({ limit: 100, offset: 0 }),
        getLocalApiStatus(),
      ]);
      if (serial !== loadSerial.current) return;
      setHealth(nextHealth);
      setItems(nextItems);
      setProposals(nextProposals);
      setApiStatus(nextStatus);
      setAnswered(true);
    } catch (failure) {
      if (serial === loadSerial.current) setError(failureText(failure));
    } finally {
      if (serial === loadSerial.current) setRefreshing(false);
    }
  };

  const runPreview = async (query: string) => {
    setBusy("preview");
    try {
      const { contextPack } = loadControlSettings();
      setPreview(
        await buildInjection({
          query,
          max_items: contextPack.maxSavedMemories,
          max_chars: contextPack.maxSavedMemoryChars,
        }),
      );
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void load();
    void runPreview(DEFAULT_PREVIEW_QUERY);
    // Only on first display; later loads come from the buttons.
  }, []);

  // The dialog's export: never rejects, so the dialog always closes; a failure shows on the Workbench.
  const exportWith = async (profile: ExportProfile, dialogFolder: string | null) => {
    setBusy(profile);
    setError(null);
    try {
      const outcome = workbenchExportRequest(profile, dialogFolder, exportFolder, loadControlSettings());
      if ("error" in outcome) {
        setError(outcome.error);
        return;
      }
      setLastExport(await exportBundle(outcome.req));
      await load();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  const switchApi = async () => {
    setBusy("api");
    try {
      setApiStatus(await configureLocalApi(localApiSwitchRequest(apiStatus)));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(null);
    }
  };

  return {
    health,
    items,
    proposals,
    preview,
    apiStatus,
    lastExport,
    exportFolder,
    setExportFolder,
    refreshing,
    answered,
    busy,
    error,
    load,
    runPreview,
    exportWith,
    switchApi,
  };
}
