// A comparison group with its runs, loaded again when the group changes (only the newest load stores its
// answer), and the two runs set side by side, remembered per group once that group's runs have answered.
import { useCallback, useEffect, useRef, useState } from "react";
import { getGroup, getRun, type ModelRun, type RunGroupWithItems } from "../../lib/runCommands";
import { initialSides, readPinnedEntry, writePinnedEntry, type PinnedEntry } from "./comparisonMetrics";

export function useComparisonGroup(groupId: number) {
  const [group, setGroup] = useState<RunGroupWithItems | null>(null);
  const [runs, setRuns] = useState<ModelRun[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [sides, setSides] = useState<PinnedEntry>({ leftRunId: null, rightRunId: null, leftPinned: false, rightPinned: false });
  const [sidesGroup, setSidesGroup] = useState<number | null>(null);
  const generation = useRef(0);

  const load = useCallback(async () => {
    generation.current += 1;
    const mine = generation.current;
    setLoading(true);
    setError(null);
    try {
      const loaded = await getGroup(groupId);
      const loadedRuns = loaded ? (await Promise.all(loaded.items.map((item) => getRun(item.run_id)))).filter((run): run is ModelRun => run != null) : [];
      if (generation.current !== mine) return;
      setGroup(loaded);
      setRuns(loadedRuns);
      setSides(initialSides(loadedRuns.map((run) => run.id), readPinnedEntry(groupId)));
      setSidesGroup(groupId);
    } catch (failure) {
      if (generation.current !== mine) return;
      setGroup(null);
      setRuns([]);
      setError(String(failure));
    } finally {
      if (generation.current === mine) setLoading(false);
    }
  }, [groupId]);

  useEffect(() => {
    // The load's state changes happen after its first answer.
    void Promise.resolve().then(load);
    return () => {
      generation.current += 1;
    };
  }, [load]);

  useEffect(() => {
    if (sidesGroup === groupId) writePinnedEntry(groupId, sides);
  }, [groupId, sides, sidesGroup]);

  return { group, runs, loading, error, sides, setSides, load };
}
