// The Lab's list loads. Loads of one list may overlap (a turn reloads while the selection changes), so only the
// newest load of a list may show its answer, and only while what it was asked for is still shown. A failed
// load keeps its text until a later load of the same list succeeds.
import { useCallback, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";

export interface ListLoads {
  /** The failures still standing, by list, each as the text to show. */
  errors: ReadonlyMap<string, string>;
  /**
   * Starts a load of `list` (`what` names it in the failure text). Resolves true when its answer was shown;
   * false when it failed or a newer load of the list, or a change of what is shown, made it stale.
   */
  load: <T>(list: string, what: string, request: Promise<T>, show: (value: T) => void, stillShown?: () => boolean) => Promise<boolean>;
  /**
   * The outcome of the newest load of `list` started so far, once it has one: true when its answer was shown (or
   * no load was started), false when it failed or went stale.
   */
  settled: (list: string) => Promise<boolean>;
}

export function loadFailureText(what: string, failure: unknown): string {
  const text = failureText(failure, { messageOnly: true });
  return text !== "" ? `Could not load ${what}: ${text}` : `Could not load ${what}.`;
}

export function useListLoads(): ListLoads {
  const newest = useRef(new Map<string, number>());
  const outcomes = useRef(new Map<string, Promise<boolean>>());
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(() => new Map());

  const setError = useCallback((list: string, text: string | null) => {
    setErrors((current) => {
      if (text == null ? !current.has(list) : current.get(list) === text) return current;
      const next = new Map(current);
      if (text == null) next.delete(list);
      else next.set(list, text);
      return next;
    });
  }, []);

  const load = useCallback(
    <T,>(list: string, what: string, request: Promise<T>, show: (value: T) => void, stillShown: () => boolean = () => true) => {
      const mine = (newest.current.get(list) ?? 0) + 1;
      newest.current.set(list, mine);
      const current = () => newest.current.get(list) === mine && stillShown();
      const outcome = request.then(
        (value) => {
          if (!current()) return false;
          show(value);
          setError(list, null);
          return true;
        },
        (failure: unknown) => {
          if (current()) setError(list, loadFailureText(what, failure));
          return false;
        },
      );
      outcomes.current.set(list, outcome);
      return outcome;
    },
    [setError],
  );

  const settled = useCallback((list: string) => outcomes.current.get(list) ?? Promise.resolve(true), []);

  return { errors, load, settled };
}
