// The project list as the knowledge pages need it for routing. The shell's work store holds it; after a fresh
// load of one of these pages the store is still empty, so the page fills it itself rather than routing every
// row under the wrong base.
import { useEffect, useRef } from "react";
import { invokeCommand } from "../app/invokeCommand";
import { useWorkStore, workStore } from "../work/workStore";
import type { ProjectRef } from "./knowledgeLabels";

export function listProjects(): Promise<ProjectRef[]> {
  return invokeCommand<ProjectRef[]>("list_projects");
}

/** Loads the project list into the work store; a failure is only logged. */
export async function loadProjectsIntoStore(): Promise<void> {
  try {
    const projects = await listProjects();
    workStore.setProjects(projects as Parameters<typeof workStore.setProjects>[0]);
  } catch (failure) {
    console.error("Failed to load projects:", failure);
  }
}

/** The work store's projects, loaded once when the page finds the store empty. */
export function useStoredProjects(): readonly ProjectRef[] {
  const projects = useWorkStore().projects as unknown as readonly ProjectRef[];
  const requested = useRef(false);
  useEffect(() => {
    if (requested.current || projects.length > 0) return;
    requested.current = true;
    void loadProjectsIntoStore();
  }, [projects.length]);
  return projects;
}
