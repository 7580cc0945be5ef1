// The selection the Lab opens with, from its route and a Search hand-off.
import { describe, expect, it } from "vitest";
import { openingSelection } from "../../../src/runs/workspace/useLabStart";

const projects = [3, 7].map((id) => ({ id, name: `P${id}`, description: null, created_at: "", origin: "manual", message_count: 0 }));

describe("the Lab's opening selection", () => {
  it.each([
    ["the route's project and thread", { projectId: "7", threadId: "12" }, null, { projectId: 7, threadId: 12 }],
    ["the first project when the route's is absent", { projectId: "8", threadId: "12" }, null, { projectId: 3, threadId: null }],
    ["the first project for a route that is not a number", { projectId: "7x" }, null, { projectId: 3, threadId: null }],
    ["the hand-off's own project and thread, not the first listed", {}, { project_id: 7, thread_id: 70 }, { projectId: 7, threadId: 70 }],
    ["the route's project with the hand-off's thread in it", { projectId: "7" }, { project_id: 7, thread_id: 70 }, { projectId: 7, threadId: 70 }],
    ["the route's project without a hand-off thread of another project", { projectId: "3" }, { project_id: 7, thread_id: 70 }, { projectId: 3, threadId: null }],
    ["the route's thread before the hand-off's", { projectId: "7", threadId: "12" }, { project_id: 7, thread_id: 70 }, { projectId: 7, threadId: 12 }],
    ["the first project when the hand-off's is not listed", {}, { project_id: 9, thread_id: 90 }, { projectId: 3, threadId: null }],
  ])("%s", (_case, route, hit, expected) => {
    expect(openingSelection(projects, route, hit)).toEqual(expected);
  });

  it.each([
    ["this visit's earlier selection when nothing else names one", {}, null, { projectId: 7, threadId: 70 }, { projectId: 7, threadId: 70 }],
    ["the route before this visit's earlier selection", { projectId: "3" }, null, { projectId: 7, threadId: 70 }, { projectId: 3, threadId: null }],
    ["the hand-off before this visit's earlier selection", {}, { project_id: 3, thread_id: 30 }, { projectId: 7, threadId: 70 }, { projectId: 3, threadId: 30 }],
    ["the first project when the earlier one is gone", {}, null, { projectId: 9, threadId: 90 }, { projectId: 3, threadId: null }],
  ])("%s", (_case, route, hit, earlier, expected) => {
    expect(openingSelection(projects, route, hit, earlier)).toEqual(expected);
  });

  it("selects nothing without projects", () => {
    expect(openingSelection([], { projectId: "7", threadId: "12" }, { project_id: 7, thread_id: 70 })).toBeNull();
  });
});
