import { describe, expect, it } from "vitest";
import { visibleThreads } from "../../src/runs/ContextBuilder";
import { filterGroups } from "../../src/runs/LabNavigation";
import { viewFromMemory } from "../../src/runs/Workspace";

describe("Lab view memory", () => {
  it.each([
    ["prompts", "prompts", "prompt-lab"],
    ["context", "context", "chat"],
    ["timeline", "timeline", "chat"],
    ["chat", "projects", "chat"],
    ["sessions", "projects", "chat"],
    [null, "projects", "chat"],
  ])("opens %s as view %s with the %s composer", (stored, view, composer) => {
    expect(viewFromMemory(stored)).toEqual({ view, composer });
  });
});

describe("Context Builder thread filters", () => {
  const projects = [
    { id: 1, name: "Alpha", description: null, created_at: "", origin: "manual", message_count: 0 },
    { id: 2, name: "Beta", description: null, created_at: "", origin: "manual", message_count: 0 },
  ];
  const local = (text: string) => new Date(text).toISOString();
  const threads = [
    { id: 10, project_id: 2, title: "zeta", created_at: local("2024-05-01T23:59:00"), origin: "manual", message_count: 0 },
    { id: 11, project_id: 1, title: "Notes", created_at: local("2024-05-02T00:00:00"), origin: "manual", message_count: 0 },
    { id: 12, project_id: 2, title: "alpha plan", created_at: local("2024-04-30T08:00:00"), origin: "manual", message_count: 0 },
  ];
  const none = { search: "", onlyInScope: false, fromDate: "", toDate: "" };

  it("orders by project, then title, and keeps the whole to date in local time", () => {
    expect(visibleThreads(threads, projects, none, new Set()).map((t) => t.id)).toEqual([11, 12, 10]);
    expect(visibleThreads(threads, projects, { ...none, toDate: "2024-05-01" }, new Set()).map((t) => t.id)).toEqual([12, 10]);
    expect(visibleThreads(threads, projects, { ...none, fromDate: "2024-05-01" }, new Set()).map((t) => t.id)).toEqual([11, 10]);
  });

  it("matches the search in titles and project names and keeps only threads in scope when asked", () => {
    expect(visibleThreads(threads, projects, { ...none, search: "  BETA " }, new Set()).map((t) => t.id)).toEqual([12, 10]);
    expect(visibleThreads(threads, projects, { ...none, onlyInScope: true }, new Set([10])).map((t) => t.id)).toEqual([10]);
  });
});

describe("comparison filter", () => {
  const groups = [
    { id: 1, created_at: "", item_count: 2, succeeded_count: 0, failed_count: 0, queued_count: 2, sample_run_id: 4, project_id: 1, thread_id: 7 },
    { id: 2, created_at: "", item_count: 2, succeeded_count: 1, failed_count: 1, queued_count: 0, sample_run_id: 5, project_id: 2, thread_id: 8 },
  ];
  it("keeps the groups of the selected project or thread, none without a selection", () => {
    expect(filterGroups(groups, "all", null, null)).toHaveLength(2);
    expect(filterGroups(groups, "project", 2, null).map((g) => g.id)).toEqual([2]);
    expect(filterGroups(groups, "thread", 1, null)).toEqual([]);
    expect(filterGroups(groups, "thread", 1, 7).map((g) => g.id)).toEqual([1]);
  });
});
