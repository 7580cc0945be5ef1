// The project list that the Library, Projects, Lab, Evidence Sets and Annotations pages share. Emptied whenever
// the open capsule changes so no capsule's projects leak into another's pages.
import { createStore, useStore } from "../lib/createStore";
import type { Project } from "../types/workTypes";

export interface WorkState {
  projects: Project[];
}

const store = createStore<WorkState>({ projects: [] });

export const workStore = {
  getState: store.getState,
  subscribe: store.subscribe,
  setProjects(projects: Project[]): void {
    store.setState({ projects });
  },
};

export function setProjects(projects: Project[]): void {
  workStore.setProjects(projects);
}

export function resetWorkState(): void {
  store.setState({ projects: [] });
}

export function useWorkStore(): WorkState {
  return useStore(store);
}
