// The project list that the Library, Projects, Lab, Evidence Sets and Annotations pages share. Emptied whenever
// the open capsule changes so no capsule's projects leak into another's pages.
import { useSyncExternalStore } from "react";

export interface WorkState {
  projects: unknown[];
}

const listeners = new Set<() => void>();
let state: WorkState = { projects: [] };

function set(next: WorkState) {
  state = next;
  for (const listener of listeners) listener();
}

export const workStore = {
  getState: (): WorkState => state,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  setProjects(projects: unknown[]): void {
    set({ ...state, projects });
  },
};

export function resetWorkState(): void {
  set({ projects: [] });
}

export function useWorkStore(): WorkState {
  return useSyncExternalStore(workStore.subscribe, workStore.getState);
}
