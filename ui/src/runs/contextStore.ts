// The Lab's context selection. Emptied whenever the open capsule changes.
import { createStore, useStore } from "../app/createStore";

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

export const contextStore = createStore<ContextState>(emptyContextState());

export function resetContextState(): void {
  contextStore.setState(emptyContextState());
}

export function useContextStore(): ContextState {
  return useStore(contextStore);
}
