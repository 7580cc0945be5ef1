// The project list as the knowledge pages need it for routing. The shell's work store holds it; after a fresh
// load of one of these pages the store is still empty, so the page fills it itself rather than routing every
// row under the wrong base.
import { useEffect, useRef } from "react";
import { refreshProjectList } from "../work/workCommands";
import { useWorkStore } from "../work/workStore";
import type { ProjectRef } from "../lib/knowledgeLabels";

/** Loads the project list into the work store; a failure is only logged. */
export async function loadProjectsIntoStore(): Promise<void> {
  try {
    await refreshProjectList();
  } catch (failure) {
    console.error("Failed to load projects:", failure);
  }
}

/**
 * The work store's projects, loaded once when the page finds the store empty, or once on every first display
 * with `reload`.
 */
export function useStoredProjects({ reload = false }: { reload?: boolean } = {}): readonly ProjectRef[] {
  const projects = useWorkStore().projects;
  const requested = useRef(false);
  useEffect(() => {
    if (requested.current || (!reload && projects.length > 0)) return;
    requested.current = true;
    void loadProjectsIntoStore();
  }, [projects.length, reload]);
  return projects;
}
