// The selected release in full, and its label, notes and status as edited. Only the answer for the release
// still selected is shown: a late answer for one selected before is dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";
import { getSnapshot, type TrainingSnapshotDetail } from "../../lib/improveLifecycleCommands";
import { compareFingerprints, parseCandidates } from "./releaseFacts";

export function useReleaseDetail(isOpen: boolean, selectedId: string | null, setError: (text: string | null) => void) {
  const [detail, setDetail] = useState<TrainingSnapshotDetail | null>(null);
  const [label, setLabel] = useState("");
  const [notes, setNotes] = useState("");
  const [status, setStatus] = useState("draft");
  const latestFetch = useRef(0);
  const reportError = useRef(setError);
  useEffect(() => {
    reportError.current = setError;
  });

  const fetchDetail = useCallback(async (id: string) => {
    const ticket = ++latestFetch.current;
    try {
      const next = await getSnapshot(id);
      if (ticket !== latestFetch.current) return;
      setDetail(next);
      setLabel(next.label ?? "");
      setNotes(next.notes ?? "");
      setStatus(next.status);
    } catch (failure) {
      if (ticket === latestFetch.current) reportError.current(failureText(failure));
    }
  }, []);

  useEffect(() => {
    void (async () => {
      if (!isOpen) {
        latestFetch.current++;
        setDetail(null);
      } else if (selectedId) await fetchDetail(selectedId);
    })();
  }, [isOpen, selectedId, fetchDetail]);

  const candidates = useMemo(() => (detail ? parseCandidates(detail.dataset_json) : null), [detail]);
  return { detail, candidates, label, setLabel, notes, setNotes, status, setStatus, fetchDetail };
}

/** How the release chosen to compare with differs from the shown candidates; null until both are known. */
export function useFingerprintComparison(
  compareId: string,
  candidates: ReturnType<typeof parseCandidates>,
  setError: (text: string | null) => void,
) {
  const [compareDetail, setCompareDetail] = useState<TrainingSnapshotDetail | null>(null);
  const reportError = useRef(setError);
  useEffect(() => {
    reportError.current = setError;
  });

  useEffect(() => {
    let live = true;
    void (async () => {
      if (!compareId) {
        setCompareDetail(null);
        return;
      }
      try {
        const next = await getSnapshot(compareId);
        if (live) setCompareDetail(next);
      } catch (failure) {
        if (live) reportError.current(failureText(failure));
      }
    })();
    return () => {
      live = false;
    };
  }, [compareId]);

  return useMemo(() => {
    const other = compareDetail ? parseCandidates(compareDetail.dataset_json) : null;
    return candidates && other ? compareFingerprints(candidates, other) : null;
  }, [candidates, compareDetail]);
}
