// The Dataset Builder's delayed saves of its training-state documents. A change is saved a short while after the
// last one; leaving the page, or the window hiding it for good ("pagehide"), saves the pending value at once. A
// save that fails after the page has gone is kept here and shown by the page the next time it is mounted, since
// the page that made the change can no longer show it.
import { useEffect, useRef } from "react";
import { failureText } from "../lib/failureText";

export const SAVE_DELAY_MS = 350;

type Listener = () => void;

const failedAfterLeaving: string[] = [];
const listeners = new Set<Listener>();

/** Keeps the text of a save that failed once its page had gone, and tells a mounted page. */
export function noteFailureAfterLeaving(text: string): void {
  failedAfterLeaving.push(text);
  for (const listener of listeners) listener();
}

/** The failures kept since the last call, oldest first; taking them empties the list. */
export function takeFailuresAfterLeaving(): string[] {
  return failedAfterLeaving.splice(0);
}

/** Calls `listener` whenever a failure after leaving is noted; answers the unsubscribe. */
export function onFailureAfterLeaving(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/**
 * Saves `value` through `save` SAVE_DELAY_MS after it last changed, only while `enabled` (and once right after it
 * becomes enabled). A failure while the page is shown goes to `onError` with the failure; on leaving, the pending
 * value is saved at once and a failure is noted with `failurePrefix` before its text.
 */
export function useDelayedSave(
  save: (value: unknown) => Promise<unknown>,
  value: unknown,
  enabled: boolean,
  onError: (failure: unknown) => void,
  failurePrefix: string,
): void {
  const pending = useRef<{ value: unknown } | null>(null);
  const timer = useRef<number | null>(null);
  const latest = useRef({ save, onError, failurePrefix });
  useEffect(() => {
    latest.current = { save, onError, failurePrefix };
  });

  useEffect(() => {
    if (!enabled) return;
    pending.current = { value };
    timer.current = window.setTimeout(() => {
      timer.current = null;
      pending.current = null;
      latest.current.save(value).catch((failure: unknown) => latest.current.onError(failure));
    }, SAVE_DELAY_MS);
    return () => {
      if (timer.current != null) window.clearTimeout(timer.current);
      timer.current = null;
    };
  }, [value, enabled]);

  useEffect(() => {
    // The window may keep the page for a return (back-forward cache), so a failure still shows in it.
    const flushOnPageHide = () => {
      const left = pending.current;
      if (!left) return;
      pending.current = null;
      if (timer.current != null) window.clearTimeout(timer.current);
      timer.current = null;
      latest.current.save(left.value).catch((failure: unknown) => latest.current.onError(failure));
    };
    window.addEventListener("pagehide", flushOnPageHide);
    return () => {
      window.removeEventListener("pagehide", flushOnPageHide);
      const left = pending.current;
      pending.current = null;
      if (!left) return;
      const { save: saveNow, failurePrefix: prefix } = latest.current;
      saveNow(left.value).catch((failure: unknown) => noteFailureAfterLeaving(`${prefix}${failureText(failure)}`));
    };
  }, []);
}
