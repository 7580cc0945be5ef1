// The eval cases, results and active suite kept in the capsule. Nothing is written back until the stored state
// has loaded, so a failed or slow read never overwrites what the capsule holds; from then on every change of
// either list is saved at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";
import { getState, saveState } from "../../lib/improveLifecycleCommands";
import {
  DEFAULT_EVAL_CASES,
  LEGACY_EVAL_CASES_KEY,
  LEGACY_EVAL_RESULTS_KEY,
  normalizeEvalCases,
  normalizeEvalResults,
  type EvalCase,
  type EvalResult,
} from "../evalModel";
import { readLegacyArray, removeLegacyKey } from "../legacyStorage";

export interface EvalState {
  cases: EvalCase[];
  results: EvalResult[];
  activeSuite: string | null;
  loaded: boolean;
  setCases: (update: EvalCase[] | ((old: EvalCase[]) => EvalCase[])) => void;
  setResults: (update: EvalResult[] | ((old: EvalResult[]) => EvalResult[])) => void;
  setActiveSuite: (id: string | null) => void;
  /** An edited case no longer matches a frozen suite: the active suite is dropped and the drop saved. */
  clearSuiteForEdit: () => void;
}

export function useEvalState({
  onError,
  onLoaded,
}: {
  onError: (text: string) => void;
  /** Called once with the stored cases, to settle a selection made on the cases shown before. */
  onLoaded?: (cases: EvalCase[]) => void;
}): EvalState {
  const [cases, setCases] = useState<EvalCase[]>(() =>
    normalizeEvalCases(readLegacyArray(LEGACY_EVAL_CASES_KEY) ?? DEFAULT_EVAL_CASES),
  );
  const [results, setResults] = useState<EvalResult[]>(() => normalizeEvalResults(readLegacyArray(LEGACY_EVAL_RESULTS_KEY) ?? []));
  const [activeSuite, setActiveSuite] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const callbacks = useRef({ onError, onLoaded });
  useEffect(() => {
    callbacks.current = { onError, onLoaded };
  });

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [storedCases, storedResults, storedSuite] = await Promise.all([
          getState("eval_cases"),
          getState("eval_results"),
          getState<string>("active_eval_suite"),
        ]);
        if (!live) return;
        const nextCases = normalizeEvalCases(storedCases ?? readLegacyArray(LEGACY_EVAL_CASES_KEY) ?? DEFAULT_EVAL_CASES);
        setCases(nextCases);
        setResults(normalizeEvalResults(storedResults ?? readLegacyArray(LEGACY_EVAL_RESULTS_KEY) ?? []));
        setActiveSuite(typeof storedSuite === "string" ? storedSuite : null);
        callbacks.current.onLoaded?.(nextCases);
        removeLegacyKey(LEGACY_EVAL_CASES_KEY);
        removeLegacyKey(LEGACY_EVAL_RESULTS_KEY);
        setLoaded(true);
      } catch (failure) {
        if (live) callbacks.current.onError(`Could not load capsule eval state: ${failureText(failure)}`);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  // Each list is also saved once right after loading, which moves a legacy copy into the capsule.
  useEffect(() => {
    if (!loaded) return;
    saveState("eval_cases", cases).catch((failure: unknown) => callbacks.current.onError(`Could not save eval cases: ${failureText(failure)}`));
  }, [cases, loaded]);
  useEffect(() => {
    if (!loaded) return;
    saveState("eval_results", results).catch((failure: unknown) =>
      callbacks.current.onError(`Could not save eval results: ${failureText(failure)}`),
    );
  }, [results, loaded]);

  const clearSuiteForEdit = useCallback(() => {
    if (activeSuite === null) return;
    setActiveSuite(null);
    saveState("active_eval_suite", null).catch((failure: unknown) =>
      callbacks.current.onError(`Could not invalidate edited eval suite: ${failureText(failure)}`),
    );
  }, [activeSuite]);

  return { cases, results, activeSuite, loaded, setCases, setResults, setActiveSuite, clearSuiteForEdit };
}
