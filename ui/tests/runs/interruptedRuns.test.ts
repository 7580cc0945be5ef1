// A run left "running" is finished "failed" when no turn of this window holds it; a run this window is still
// answering is left alone, also while its logging call is on its way.
import { afterEach, describe, expect, it, vi } from "vitest";
import { finishInterruptedRuns, INTERRUPTED_RUN_TEXT } from "../../src/runs/interruptedRuns";
import { createRun, finishRun, sendMessageAndLog } from "../../src/lib/runCommands";

function runRow(id: number, status = "running") {
  return { id, status };
}

/** A bridge whose `list_runs` answers the given running rows and which records every finish. */
function installBridge(running: () => Array<{ id: number; status: string }>, hold?: Promise<unknown>) {
  const finished: Array<{ runId: number; req: Record<string, unknown> }> = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    if (name === "list_runs") return running();
    if (name === "finish_run") {
      if (args.runId === 13) throw "database is locked";
      finished.push({ runId: args.runId as number, req: args.req as Record<string, unknown> });
      return null;
    }
    if (name === "create_run") return 21;
    if (name === "send_message_and_log_run") {
      await hold;
      return { session_id: 1, message_id: 2, run_id: 22 };
    }
    return null;
  });
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return { invoke, finished };
}

const turn = { thread_id: 1, role: "user", content: "hi", mode: "local" };

afterEach(() => {
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

describe("interrupted runs", () => {
  it("finishes the runs no turn holds, with the reason, and leaves the held ones", async () => {
    const { finished, invoke } = installBridge(() => [runRow(11), runRow(21), runRow(13)]);
    await createRun({ mode: "local", status: "running" });
    expect(await finishInterruptedRuns()).toEqual([11]);
    expect(invoke).toHaveBeenCalledWith("list_runs", { req: { status: "running", limit: 500, offset: 0 } });
    expect(finished).toEqual([
      { runId: 11, req: { status: "failed", output_text: null, output_json: null, error_text: INTERRUPTED_RUN_TEXT, duration_ms: null, tokens_in: null, tokens_out: null } },
    ]);
    // Once its turn finishes it, the run is no longer held: a later sweep would take it.
    await finishRun(21, { status: "succeeded" });
    finished.length = 0;
    expect(await finishInterruptedRuns()).toEqual([11, 21]);
  });

  it("waits for a turn that is storing its running run before judging it", async () => {
    let release!: () => void;
    const hold = new Promise<void>((resolve) => (release = resolve));
    const { finished } = installBridge(() => [runRow(22)], hold);
    const logging = sendMessageAndLog({ ...turn, finish_status: "running" });
    const sweep = finishInterruptedRuns();
    release();
    await logging;
    expect(await sweep).toEqual([]);
    expect(finished).toEqual([]);
    await finishRun(22, { status: "failed" });
  });

  it("holds nothing for runs stored with a final status", async () => {
    const { finished } = installBridge(() => [runRow(22)]);
    await sendMessageAndLog({ ...turn, finish_status: "succeeded" });
    expect(await finishInterruptedRuns()).toEqual([22]);
    expect(finished.map((entry) => entry.runId)).toEqual([22]);
  });
});
