// The Lab's start, once per visit: the projects with the route's (or a Search hand-off's) selection, the
// comparison groups, the index status, the evidence sets, the hand-off's pack, and the runs a reload cut off.
import { useEffect, type Dispatch } from "react";
import { failureText } from "../../lib/failureText";
import { listProjects } from "../../work/workCommands";
import { workStore } from "../../work/workStore";
import type { Project } from "../../types/workTypes";
import type { RetrievalHit } from "../../lib/contextPack";
import { finishInterruptedRuns } from "../interruptedRuns";
import { takeHandoff } from "../knowledgeCalls";
import type { SelectionAction } from "./labSelection";
import type { LabLists } from "./useLabLists";
import { rememberedLabSelection, type LabVisitSelection } from "./labVisit";
import type { LabRetrieval } from "./useLabRetrieval";
import type { LabStatus } from "./useLabTurn";

function routeNumber(text: string | undefined): number | null {
  if (text == null || !/^\d+$/.test(text)) return null;
  return Number(text);
}

/**
 * The selection the Lab opens with: the route's project (with the route's thread, else the handed-off hit's
 * thread when it is in that project); else the handed-off hit's own project and thread; else what was selected
 * when the user was last in the Lab during this visit; else the first project.
 */
export function openingSelection(
  projects: readonly Project[],
  route: { projectId?: string; threadId?: string },
  handedHit: Pick<RetrievalHit, "project_id" | "thread_id"> | null,
  earlierInVisit: LabVisitSelection | null = null,
): { projectId: number; threadId: number | null } | null {
  const listed = (id: number | null) => id != null && projects.some((project) => project.id === id);
  const routeProject = routeNumber(route.projectId);
  if (listed(routeProject)) {
    const handedHere = handedHit != null && handedHit.project_id === routeProject ? handedHit.thread_id : null;
    return { projectId: routeProject!, threadId: routeNumber(route.threadId) ?? handedHere };
  }
  if (handedHit != null && listed(handedHit.project_id)) return { projectId: handedHit.project_id, threadId: handedHit.thread_id };
  if (earlierInVisit != null && listed(earlierInVisit.projectId)) return earlierInVisit;
  return projects.length > 0 ? { projectId: projects[0].id, threadId: null } : null;
}

export interface LabStartInputs {
  route: { projectId?: string; threadId?: string };
  dispatch: Dispatch<SelectionAction>;
  status: LabStatus;
  lists: Pick<LabLists, "reloadComparisons" | "reloadEvidenceSets" | "reloadThreadRuns" | "shownThread">;
  retrieval: Pick<LabRetrieval, "refreshIndexStatus" | "takeOverHandoff">;
}

export function useLabStart({ route, dispatch, status, lists, retrieval }: LabStartInputs) {
  useEffect(() => {
    let live = true;
    const start = async () => {
      status.setBusy(true);
      status.setError(null);
      const handoff = takeHandoff();
      const handedHit = handoff != null && handoff.hits.length > 0 ? handoff.hits[0] : null;
      try {
        const list = await listProjects();
        if (!live) return;
        workStore.setProjects(list);
        const opening = openingSelection(list, route, handedHit, rememberedLabSelection());
        if (opening != null) dispatch({ type: "open", ...opening });
      } catch (failure) {
        if (live) status.setError(failureText(failure, { messageOnly: true }));
      } finally {
        if (live) status.setBusy(false);
      }
      void lists.reloadComparisons();
      void retrieval.refreshIndexStatus();
      void lists.reloadEvidenceSets();
      if (handoff != null && handoff.hits.length > 0 && live) retrieval.takeOverHandoff(handoff.hits, handoff.query);
      // Runs cut off by an earlier reload or crash are finished, then the shown runs read again.
      const interrupted = await finishInterruptedRuns().catch(() => []);
      const threadId = lists.shownThread();
      if (live && interrupted.length > 0) {
        if (threadId != null) void lists.reloadThreadRuns(threadId);
        void lists.reloadComparisons();
      }
    };
    void start();
    return () => {
      live = false;
    };
    // Start runs once per visit, with what the first render gave it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
