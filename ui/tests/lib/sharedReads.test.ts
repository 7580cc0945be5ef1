import { afterEach, describe, expect, it, vi } from "vitest";
import { invokeCommand, type CommandName } from "../../src/lib/invokeCommand";
import { forgetSharedReads } from "../../src/lib/readCache";
import { IMPROVE_LIFECYCLE_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, MEMORY_CHANGED_EVENT, WORK_CHANGED_EVENT } from "../../src/lib/windowEvents";

interface Pending {
  name: string;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** A bridge whose every call waits until the test answers it. */
function heldBridge() {
  const pending: Pending[] = [];
  const invoke = vi.fn(
    (name: string) => new Promise<unknown>((resolve, reject) => pending.push({ name, resolve, reject })),
  );
  window.__QUILLMARK_IPC__ = { invoke };
  const take = (name: string) => {
    const index = pending.findIndex((call) => call.name === name);
    if (index < 0) throw new Error(`no ${name} is waiting`);
    return pending.splice(index, 1)[0];
  };
  return { invoke, take, sent: (name: string) => invoke.mock.calls.filter(([sent]) => sent === name).length };
}

/** A bridge that answers every call at once with a fresh record naming the call's number; applying fails. */
function countingBridge() {
  let calls = 0;
  const invoke = vi.fn(async (name: string) => {
    calls += 1;
    if (name === "apply_memory_proposal") throw "Proposal not found";
    return { name, call: calls, conflicts: [] as string[] };
  });
  window.__QUILLMARK_IPC__ = { invoke };
  return { invoke, sent: (name: string) => invoke.mock.calls.filter(([sent]) => sent === name).length };
}

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("shared reads", () => {
  it("readers of one view share one request, each with a copy of its own", async () => {
    const bridge = heldBridge();
    const strip = invokeCommand<{ conflicts: string[] }>("get_memory_health");
    const page = invokeCommand<{ conflicts: string[] }>("get_memory_health");
    expect(bridge.sent("get_memory_health")).toBe(1);
    bridge.take("get_memory_health").resolve({ active_count: 2, conflicts: ["a"] });
    const [first, second] = await Promise.all([strip, page]);
    first.conflicts.push("edited by one reader");
    expect(second.conflicts).toEqual(["a"]);
    const later = await invokeCommand<{ conflicts: string[] }>("get_memory_health");
    expect(later.conflicts).toEqual(["a"]);
    expect(bridge.sent("get_memory_health")).toBe(1);
  });

  it("a read with other arguments is a read of its own", async () => {
    const bridge = countingBridge();
    await invokeCommand("get_training_state", { stateKey: "eval_cases" });
    await invokeCommand("get_training_state", { stateKey: "eval_results" });
    await invokeCommand("get_training_state", { stateKey: "eval_cases" });
    expect(bridge.invoke.mock.calls).toEqual([
      ["get_training_state", { stateKey: "eval_cases" }],
      ["get_training_state", { stateKey: "eval_results" }],
    ]);
  });

  it("reads outside the shared set always go out, and no read ends the sharing", async () => {
    const bridge = countingBridge();
    const reads: Array<[CommandName, Record<string, unknown>]> = [
      ["list_saved_memory_items", { req: { limit: 500, offset: 0 } }],
      ["list_saved_memory_items", { req: { limit: 500, offset: 0 } }],
      ["get_index_status", {}],
      ["retrieve", { req: { query: "x" } }],
      ["build_saved_memory_injection", { req: { query: "x" } }],
    ];
    await invokeCommand("list_quality_gate_reports", { limit: 100 });
    for (const [name, args] of reads) await invokeCommand(name, args);
    await invokeCommand("list_quality_gate_reports", { limit: 100 });
    expect(bridge.sent("list_saved_memory_items")).toBe(2);
    expect(bridge.sent("list_quality_gate_reports")).toBe(1);
  });

  it("a failed read is not kept: the retry asks again", async () => {
    const bridge = heldBridge();
    const failed = invokeCommand("get_memory_health");
    const joined = invokeCommand("get_memory_health");
    bridge.take("get_memory_health").reject("database is locked");
    await expect(failed).rejects.toBe("database is locked");
    await expect(joined).rejects.toBe("database is locked");
    const retry = invokeCommand("get_memory_health");
    expect(bridge.sent("get_memory_health")).toBe(2);
    bridge.take("get_memory_health").resolve({ active_count: 1 });
    await expect(retry).resolves.toEqual({ active_count: 1 });
  });

  const endings: Array<[string, () => Promise<unknown> | void]> = [
    ["a write that succeeded", () => invokeCommand("save_training_state", { req: { state_key: "k", value_json: "1" } })],
    ["a write that failed", () => invokeCommand("apply_memory_proposal", { proposalId: 1 }).catch(() => undefined)],
    ...[WORK_CHANGED_EVENT, MEMORY_CHANGED_EVENT, KNOWLEDGE_CHANGED_EVENT, IMPROVE_LIFECYCLE_CHANGED_EVENT].map(
      (event): [string, () => void] => [`the event ${event}`, () => void window.dispatchEvent(new Event(event))],
    ),
    ["a move to another page", () => forgetSharedReads()],
    ...["pointerdown", "keydown", "click", "input"].map((event): [string, () => void] => [
      `the user's ${event} (a Refresh)`,
      () => void document.body.dispatchEvent(new Event(event, { bubbles: true })),
    ]),
  ];
  it.each(endings)("%s makes the next reader ask again", async (_name, change) => {
    const bridge = countingBridge();
    const before = await invokeCommand<{ call: number }>("list_training_snapshots", { limit: 100 });
    await change();
    const after = await invokeCommand<{ call: number }>("list_training_snapshots", { limit: 100 });
    expect(bridge.sent("list_training_snapshots")).toBe(2);
    expect(after.call).toBeGreaterThan(before.call);
  });

  it("another bridge is never answered from the first one's reads", async () => {
    countingBridge();
    await invokeCommand("list_training_experiments", { limit: 100 });
    const second = countingBridge();
    await invokeCommand("list_training_experiments", { limit: 100 });
    expect(second.sent("list_training_experiments")).toBe(1);
  });

  it("no reader after a write gets an answer that may predate it", async () => {
    const bridge = heldBridge();
    // Out before the write: its own caller gets it, later readers do not.
    const early = invokeCommand("get_training_state", { stateKey: "eval_results" });
    const save = invokeCommand("save_training_state", { req: { state_key: "eval_results", value_json: "[1]" } });
    const duringWrite = invokeCommand("get_training_state", { stateKey: "eval_results" });
    expect(bridge.sent("get_training_state")).toBe(2);
    bridge.take("get_training_state").resolve({ value_json: "[]" });
    bridge.take("get_training_state").resolve({ value_json: "[]" });
    await expect(early).resolves.toEqual({ value_json: "[]" });
    await duringWrite;
    bridge.take("save_training_state").resolve({ value_json: "[1]" });
    await save;
    // The read that answered while the write was out may have been served before it: not kept.
    const after = invokeCommand("get_training_state", { stateKey: "eval_results" });
    expect(bridge.sent("get_training_state")).toBe(3);
    bridge.take("get_training_state").resolve({ value_json: "[1]" });
    await expect(after).resolves.toEqual({ value_json: "[1]" });
  });
});
