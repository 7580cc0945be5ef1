// The logged runs that have an output to score. A reload supersedes the load before it: a late answer of an
// earlier load is dropped.
import { useEffect, useMemo, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";
import { listRuns, type ModelRun } from "../../lib/runCommands";

const RUN_LIMIT = 200;

export function useEvalRuns(onError: (text: string) => void) {
  const [runs, setRuns] = useState<ModelRun[]>([]);
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const reportError = useRef(onError);
  useEffect(() => {
    reportError.current = onError;
  });

  useEffect(() => {
    let live = true;
    void (async () => {
      setLoading(true);
      try {
        const loadedRuns = await listRuns({ limit: RUN_LIMIT, offset: 0 });
        if (live) setRuns(loadedRuns.filter((r) => (r.output_text ?? "").trim() !== ""));
      } catch (failure) {
        if (live) reportError.current(failureText(failure));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [reloads]);

  const runsById = useMemo(() => new Map(runs.map((r) => [r.id, r])), [runs]);
  return { runs, runsById, loading, reload: () => setReloads((n) => n + 1) };
}
