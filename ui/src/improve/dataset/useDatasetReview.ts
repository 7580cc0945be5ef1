// The user's review of the examples: split and quality decisions and text edits, kept in the capsule. Until the
// stored documents have loaded nothing is saved and no change is taken: a save would write the empty documents
// over the stored ones, and a change would be replaced by the loaded value. Each save failure keeps its text
// until that document saves.
import { useCallback, useEffect, useState } from "react";
import { failureText } from "../../lib/failureText";
import { getState, saveState } from "../../lib/improveLifecycleCommands";
import type { DatasetDecisions, DatasetOverrides } from "../datasetCandidates";
import { LEGACY_DATASET_DECISIONS_KEY, LEGACY_DATASET_OVERRIDES_KEY, readLegacyObject, removeLegacyKey } from "../legacyStorage";
import { useDelayedSave } from "../delayedSave";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value != null && typeof value === "object" && !Array.isArray(value);
}

/** The capsule's value of a key, else the legacy object (saved to the capsule when it holds entries). */
async function loadDocument<T extends object>(key: string, legacyKey: string): Promise<T> {
  const stored = await getState(key);
  if (stored != null) return (isPlainObject(stored) ? stored : {}) as T;
  const legacy = readLegacyObject<T>(legacyKey);
  if (Object.keys(legacy).length > 0) await saveState(key, legacy);
  return legacy;
}

export type StateLoad = "loading" | "loaded" | "failed";

export function useDatasetReview() {
  const [decisions, setDecisions] = useState<DatasetDecisions>({});
  const [overrides, setOverrides] = useState<DatasetOverrides>({});
  const [stateLoad, setStateLoad] = useState<StateLoad>("loading");
  const [stateAttempt, setStateAttempt] = useState(0);
  const [stateError, setStateError] = useState<string | null>(null);
  const [saveErrors, setSaveErrors] = useState<{ decisions: string | null; edits: string | null }>({ decisions: null, edits: null });
  const stateLoaded = stateLoad === "loaded";

  /** Reads the stored review again after a failed read; a loaded or loading review is left as it is. */
  const retryLoad = () => {
    if (stateLoad !== "failed") return;
    setStateLoad("loading");
    setStateAttempt((n) => n + 1);
  };

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [loadedDecisions, loadedOverrides] = await Promise.all([
          loadDocument<DatasetDecisions>("dataset_decisions", LEGACY_DATASET_DECISIONS_KEY),
          loadDocument<DatasetOverrides>("dataset_overrides", LEGACY_DATASET_OVERRIDES_KEY),
        ]);
        if (!live) return;
        setDecisions(loadedDecisions);
        setOverrides(loadedOverrides);
        removeLegacyKey(LEGACY_DATASET_DECISIONS_KEY);
        removeLegacyKey(LEGACY_DATASET_OVERRIDES_KEY);
        setStateError(null);
        setStateLoad("loaded");
      } catch (failure) {
        if (!live) return;
        setStateError(`Could not load capsule training state: ${failureText(failure)}`);
        setStateLoad("failed");
      }
    })();
    return () => {
      live = false;
    };
  }, [stateAttempt]);

  const saveDecisions = useCallback(
    (value: unknown) =>
      saveState("dataset_decisions", value).then(() => setSaveErrors((old) => (old.decisions == null ? old : { ...old, decisions: null }))),
    [],
  );
  const saveEdits = useCallback(
    (value: unknown) =>
      saveState("dataset_overrides", value).then(() => setSaveErrors((old) => (old.edits == null ? old : { ...old, edits: null }))),
    [],
  );
  const decisionsFailed = useCallback(
    (failure: unknown) => setSaveErrors((old) => ({ ...old, decisions: `Could not save dataset decisions: ${failureText(failure)}` })),
    [],
  );
  const editsFailed = useCallback(
    (failure: unknown) => setSaveErrors((old) => ({ ...old, edits: `Could not save dataset edits: ${failureText(failure)}` })),
    [],
  );
  useDelayedSave(saveDecisions, decisions, stateLoaded, decisionsFailed, "Could not save dataset decisions: ");
  useDelayedSave(saveEdits, overrides, stateLoaded, editsFailed, "Could not save dataset edits: ");

  return {
    decisions,
    setDecisions,
    overrides,
    setOverrides,
    stateLoaded,
    retryLoad,
    /** The read's failure, then the two documents' save failures. */
    errors: [stateError, saveErrors.decisions, saveErrors.edits],
    saveDecisions,
    saveEdits,
  };
}
