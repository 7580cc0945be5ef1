// How each choice in the Lab clears the choices below it.
import { describe, expect, it } from "vitest";
import { selectionReducer, startSelection, type LabSelection, type SelectionAction } from "../../../src/runs/workspace/labSelection";

/** A Lab with project 1, thread 10, session 100, run 1000 and group 5 selected, all of them expanded. */
function deep(): LabSelection {
  return {
    ...startSelection("projects", "chat"),
    projectId: 1,
    threadId: 10,
    sessionId: 100,
    runId: 1000,
    groupId: 5,
    expandedProjects: new Set([1]),
    expandedThreads: new Set([10]),
    expandedSessions: new Set([100]),
    mobilePanel: "navigate",
  };
}

const picked = (state: LabSelection) => [state.projectId, state.threadId, state.sessionId, state.runId, state.groupId];

describe("the Lab's selection", () => {
  it.each<[string, SelectionAction, Array<number | null>]>([
    ["another project clears thread, session, run and group", { type: "selectProject", projectId: 2 }, [2, null, null, null, null]],
    ["collapsing the selected project clears thread, session and run", { type: "toggleProject", projectId: 1 }, [1, null, null, null, 5]],
    ["opening another project's row selects it", { type: "toggleProject", projectId: 2 }, [2, null, null, null, null]],
    ["another thread clears session, run and group", { type: "toggleThread", projectId: 3, threadId: 30 }, [3, 30, null, null, null]],
    ["collapsing the selected thread clears session and run", { type: "toggleThread", projectId: 1, threadId: 10 }, [1, 10, null, null, 5]],
    ["another session clears run and group", { type: "toggleSession", sessionId: 200 }, [1, 10, 200, null, null]],
    ["collapsing the selected session clears the run", { type: "toggleSession", sessionId: 100 }, [1, 10, 100, null, 5]],
    ["a group selects its sample run", { type: "selectGroup", group: { id: 6, sample_run_id: 2000 } }, [1, 10, 100, 2000, 6]],
    ["a group without a sample keeps the run", { type: "selectGroup", group: { id: 6, sample_run_id: null } }, [1, 10, 100, 1000, 6]],
    ["New Session clears the session", { type: "newSession" }, [1, 10, null, 1000, 5]],
    ["a session no longer listed is cleared", { type: "keepListed", sessionIds: [101] }, [1, 10, null, 1000, 5]],
    ["a run no longer listed is cleared", { type: "keepListed", runIds: [] }, [1, 10, 100, null, 5]],
  ])("%s", (_case, action, expected) => {
    expect(picked(selectionReducer(deep(), action))).toEqual(expected);
  });

  it.each<[SelectionAction["type"], "projects" | "context" | "prompts" | "timeline", "chat" | "prompt-lab", "chat" | "prompt-lab"]>([
    ["chooseView", "prompts", "chat", "prompt-lab"],
    ["chooseView", "projects", "prompt-lab", "chat"],
    ["chooseView", "context", "prompt-lab", "chat"],
    ["chooseView", "timeline", "prompt-lab", "prompt-lab"],
  ])("%s %s turns the %s composer into %s and clears the group", (_type, view, before, after) => {
    const state = selectionReducer({ ...deep(), composerMode: before }, { type: "chooseView", view });
    expect([state.view, state.composerMode, state.groupId]).toEqual([view, after, null]);
  });

  it("shows the work panel on mobile after a project or thread is chosen, not after a session", () => {
    expect(selectionReducer(deep(), { type: "selectProject", projectId: 2 }).mobilePanel).toBe("work");
    expect(selectionReducer(deep(), { type: "toggleThread", projectId: 1, threadId: 11 }).mobilePanel).toBe("work");
    expect(selectionReducer(deep(), { type: "toggleSession", sessionId: 200 }).mobilePanel).toBe("navigate");
  });

  it("opens a new thread expanded in the Chat view, and a start selection with its thread expanded", () => {
    const created = selectionReducer({ ...deep(), view: "timeline" }, { type: "threadCreated", projectId: 2, threadId: 20 });
    expect([picked(created), created.view, created.expandedProjects.has(2), created.expandedThreads.has(20)]).toEqual([[2, 20, null, null, 5], "projects", true, true]);
    const opened = selectionReducer(startSelection("projects", "chat"), { type: "open", projectId: 2, threadId: 20 });
    expect([opened.projectId, opened.threadId, [...opened.expandedThreads]]).toEqual([2, 20, [20]]);
  });

  it("keeps the same state when nothing listed went away", () => {
    const state = deep();
    expect(selectionReducer(state, { type: "keepListed", sessionIds: [100], runIds: [1000] })).toBe(state);
  });
});
