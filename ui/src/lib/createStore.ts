// A small external store: one state object, replaced (never mutated) on every change, and the listeners told
// after each change. Its `subscribe` and `getState` are what React's useSyncExternalStore takes.
import { useSyncExternalStore } from "react";

export interface Store<S> {
  getState(): S;
  subscribe(listener: () => void): () => void;
  /** Replaces the state by a copy with the patch laid over it, then tells every listener. */
  setState(patch: Partial<S>): void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  const listeners = new Set<() => void>();
  let state = initial;
  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    setState(patch) {
      state = { ...state, ...patch };
      for (const listener of listeners) listener();
    },
  };
}

/** Reads a store's state and re-renders the component whenever it changes. */
export function useStore<S>(store: Pick<Store<S>, "getState" | "subscribe">): S {
  return useSyncExternalStore(store.subscribe, store.getState);
}
