// What Training Readiness grades, read together from memory, proposals, runs and the stored eval and dataset
// documents (an answer for a page no longer shown is dropped), and the memory bundle export, after which the
// inputs are read again.
import { useEffect, useState } from "react";
import { failureText } from "../lib/failureText";
import { loadControlSettings } from "../lib/appSettings";
import { exportBundle, listItems, listProposals, type MemoryExportResult } from "../lib/memoryCommands";
import { listRuns } from "../lib/runCommands";
import { getState } from "../lib/improveLifecycleCommands";
import { LEGACY_EVAL_CASES_KEY, LEGACY_EVAL_RESULTS_KEY, normalizeEvalCases, normalizeEvalResults } from "./evalModel";
import { LEGACY_DATASET_DECISIONS_KEY, LEGACY_DATASET_OVERRIDES_KEY, readLegacyArray, readLegacyObject } from "./legacyStorage";
import type { ReadinessInputs } from "./readiness";
import type { DatasetDecisions, DatasetOverrides } from "./datasetCandidates";

const EMPTY: ReadinessInputs = { memories: [], proposals: [], runs: [], evalCases: [], evalResults: [], decisions: {}, overrides: {} };

async function loadInputs(): Promise<ReadinessInputs> {
  const [memories, proposals, runs, cases, results, decisions, overrides] = await Promise.all([
    listItems({ limit: 1000, offset: 0 }),
    listProposals({ limit: 1000, offset: 0 }),
    listRuns({ limit: 500, offset: 0 }),
    getState("eval_cases"),
    getState("eval_results"),
    getState("dataset_decisions"),
    getState("dataset_overrides"),
  ]);
  const object = <T extends object>(value: unknown, legacyKey: string): T =>
    value != null && typeof value === "object" && !Array.isArray(value) ? (value as T) : readLegacyObject<T>(legacyKey);
  return {
    memories,
    proposals,
    runs,
    evalCases: normalizeEvalCases(cases ?? readLegacyArray(LEGACY_EVAL_CASES_KEY) ?? []),
    evalResults: normalizeEvalResults(results ?? readLegacyArray(LEGACY_EVAL_RESULTS_KEY) ?? []),
    decisions: object<DatasetDecisions>(decisions, LEGACY_DATASET_DECISIONS_KEY),
    overrides: object<DatasetOverrides>(overrides, LEGACY_DATASET_OVERRIDES_KEY),
  };
}

export function useTrainingReadiness() {
  const [inputs, setInputs] = useState<ReadinessInputs>(EMPTY);
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState<"portable" | "dgx" | null>(null);
  const [exported, setExported] = useState<MemoryExportResult | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      setLoading(true);
      setError(null);
      try {
        const loaded = await loadInputs();
        if (live) setInputs(loaded);
      } catch (failure) {
        if (live) setError(failureText(failure));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [reloads]);

  const runExport = async (profile: "portable" | "dgx") => {
    const settings = loadControlSettings();
    if (profile === "dgx" && !settings.privacy.directDgxWriteEnabled) {
      setError("Enable direct DGX write in Settings > Privacy before applying the bundle to the DGX context path.");
      return;
    }
    const folder = (profile === "dgx" ? settings.sync.dgxExportDir : settings.sync.exportDir).trim();
    setExporting(profile);
    setError(null);
    try {
      setExported(await exportBundle({ profile, export_dir: folder === "" ? null : folder }));
      setReloads((n) => n + 1);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setExporting(null);
    }
  };

  return { inputs, loading, error, exporting, exported, reload: () => setReloads((n) => n + 1), runExport };
}
