// The Lab's project and thread, kept for this visit only: coming back to the Lab opens them again (its address
// does not carry them), while a new start of the program opens as its route says.

export interface LabVisitSelection {
  projectId: number;
  threadId: number | null;
}

let lastSelection: LabVisitSelection | null = null;

/** Notes a selection; none (the Lab before its start has chosen) keeps the one noted before. */
export function rememberLabSelection(projectId: number | null, threadId: number | null): void {
  if (projectId != null) lastSelection = { projectId, threadId };
}

export function rememberedLabSelection(): LabVisitSelection | null {
  return lastSelection;
}
