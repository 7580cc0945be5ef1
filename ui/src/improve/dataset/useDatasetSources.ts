// The records the Dataset Builder derives its examples from. A refresh supersedes the load before it; a failed
// load keeps its text until a later load succeeds.
import { useCallback, useEffect, useState } from "react";
import { failureText } from "../../lib/failureText";
import { listItems, listProposals, type MemoryProposal, type SavedMemoryItem } from "../../lib/memoryCommands";
import { listRuns, type ModelRun } from "../../lib/runCommands";
import { getState, listEvalCorrections, type EvalCorrection } from "../../lib/improveLifecycleCommands";
import { LEGACY_EVAL_CASES_KEY, LEGACY_EVAL_RESULTS_KEY, normalizeEvalCases, normalizeEvalResults, type EvalCase, type EvalResult } from "../evalModel";
import { readLegacyArray } from "../legacyStorage";

export interface Sources {
  memories: SavedMemoryItem[];
  proposals: MemoryProposal[];
  runs: ModelRun[];
  evalCases: EvalCase[];
  evalResults: EvalResult[];
  corrections: EvalCorrection[];
}

const EMPTY_SOURCES: Sources = { memories: [], proposals: [], runs: [], evalCases: [], evalResults: [], corrections: [] };

async function stateArray(key: string, legacyKey: string): Promise<unknown[]> {
  const value = await getState(key);
  if (value != null) return Array.isArray(value) ? value : [];
  return readLegacyArray(legacyKey) ?? [];
}

async function loadSources(): Promise<Sources> {
  const [memories, proposals, runs, cases, results, corrections] = await Promise.all([
    listItems({ limit: 1000, offset: 0 }),
    listProposals({ limit: 1000, offset: 0 }),
    listRuns({ limit: 500, offset: 0 }),
    stateArray("eval_cases", LEGACY_EVAL_CASES_KEY),
    stateArray("eval_results", LEGACY_EVAL_RESULTS_KEY),
    listEvalCorrections(),
  ]);
  return {
    memories,
    proposals,
    runs,
    evalCases: normalizeEvalCases(cases),
    evalResults: normalizeEvalResults(results),
    corrections,
  };
}

export function useDatasetSources() {
  const [sources, setSources] = useState<Sources>(EMPTY_SOURCES);
  const [loading, setLoading] = useState(true);
  const [sourcesError, setSourcesError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const refresh = useCallback(() => setReloads((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    void (async () => {
      setLoading(true);
      try {
        const loaded = await loadSources();
        if (!live) return;
        setSources(loaded);
        setSourcesError(null);
      } catch (failure) {
        if (live) setSourcesError(failureText(failure));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [reloads]);

  return { sources, loading, sourcesError, refresh };
}
