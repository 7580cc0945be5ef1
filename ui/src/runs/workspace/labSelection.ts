// What the Lab has selected and shows: project, thread, session, run, comparison group and evidence set; the
// view and the composer mode; the expanded rows of the tree; the "new session on next send" flag; the mobile
// panel. One reducer holds the rules of how a choice clears the choices below it.
import { useReducer } from "react";
import type { ComparisonGroup } from "../../lib/runCommands";
import type { LabView } from "../LabNavigation";

export type ComposerMode = "chat" | "prompt-lab";
export type ButtonView = "projects" | "context" | "prompts" | "timeline";
export type MobilePanel = "navigate" | "work";

export interface LabSelection {
  projectId: number | null;
  threadId: number | null;
  sessionId: number | null;
  runId: number | null;
  groupId: number | null;
  evidenceSetId: number | null;
  view: LabView;
  composerMode: ComposerMode;
  newSessionOnNextSend: boolean;
  expandedProjects: ReadonlySet<number>;
  expandedThreads: ReadonlySet<number>;
  expandedSessions: ReadonlySet<number>;
  mobilePanel: MobilePanel;
}

export type SelectionAction =
  /** The start's choice: a project and, when given, its thread (expanded). */
  | { type: "open"; projectId: number; threadId: number | null }
  | { type: "selectProject"; projectId: number }
  | { type: "toggleProject"; projectId: number }
  | { type: "expandProject"; projectId: number }
  | { type: "toggleThread"; projectId: number; threadId: number }
  | { type: "toggleSession"; sessionId: number }
  | { type: "selectSession"; sessionId: number | null }
  /** "View Session" of the run drawer: the session in the Chat view. */
  | { type: "viewSession"; sessionId: number }
  | { type: "selectRun"; runId: number | null }
  | { type: "selectGroup"; group: Pick<ComparisonGroup, "id" | "sample_run_id"> }
  | { type: "showGroup"; groupId: number | null }
  | { type: "selectEvidenceSet"; evidenceSetId: number }
  | { type: "chooseView"; view: ButtonView }
  | { type: "newSession" }
  | { type: "clearNewSession" }
  | { type: "threadCreated"; projectId: number; threadId: number }
  /** The loaded lists of the thread: a selected session or run that is not in them is cleared. */
  | { type: "keepListed"; sessionIds?: readonly number[]; runIds?: readonly number[] }
  | { type: "showPanel"; panel: MobilePanel };

export function startSelection(view: LabView, composerMode: ComposerMode): LabSelection {
  return {
    projectId: null,
    threadId: null,
    sessionId: null,
    runId: null,
    groupId: null,
    evidenceSetId: null,
    view,
    composerMode,
    newSessionOnNextSend: false,
    expandedProjects: new Set(),
    expandedThreads: new Set(),
    expandedSessions: new Set(),
    mobilePanel: "work",
  };
}

function withMember(set: ReadonlySet<number>, id: number): ReadonlySet<number> {
  return set.has(id) ? set : new Set(set).add(id);
}

function without(set: ReadonlySet<number>, id: number): ReadonlySet<number> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

export function selectionReducer(state: LabSelection, action: SelectionAction): LabSelection {
  switch (action.type) {
    case "open":
      return action.threadId == null
        ? { ...state, projectId: action.projectId }
        : { ...state, projectId: action.projectId, threadId: action.threadId, expandedThreads: new Set([action.threadId]) };
    case "selectProject":
      return { ...state, projectId: action.projectId, threadId: null, sessionId: null, runId: null, groupId: null, mobilePanel: "work" };
    case "toggleProject": {
      const { projectId } = action;
      if (state.expandedProjects.has(projectId) && state.projectId === projectId) {
        return { ...state, expandedProjects: without(state.expandedProjects, projectId), threadId: null, sessionId: null, runId: null };
      }
      const expanded = { ...state, expandedProjects: withMember(state.expandedProjects, projectId) };
      return state.projectId === projectId ? expanded : selectionReducer(expanded, { type: "selectProject", projectId });
    }
    case "expandProject":
      return { ...state, expandedProjects: withMember(state.expandedProjects, action.projectId) };
    case "toggleThread": {
      const { projectId, threadId } = action;
      if (state.threadId === threadId && state.expandedThreads.has(threadId)) {
        return { ...state, expandedThreads: without(state.expandedThreads, threadId), sessionId: null, runId: null };
      }
      return { ...state, expandedThreads: withMember(state.expandedThreads, threadId), projectId, threadId, sessionId: null, runId: null, groupId: null, mobilePanel: "work" };
    }
    case "toggleSession": {
      const { sessionId } = action;
      if (state.expandedSessions.has(sessionId) && state.sessionId === sessionId) {
        return { ...state, expandedSessions: without(state.expandedSessions, sessionId), runId: null };
      }
      return { ...state, expandedSessions: withMember(state.expandedSessions, sessionId), sessionId, runId: null, groupId: null };
    }
    case "selectSession":
      return { ...state, sessionId: action.sessionId };
    case "viewSession":
      return { ...state, sessionId: action.sessionId, view: "sessions" };
    case "selectRun":
      return { ...state, runId: action.runId };
    case "selectGroup":
      return { ...state, groupId: action.group.id, runId: action.group.sample_run_id ?? state.runId };
    case "showGroup":
      return { ...state, groupId: action.groupId };
    case "selectEvidenceSet":
      return { ...state, evidenceSetId: action.evidenceSetId };
    case "chooseView": {
      const composerMode = action.view === "prompts" ? "prompt-lab" : action.view === "timeline" ? state.composerMode : "chat";
      return { ...state, view: action.view, groupId: null, composerMode };
    }
    case "newSession":
      return { ...state, newSessionOnNextSend: true, sessionId: null };
    case "clearNewSession":
      return state.newSessionOnNextSend ? { ...state, newSessionOnNextSend: false } : state;
    case "threadCreated":
      return {
        ...state,
        expandedProjects: withMember(state.expandedProjects, action.projectId),
        expandedThreads: withMember(state.expandedThreads, action.threadId),
        projectId: action.projectId,
        threadId: action.threadId,
        sessionId: null,
        runId: null,
        view: "projects",
      };
    case "keepListed": {
      const sessionGone = action.sessionIds != null && state.sessionId != null && !action.sessionIds.includes(state.sessionId);
      const runGone = action.runIds != null && state.runId != null && !action.runIds.includes(state.runId);
      if (!sessionGone && !runGone) return state;
      return { ...state, sessionId: sessionGone ? null : state.sessionId, runId: runGone ? null : state.runId };
    }
    case "showPanel":
      return { ...state, mobilePanel: action.panel };
  }
}

export function useLabSelection(view: LabView, composerMode: ComposerMode) {
  return useReducer(selectionReducer, undefined, () => startSelection(view, composerMode));
}
