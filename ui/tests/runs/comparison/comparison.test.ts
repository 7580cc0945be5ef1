import { beforeEach, describe, expect, it } from "vitest";
import {
  diffOnlyText,
  diffSideText,
  failureReasons,
  initialSides,
  lineDiff,
  outputsMatch,
  proposalSeed,
  readPinnedEntry,
  sortRuns,
  stepIndex,
  summarizeRuns,
  writePinnedEntry,
  type ComparedRun,
} from "../../../src/runs/comparison/comparisonMetrics";

function run(id: number, change: Partial<ComparedRun> = {}): ComparedRun {
  return {
    id,
    created_at: `2026-01-0${id}T00:00:00.000Z`,
    thread_id: 2,
    project_id: 1,
    mode: "offline",
    provider: null,
    model: null,
    status: "queued",
    request_json: null,
    output_text: null,
    output_json: null,
    error_text: null,
    duration_ms: null,
    tokens_in: null,
    tokens_out: null,
    ...change,
  };
}

beforeEach(() => localStorage.clear());

describe("summary", () => {
  it("averages known durations, sums known tokens and checks consistency", () => {
    const runs = [
      run(1, { duration_ms: 100, tokens_in: 5, status: "succeeded", provider: "p", model: "m", request_json: '{"temperature":0.7}' }),
      run(2, { tokens_out: 3, provider: "p", model: "n", request_json: '{"sampling":{"temperature":0.70004}}' }),
      run(3, { duration_ms: 300, status: "failed", request_json: "not json" }),
    ];
    const summary = summarizeRuns(runs);
    expect(summary).toMatchObject({ runs: 3, succeeded: 1, queued: 1, failed: 1, averageDurationMs: 200, tokensIn: 5, tokensOut: 3 });
    expect(summary.provider).toEqual({ aligned: false, distinct: 2 });
    expect(summary.model).toEqual({ aligned: false, distinct: 3 });
    expect(summary.temperature).toEqual({ aligned: true, distinct: 1 });
    expect(summarizeRuns([run(1)]).averageDurationMs).toBeNull();
  });

  it("ranks failure reasons by frequency from the first non-blank line", () => {
    const runs = [
      run(1, { status: "failed", error_text: "timeout" }),
      run(2, { status: "failed", error_text: "\n timeout \nsecond line" }),
      run(3, { status: "failed", error_text: "" }),
      run(4, { status: "succeeded", error_text: "ignored" }),
    ];
    expect(failureReasons(runs)).toEqual([
      { reason: "timeout", count: 2 },
      { reason: "unknown failure", count: 1 },
    ]);
  });
});

describe("sorting", () => {
  const runs = [run(1, { status: "succeeded", duration_ms: 100 }), run(2, { status: "other" }), run(3, { status: "failed", duration_ms: 300 }), run(4, { status: "running" })];
  it.each([
    ["status", "asc", [3, 4, 1, 2]],
    ["status", "desc", [2, 1, 4, 3]],
    ["duration", "asc", [2, 4, 1, 3]],
    ["created_at", "desc", [4, 3, 2, 1]],
  ] as const)("by %s %s", (key, direction, expected) => {
    expect(sortRuns(runs, key, direction).map((r) => r.id)).toEqual(expected);
  });
});

describe("line diff", () => {
  it("compares by position and pads the shorter side", () => {
    const rows = lineDiff("a\nb\nc", "a\r\nb\nc\nd\ne");
    expect(rows.filter((r) => r.changed)).toEqual([
      { line: 4, left: "", right: "d", changed: true },
      { line: 5, left: "", right: "e", changed: true },
    ]);
    expect(diffOnlyText(rows)).toBe("line 4\nL:  \nR: d\n\nline 5\nL:  \nR: e");
  });

  it("treats two empty outputs as differing with nothing changed", () => {
    const left = diffSideText(run(1));
    const right = diffSideText(run(2));
    expect(outputsMatch(left, right)).toBe(false);
    expect(lineDiff(left, right).filter((r) => r.changed)).toEqual([]);
    expect(outputsMatch("same", "same")).toBe(true);
  });

  it("takes output text, else document, else error, trimmed", () => {
    expect(diffSideText(run(1, { output_json: " {} ", error_text: "e" }))).toBe("{}");
    expect(diffSideText(run(1, { error_text: " boom " }))).toBe("boom");
  });

  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 0, 1, 0],
  ] as const)("steps from %d of %d by %d to %d", (current, count, step, expected) => {
    expect(stepIndex(current, count, step)).toBe(expected);
  });
});

describe("pins", () => {
  it("keeps a pinned side whose run is still in the group", () => {
    writePinnedEntry(4, { leftRunId: 10, rightRunId: 12, leftPinned: false, rightPinned: true });
    writePinnedEntry(5, { leftRunId: 1, rightRunId: 2, leftPinned: true, rightPinned: false });
    const stored = readPinnedEntry(4);
    expect(initialSides([10, 11, 12], stored)).toEqual({ leftRunId: 10, rightRunId: 12, leftPinned: false, rightPinned: true });
    expect(initialSides([10, 11], stored)).toEqual({ leftRunId: 10, rightRunId: 11, leftPinned: false, rightPinned: true });
    expect(initialSides([10], null)).toEqual({ leftRunId: 10, rightRunId: 10, leftPinned: false, rightPinned: false });
    expect(readPinnedEntry(5)?.leftPinned).toBe(true);
    expect(JSON.parse(localStorage.getItem("comparison_pinned_runs_v1")!)).toHaveProperty("4.rightRunId", 12);
  });
});

describe("proposal seed", () => {
  it("targets the thread, then the project, then the run", () => {
    expect(proposalSeed(run(8, { model: "m", output_text: "x".repeat(5000) }), 3)).toMatchObject({
      targetScope: "thread",
      targetId: 2,
      targetName: "m",
      sourceRunId: 8,
      payload: { kind: "comparison_run_proposal", comparison_group_id: 3, source_run_id: 8 },
    });
    expect(proposalSeed(run(8, { model: "m", output_text: "x".repeat(5000) }), 3).payload.output_preview).toHaveLength(4000);
    expect(proposalSeed(run(8, { thread_id: null }), 3)).toMatchObject({ targetScope: "project", targetId: 1, targetName: "run-8" });
    expect(proposalSeed(run(8, { thread_id: null, project_id: null }), 3)).toMatchObject({ targetScope: "global", targetId: 8 });
  });
});
