// The Lab's context selection. Emptied whenever the open capsule changes.
import { useSyncExternalStore } from "react";

export interface ContextSelection {
  selectedProjects: number[];
  manuallySelectedThreads: number[];
  allThreadsInScope: number[];
}

export interface ContextScope {
  project_ids?: number[];
  thread_ids?: number[];
}

export interface ContextState {
  allThreads: unknown[];
  contextSelection: ContextSelection;
  scope: ContextScope;
}

function emptyContextState(): ContextState {
  return {
    allThreads: [],
    contextSelection: { selectedProjects: [], manuallySelectedThreads: [], allThreadsInScope: [] },
    scope: {},
  };
}

const listeners = new Set<() => void>();
let state: ContextState = emptyContextState();

export const contextStore = {
  getState: (): ContextState => state,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  setState(patch: Partial<ContextState>): void {
    state = { ...state, ...patch };
    for (const listener of listeners) listener();
  },
};

export function resetContextState(): void {
  contextStore.setState(emptyContextState());
}

export function useContextStore(): ContextState {
  return useSyncExternalStore(contextStore.subscribe, contextStore.getState);
}
