// The Lab's context selection: which projects and threads its retrieval may draw from. Lives across visits of
// the Lab and is emptied whenever the open capsule changes. Every change recomputes the derived lists.
import { createStore, useStore } from "../lib/createStore";

export interface KnownThread {
  id: number;
  project_id: number;
}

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
  allThreads: KnownThread[];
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

function uniqueAscending(ids: readonly number[]): number[] {
  return [...new Set(ids)].sort((a, b) => a - b);
}

/** The state for these lists: threads of selected projects in known order, then manual threads, each once. */
export function deriveContextState(allThreads: KnownThread[], projects: readonly number[], threads: readonly number[]): ContextState {
  const selectedProjects = uniqueAscending(projects);
  const manuallySelectedThreads = uniqueAscending(threads);
  const projectSet = new Set(selectedProjects);
  const inScope: number[] = [];
  const seen = new Set<number>();
  const add = (id: number) => {
    if (!seen.has(id)) {
      seen.add(id);
      inScope.push(id);
    }
  };
  for (const thread of allThreads) if (projectSet.has(thread.project_id)) add(thread.id);
  for (const id of manuallySelectedThreads) add(id);
  const scope: ContextScope = {};
  if (selectedProjects.length > 0) scope.project_ids = selectedProjects;
  if (manuallySelectedThreads.length > 0) scope.thread_ids = manuallySelectedThreads;
  return {
    allThreads,
    contextSelection: { selectedProjects, manuallySelectedThreads, allThreadsInScope: inScope },
    scope,
  };
}

function update(allThreads: KnownThread[], projects: readonly number[], threads: readonly number[]): void {
  contextStore.setState(deriveContextState(allThreads, projects, threads));
}

function current() {
  const state = contextStore.getState();
  return { state, projects: state.contextSelection.selectedProjects, threads: state.contextSelection.manuallySelectedThreads };
}

function toggled(ids: readonly number[], id: number): number[] {
  return ids.includes(id) ? ids.filter((entry) => entry !== id) : [...ids, id];
}

export function setAllThreads(threads: KnownThread[]): void {
  const { projects, threads: manual } = current();
  update(threads.map((thread) => ({ id: thread.id, project_id: thread.project_id })), projects, manual);
}

export function toggleProject(projectId: number): void {
  const { state, projects, threads } = current();
  update(state.allThreads, toggled(projects, projectId), threads);
}

export function toggleThread(threadId: number): void {
  const { state, projects, threads } = current();
  update(state.allThreads, projects, toggled(threads, threadId));
}

export function setSelectedProjects(projectIds: number[]): void {
  const { state, threads } = current();
  update(state.allThreads, projectIds, threads);
}

export function setManuallySelectedThreads(threadIds: number[]): void {
  const { state, projects } = current();
  update(state.allThreads, projects, threadIds);
}

/** Empties the selection and scope; the known threads stay. */
export function resetContext(): void {
  update(contextStore.getState().allThreads, [], []);
}

export function resetContextState(): void {
  contextStore.setState(emptyContextState());
}

/** The retrieval scope of the Lab: the selected projects and every thread in scope, both always lists. */
export function retrievalScopeOf(state: ContextState = contextStore.getState()): { project_ids: number[]; thread_ids: number[] } {
  return {
    ...state.scope,
    project_ids: [...state.contextSelection.selectedProjects],
    thread_ids: [...state.contextSelection.allThreadsInScope],
  };
}

export function useContextStore(): ContextState {
  return useStore(contextStore);
}
