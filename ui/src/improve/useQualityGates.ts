// The Quality Gates dialog's data: the frozen suites, the experiments and the saved gates, read each time the
// dialog opens, and its writes (freeze the cases, activate a suite, save a gate), each failure shown in the
// dialog until the next write starts.
import { useCallback, useEffect, useState } from "react";
import { failureText } from "../lib/failureText";
import {
  createEvalSuite,
  createQualityGate,
  listEvalSuites,
  listExperiments,
  listQualityGates,
  saveState,
  type EvalSuiteVersion,
  type QualityGateReport,
  type TrainingExperiment,
} from "../lib/improveLifecycleCommands";
import { normalizeEvalCases, type EvalCase } from "./evalModel";

const LIST_LIMIT = 100;

export function useQualityGates(isOpen: boolean, onActivateSuite: (suiteId: string, frozenCases: EvalCase[] | null) => void) {
  const [suites, setSuites] = useState<EvalSuiteVersion[]>([]);
  const [experiments, setExperiments] = useState<TrainingExperiment[]>([]);
  const [reports, setReports] = useState<QualityGateReport[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      const [nextSuites, nextExperiments, nextReports] = await Promise.all([
        listEvalSuites(LIST_LIMIT),
        listExperiments(LIST_LIMIT),
        listQualityGates(LIST_LIMIT),
      ]);
      setSuites(nextSuites);
      setExperiments(nextExperiments);
      setReports(nextReports);
    } catch (failure) {
      setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    void (async () => {
      if (isOpen) await reload();
    })();
  }, [isOpen, reload]);

  /** Freezes the cases as a new version of the suite of that label, and makes it the active one. */
  const freeze = async (label: string, cases: EvalCase[]) => {
    setBusy(true);
    setError(null);
    try {
      const created = await createEvalSuite({ label: label.trim(), cases_json: JSON.stringify(cases) });
      await saveState("active_eval_suite", created.suite_version_id);
      onActivateSuite(created.suite_version_id, null);
      await reload();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const choose = async (chosen: EvalSuiteVersion) => {
    setError(null);
    try {
      await saveState("active_eval_suite", chosen.suite_version_id);
      let frozen: EvalCase[] | null = null;
      try {
        frozen = normalizeEvalCases(JSON.parse(chosen.cases_json));
      } catch {
        frozen = null;
      }
      onActivateSuite(chosen.suite_version_id, frozen);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const saveGate = async (request: Parameters<typeof createQualityGate>[0]) => {
    setBusy(true);
    setError(null);
    try {
      const created = await createQualityGate(request);
      setSaved(`Saved ${created.report_id}`);
      await reload();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  return { suites, experiments, reports, busy, error, saved, freeze, choose, saveGate };
}
