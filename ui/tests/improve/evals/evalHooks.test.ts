// The Eval Workbench's stored state and run list: nothing is written before the stored state has loaded (so a
// failed read never overwrites the capsule), every change after it is saved, and a late run list never replaces
// the one a later reload brought.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useEvalState } from "../../../src/improve/evals/useEvalState";
import { useEvalRuns } from "../../../src/improve/evals/useEvalRuns";
import { deferred, installBridge } from "../../support/bridge";

afterEach(() => {
  localStorage.clear();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

const storedCase = { id: "case-1", title: "Kind refusal", category: "truth_love_wisdom", question: "Say no kindly", expected: "", tags: "", created_at: "2026-03-01T10:00:00.000Z" };

/** A capsule whose training state holds `stored`; `read` may throw to fail a read. */
function capsule(stored: Record<string, unknown>, read: (key: string) => void = () => {}) {
  return installBridge({
    get_training_state: (args) => {
      const key = String(args.stateKey);
      read(key);
      return key in stored ? { state_key: key, value_json: JSON.stringify(stored[key]), updated_at: "2026-03-01T10:00:00.000Z" } : null;
    },
    save_training_state: (args) => {
      const req = args.req as { state_key: string; value_json: string };
      stored[req.state_key] = JSON.parse(req.value_json);
      return { state_key: req.state_key, value_json: req.value_json, updated_at: "2026-03-01T10:00:01.000Z" };
    },
  });
}

const savedKeys = (calls: Array<[string, Record<string, unknown>]>) =>
  calls.filter(([name]) => name === "save_training_state").map(([, args]) => (args.req as { state_key: string }).state_key);

describe("eval state", () => {
  it("saves nothing after a failed read, even when the cases change", async () => {
    const calls = capsule({}, () => {
      throw "database is locked";
    });
    const onError = vi.fn();
    const { result } = renderHook(() => useEvalState({ onError }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith("Could not load capsule eval state: database is locked"));
    act(() => result.current.setCases([storedCase]));
    act(() => result.current.clearSuiteForEdit());
    expect(result.current.loaded).toBe(false);
    expect(savedKeys(calls)).toEqual([]);
  });

  it("hands the stored cases to onLoaded, then saves each change; an edit drops the active suite once", async () => {
    const stored: Record<string, unknown> = { eval_cases: [storedCase], eval_results: [], active_eval_suite: "suite-1" };
    const calls = capsule(stored);
    const onLoaded = vi.fn();
    const { result } = renderHook(() => useEvalState({ onError: () => {}, onLoaded }));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(onLoaded.mock.calls[0][0].map((c: { id: string }) => c.id)).toEqual(["case-1"]);
    expect(result.current.activeSuite).toBe("suite-1");

    act(() => result.current.setCases((old) => old.map((c) => ({ ...c, title: "Firm refusal" }))));
    act(() => result.current.clearSuiteForEdit());
    await waitFor(() => expect(stored.active_eval_suite).toBeNull());
    await waitFor(() => expect((stored.eval_cases as Array<{ title: string }>)[0].title).toBe("Firm refusal"));
    act(() => result.current.clearSuiteForEdit());
    expect(savedKeys(calls).filter((key) => key === "active_eval_suite")).toEqual(["active_eval_suite"]);
  });
});

const run = (id: number, output: string | null) => ({
  id, project_id: null, thread_id: null, session_id: null, parent_run_id: null, mode: "chat", provider: "local", model: "m",
  title: `Run ${id}`, request_json: "{}", context_pack: null, output_text: output, output_json: null, error_text: null,
  tokens_in: null, tokens_out: null, duration_ms: null, status: "completed", created_at: "2026-03-01T10:00:00.000Z",
  updated_at: "2026-03-01T10:00:00.000Z",
});

describe("eval runs", () => {
  it("keeps the later reload's runs when the earlier answer comes last, and lists only runs with output", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    installBridge({ list_runs: () => answers[asked++].promise });
    const { result } = renderHook(() => useEvalRuns(() => {}));
    await waitFor(() => expect(asked).toBe(1));
    act(() => result.current.reload());
    await waitFor(() => expect(asked).toBe(2));

    await act(async () => answers[1].resolve([run(2, "fresh answer"), run(3, "  ")]));
    await waitFor(() => expect(result.current.loading).toBe(false));
    await act(async () => answers[0].resolve([run(1, "stale answer")]));
    expect(result.current.runs.map((r) => r.id)).toEqual([2]);
    expect(result.current.loading).toBe(false);
  });
});
