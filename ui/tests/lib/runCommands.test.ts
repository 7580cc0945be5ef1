import { afterEach, describe, expect, it, vi } from "vitest";
import * as runs from "../../src/lib/runCommands";

function bridge(answer: unknown = null) {
  const invoke = vi.fn(async () => answer);
  window.__QUILLMARK_IPC__ = { invoke };
  return invoke;
}

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("runs command module", () => {
  it.each([
    ["createGroup", () => runs.createGroup({ group_type: "model_comparison" }), "create_run_group", { req: { group_type: "model_comparison" } }],
    ["appendGroupItem", () => runs.appendGroupItem({ run_group_id: 1, run_id: 2 }), "append_run_group_item", { req: { run_group_id: 1, run_id: 2 } }],
    ["getGroup", () => runs.getGroup(3), "get_run_group", { runGroupId: 3 }],
    ["getGroupForRun", () => runs.getGroupForRun(4), "get_run_group_for_run", { runId: 4 }],
    ["listComparisons", () => runs.listComparisons({ limit: 30 }), "list_comparison_groups", { req: { limit: 30 } }],
    ["createRun", () => runs.createRun({ mode: "offline", status: "queued" }), "create_run", { req: { mode: "offline", status: "queued" } }],
    ["getRun", () => runs.getRun(5), "get_run", { runId: 5 }],
    ["listRuns", () => runs.listRuns({}), "list_runs", { req: {} }],
    ["appendLog without data", () => runs.appendLog(6, "info", "m"), "append_run_log", { runId: 6, level: "info", message: "m", dataJson: null }],
    ["appendLog with data", () => runs.appendLog(6, "info", "m", "{}"), "append_run_log", { runId: 6, level: "info", message: "m", dataJson: "{}" }],
    ["listLogs", () => runs.listLogs(7), "list_run_logs", { runId: 7 }],
    ["attachSources", () => runs.attachSources(8, [[1, 0.5, 1]]), "attach_run_sources", { runId: 8, sources: [[1, 0.5, 1]] }],
    ["listSources", () => runs.listSources(9), "list_run_sources", { runId: 9 }],
    ["finishRun", () => runs.finishRun(10, { status: "failed" }), "finish_run", { runId: 10, req: { status: "failed" } }],
    ["sendMessageAndLog", () => runs.sendMessageAndLog({ thread_id: 1, role: "user", content: "x", mode: "offline" }), "send_message_and_log_run", { req: { thread_id: 1, role: "user", content: "x", mode: "offline" } }],
  ])("%s sends its command with the expected arguments", async (_name, call, command, args) => {
    const invoke = bridge();
    await call();
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it("passes answers and rejections through unchanged", async () => {
    bridge(null);
    await expect(runs.getRun(404)).resolves.toBeNull();
    window.__QUILLMARK_IPC__ = { invoke: vi.fn(async () => Promise.reject("No open capsule")) };
    await expect(runs.listRuns({})).rejects.toBe("No open capsule");
  });

  it("builds source triples from hits", () => {
    expect(runs.sourceTripleOfHit({ message_id: 3 }, 2)).toEqual([3, 0, 2]);
    expect(runs.sourceTripleOfHit({ message_id: 3, score: 0.5, rank: 7 }, 2)).toEqual([3, 0.5, 7]);
  });
});
