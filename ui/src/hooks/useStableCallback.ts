// A function whose identity never changes but that always runs the latest one given, so memoised children
// (a list of thousands of rows) are not re-rendered just because the page made new handlers.
import { useCallback, useEffect, useRef } from "react";

export function useStableCallback<A extends unknown[], R>(callback: (...args: A) => R): (...args: A) => R {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
