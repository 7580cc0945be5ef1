import { beforeEach, describe, expect, it } from "vitest";
import {
  contextStore,
  resetContext,
  resetContextState,
  retrievalScopeOf,
  setAllThreads,
  setManuallySelectedThreads,
  setSelectedProjects,
  toggleProject,
  toggleThread,
} from "../../src/runs/contextStore";

const known = [
  { id: 5, project_id: 2 },
  { id: 7, project_id: 4 },
  { id: 9, project_id: 2 },
];

function selection() {
  return contextStore.getState().contextSelection;
}

beforeEach(() => resetContextState());

describe("context selection store", () => {
  it("puts the project's threads in known order, then manual threads, each once", () => {
    setAllThreads(known);
    toggleProject(2);
    toggleThread(7);
    expect(selection().allThreadsInScope).toEqual([5, 9, 7]);
    expect(contextStore.getState().scope).toEqual({ project_ids: [2], thread_ids: [7] });
    toggleThread(5);
    expect(selection().allThreadsInScope).toEqual([5, 9, 7]);
  });

  it("drops a project's threads when it is toggled off but keeps its manual threads", () => {
    setAllThreads(known);
    toggleThread(9);
    toggleProject(2);
    toggleProject(2);
    expect(selection()).toEqual({ selectedProjects: [], manuallySelectedThreads: [9], allThreadsInScope: [9] });
    expect(contextStore.getState().scope).toEqual({ thread_ids: [9] });
  });

  it("knows no threads of a project until the threads are loaded", () => {
    toggleProject(2);
    expect(selection().allThreadsInScope).toEqual([]);
    setAllThreads(known);
    expect(selection().allThreadsInScope).toEqual([5, 9]);
  });

  it("keeps lists unique and ascending when they are replaced", () => {
    setSelectedProjects([4, 2, 4]);
    setManuallySelectedThreads([12, 3, 12]);
    expect(selection().selectedProjects).toEqual([2, 4]);
    expect(selection().manuallySelectedThreads).toEqual([3, 12]);
  });

  it("gives the retrieval scope as lists, possibly empty", () => {
    expect(retrievalScopeOf()).toEqual({ project_ids: [], thread_ids: [] });
    setAllThreads(known);
    toggleProject(2);
    toggleThread(7);
    expect(retrievalScopeOf()).toEqual({ project_ids: [2], thread_ids: [5, 9, 7] });
  });

  it("resets the selection but keeps known threads, or empties everything", () => {
    setAllThreads(known);
    toggleProject(2);
    resetContext();
    expect(contextStore.getState()).toEqual({ allThreads: known, contextSelection: { selectedProjects: [], manuallySelectedThreads: [], allThreadsInScope: [] }, scope: {} });
    resetContextState();
    expect(contextStore.getState().allThreads).toEqual([]);
  });
});
