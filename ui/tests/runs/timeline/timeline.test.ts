import { beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_TIMELINE_FILTERS,
  buildTimelineEvents,
  filterTimelineEvents,
  groupByDay,
  lastVisitMarkerId,
  mergeProposals,
  proposalIdOfDetail,
  readTimelineFilters,
  writeTimelineFilters,
} from "../../../src/runs/timeline/timelineEvents";

// Times at local noon, so day keys do not depend on the zone the tests run in.
const at = (day: number, hour = 12) => new Date(2026, 0, day, hour, 0, 0).toISOString();

const proposals = [
  { id: 1, created_at: at(3), proposal_type: "summary", status: "pending", source_run_id: 5 },
  { id: 2, created_at: at(3, 14), proposal_type: "saved_memory", status: "applied", source_run_id: null },
];

const events = buildTimelineEvents(
  [{ id: 1, started_at: at(1), kind: "promptlab", title: "Prompt Lab Session1" }, { id: 2, started_at: at(2) }],
  [
    { id: 5, created_at: at(2, 13), status: "queued", model: null, provider: "local-ollama", mode: "local" },
    { id: 6, created_at: at(4), status: "succeeded", model: "llama3", provider: null, mode: "local" },
  ],
  proposals,
  [{ id: 9, proposal_id: 1, action: "create", actor: "system", created_at: at(3, 15) }],
);

beforeEach(() => sessionStorage.clear());

describe("timeline events", () => {
  it("labels every row and sorts newest first", () => {
    expect(events.map((e) => [e.id, e.label, e.detail])).toEqual([
      ["run-6", "Run #6", "succeeded | llama3"],
      ["proposal-action-9", "Proposal Action", "create | system | proposal 1"],
      ["proposal-2", "Proposal #2", "saved_memory | applied"],
      ["proposal-1", "Proposal #1", "summary | pending | run 5"],
      ["run-5", "Run #5", "queued | local-ollama"],
      ["session-2", "Session #2", "chat"],
      ["session-1", "Session #1", "promptlab | Prompt Lab Session1"],
    ]);
    expect(proposalIdOfDetail(events[1].detail)).toBe(1);
  });

  it("lists a proposal of two runs once", () => {
    expect(mergeProposals([[proposals[0]], [proposals[0], proposals[1]]]).map((p) => p.id)).toEqual([1, 2]);
  });
});

describe("filters", () => {
  it.each([
    [{ detailQuery: " QUEUED " }, ["run-5"]],
    [{ showRuns: false, showProposalActions: false, showSessions: false }, ["proposal-2", "proposal-1"]],
    [{ dateFrom: "2026-01-03", dateTo: "2026-01-03" }, ["proposal-action-9", "proposal-2", "proposal-1"]],
    [{ dateTo: "2026-01-01" }, ["session-1"]],
    [{ detailQuery: "proposal_action" }, ["proposal-action-9"]],
  ])("%j", (change, expected) => {
    expect(filterTimelineEvents(events, { ...DEFAULT_TIMELINE_FILTERS, ...change }).map((e) => e.id)).toEqual(expected);
  });

  it("reads back each stored field of the right type only", () => {
    writeTimelineFilters({ ...DEFAULT_TIMELINE_FILTERS, showRuns: false, detailQuery: "x" });
    expect(readTimelineFilters()).toMatchObject({ showRuns: false, detailQuery: "x", showSessions: true });
    sessionStorage.setItem("workspace_timeline_filters_v1", JSON.stringify({ showRuns: "no", dateFrom: 5, detailQuery: "y" }));
    expect(readTimelineFilters()).toEqual({ ...DEFAULT_TIMELINE_FILTERS, detailQuery: "y" });
  });
});

describe("day groups and the last-visit marker", () => {
  it("groups by local day in the order of each day's newest event", () => {
    expect(groupByDay(events).map((g) => [g.key, g.events.length])).toEqual([
      ["2026-01-04", 1],
      ["2026-01-03", 3],
      ["2026-01-02", 2],
      ["2026-01-01", 1],
    ]);
  });

  it("marks the first event at or before the last visit", () => {
    expect(lastVisitMarkerId(events, at(3, 14))).toBe("proposal-2");
    expect(lastVisitMarkerId(events, at(1, 1))).toBeNull();
    expect(lastVisitMarkerId(events, "not a time")).toBeNull();
    expect(lastVisitMarkerId(events, null)).toBeNull();
  });
});
