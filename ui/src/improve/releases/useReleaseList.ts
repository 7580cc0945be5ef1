// The releases and experiments the modal lists, and which release is selected. Opening the modal loads them;
// a later load supersedes an earlier one, so a late answer never replaces what a newer load brought.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";
import { listExperiments, listSnapshots, type TrainingExperiment, type TrainingSnapshot } from "../../lib/improveLifecycleCommands";

const LIST_LIMIT = 100;

export function useReleaseList(isOpen: boolean, selectId: string | null | undefined, setError: (text: string | null) => void) {
  const [releases, setReleases] = useState<TrainingSnapshot[]>([]);
  const [experiments, setExperiments] = useState<TrainingExperiment[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const latestLoad = useRef(0);
  const reportError = useRef(setError);
  useEffect(() => {
    reportError.current = setError;
  });

  /** Loads both lists and keeps `prefer`, else the current selection, selected while it is still listed. */
  const load = useCallback(async (prefer?: string | null) => {
    const ticket = ++latestLoad.current;
    setLoading(true);
    reportError.current(null);
    try {
      const [nextReleases, nextExperiments] = await Promise.all([listSnapshots(LIST_LIMIT), listExperiments(LIST_LIMIT)]);
      if (ticket !== latestLoad.current) return;
      setReleases(nextReleases);
      setExperiments(nextExperiments);
      setSelectedId((current) => {
        const wanted = [prefer, current].find((id) => id && nextReleases.some((r) => r.snapshot_id === id));
        return wanted ?? nextReleases[0]?.snapshot_id ?? null;
      });
    } catch (failure) {
      if (ticket === latestLoad.current) reportError.current(failureText(failure));
    } finally {
      if (ticket === latestLoad.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void (async () => {
      if (isOpen) await load(selectId);
    })();
  }, [isOpen, selectId, load]);

  return { releases, experiments, selectedId, setSelectedId, loading, load };
}
