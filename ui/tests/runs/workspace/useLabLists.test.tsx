// The Lab's lists follow the selected thread: an answer for a thread that is no longer shown, or older than a
// newer load of the same list, changes nothing.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ModelRun } from "../../../src/lib/runCommands";
import { useLabLists, withRun, type LabListsSelection } from "../../../src/runs/workspace/useLabLists";

interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (failure: unknown) => void;
}

/** A bridge whose answers the test gives by hand, in any order. */
function manualBridge() {
  const pending: Pending[] = [];
  window.__QUILLMARK_IPC__ = { invoke: (name, args) => new Promise((resolve, reject) => pending.push({ name, args, resolve, reject })) };
  const take = (name: string, match: (args: Record<string, unknown>) => boolean = () => true) => {
    const index = pending.findIndex((p) => p.name === name && match(p.args));
    if (index < 0) throw new Error(`no pending ${name}: ${pending.map((p) => p.name).join(", ")}`);
    return pending.splice(index, 1)[0];
  };
  const answer = async (name: string, value: unknown, match?: (args: Record<string, unknown>) => boolean) => {
    const call = take(name, match);
    await act(async () => call.resolve(value));
  };
  return { pending, take, answer };
}

const message = (id: number, content: string) => ({ id, thread_id: 0, session_id: null, role: "user", content, created_at: "2026-01-01T00:00:00Z" });
const ofThread = (threadId: number) => (args: Record<string, unknown>) => args.threadId === threadId;

function setUp(selection: LabListsSelection) {
  const bridge = manualBridge();
  const dispatch = vi.fn();
  const hook = renderHook((props: LabListsSelection) => useLabLists(props, dispatch), { initialProps: selection });
  return { bridge, hook, dispatch };
}

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("the Lab's lists", () => {
  it("keep the conversation of the thread now shown when the earlier thread answers late", async () => {
    const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: null });
    const first = bridge.take("get_thread_messages", ofThread(10));
    hook.rerender({ projectId: 1, threadId: 11, sessionId: null });
    await bridge.answer("get_thread_messages", [message(2, "thread 11")], ofThread(11));
    await act(async () => first.resolve([message(1, "thread 10")]));
    expect(hook.result.current.messages.map((m) => m.content)).toEqual(["thread 11"]);
  });

  it("drop a turn's reload that answers after its thread was left", async () => {
    const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: null });
    await bridge.answer("get_thread_messages", [message(1, "thread 10")], ofThread(10));
    hook.rerender({ projectId: 1, threadId: 11, sessionId: null });
    await bridge.answer("get_thread_messages", [message(2, "thread 11")], ofThread(11));
    // The model call of a turn in thread 10 ends now: its reload is the newest load, but of a thread not shown.
    let reloaded!: Promise<void>;
    act(() => {
      reloaded = hook.result.current.reloadSessionMessages(10, 7);
    });
    await bridge.answer("list_messages_for_session", [message(3, "session 7 of thread 10")]);
    await reloaded;
    expect(hook.result.current.messages.map((m) => m.content)).toEqual(["thread 11"]);
  });

  describe("add a message the page stored to its session's conversation", () => {
    const storedAnswer = message(3, "stored answer");

    it.each<[string, boolean, string[]]>([
      ["once its run's finish succeeded, without reading the conversation again", true, ["before", "stored answer"]],
      ["not when that finish failed", false, ["before"]],
    ])("%s", async (_case, finished, shown) => {
      const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
      await bridge.answer("list_messages_for_session", [message(1, "before")]);
      let finish!: (ok: boolean) => void;
      let added!: Promise<void>;
      act(() => {
        added = hook.result.current.addStoredMessage(10, 7, storedAnswer, new Promise<boolean>((resolve) => (finish = resolve)));
      });
      expect(hook.result.current.messages.map((m) => m.content)).toEqual(["before"]);
      await act(async () => {
        finish(finished);
        await added;
      });
      expect(hook.result.current.messages.map((m) => m.content)).toEqual(shown);
      expect(bridge.pending.filter((p) => p.name === "list_messages_for_session")).toHaveLength(0);
    });

    it("after the conversation's read under way, which holds what came before it", async () => {
      const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
      await bridge.answer("list_messages_for_session", [message(1, "before")]);
      let added!: Promise<void>;
      act(() => {
        void hook.result.current.reloadSessionMessages(10, 7);
        added = hook.result.current.addStoredMessage(10, 7, storedAnswer, Promise.resolve(true));
      });
      await bridge.answer("list_messages_for_session", [message(1, "before"), message(2, "logged question")]);
      await act(async () => added);
      expect(hook.result.current.messages.map((m) => m.content)).toEqual(["before", "logged question", "stored answer"]);
    });

    it("by reading the conversation when its last read failed", async () => {
      const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
      const failed = bridge.take("list_messages_for_session");
      let added!: Promise<void>;
      act(() => {
        added = hook.result.current.addStoredMessage(10, 7, storedAnswer, Promise.resolve(true));
      });
      await act(async () => failed.reject("database is locked"));
      expect(hook.result.current.errors.get("messages")).toBe("Could not load the conversation: database is locked");
      await bridge.answer("list_messages_for_session", [message(1, "before"), storedAnswer]);
      await act(async () => added);
      expect(hook.result.current.messages.map((m) => m.content)).toEqual(["before", "stored answer"]);
      expect(hook.result.current.errors.size).toBe(0);
    });

    it("only while its thread and session are shown", async () => {
      const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
      await bridge.answer("list_messages_for_session", [message(1, "session 7")]);
      hook.rerender({ projectId: 1, threadId: 10, sessionId: 8 });
      await bridge.answer("list_messages_for_session", [message(5, "session 8")], (args) => args.sessionId === 8);
      await act(async () => hook.result.current.addStoredMessage(10, 7, storedAnswer, Promise.resolve(true)));
      expect(hook.result.current.messages.map((m) => m.content)).toEqual(["session 8"]);
    });
  });

  describe("put a run the page stored or finished in place", () => {
    const run = (id: number, created_at: string, status = "succeeded") => ({ id, created_at, status }) as unknown as ModelRun;
    const listed = [run(5, "2026-01-03"), run(4, "2026-01-02"), run(3, "2026-01-02"), run(1, "2026-01-01")];

    it.each<[string, ModelRun, number, string[]]>([
      ["a new run goes first", run(6, "2026-01-04", "running"), 100, ["6 running", "5", "4", "3", "1"]],
      ["a finished run keeps its place", run(4, "2026-01-02"), 100, ["5", "4", "3", "1"]],
      ["a run of the same time goes by its id", run(2, "2026-01-02"), 100, ["5", "4", "3", "2", "1"]],
      ["the list keeps its length limit", run(6, "2026-01-04"), 4, ["6", "5", "4", "3"]],
    ])("%s", (_case, changed, limit, order) => {
      const shown = withRun(listed, changed, limit).map((r) => (r.status === "succeeded" ? String(r.id) : `${r.id} ${r.status}`));
      expect(shown).toEqual(order);
    });

    it("reading that run alone while the thread's whole list is shown, and the whole list otherwise", async () => {
      const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
      // The session's runs are shown first: the refresh reads the thread's whole list.
      await bridge.answer("list_runs", [run(3, "2026-01-02")], (args) => (args.req as { session_id?: number }).session_id === 7);
      act(() => void hook.result.current.refreshThreadRun(10, 4));
      await vi.waitFor(() => expect(bridge.pending.some((p) => p.name === "list_runs" && (p.args.req as { session_id?: number }).session_id === undefined)).toBe(true));
      // The effect's own read of the thread's runs is answered first; then the refresh's.
      await bridge.answer("list_runs", [run(4, "2026-01-03", "running"), run(3, "2026-01-02")]);
      await bridge.answer("list_runs", [run(4, "2026-01-03", "running"), run(3, "2026-01-02")]);
      expect(hook.result.current.runs.map((r) => r.id)).toEqual([4, 3]);
      let refreshed!: Promise<void>;
      act(() => {
        refreshed = hook.result.current.refreshThreadRun(10, 4);
      });
      await vi.waitFor(() => expect(bridge.pending.some((p) => p.name === "get_run")).toBe(true));
      expect(bridge.pending.filter((p) => p.name === "list_runs")).toHaveLength(0);
      await bridge.answer("get_run", run(4, "2026-01-03"));
      await act(async () => refreshed);
      expect(hook.result.current.runs.map((r) => `${r.id} ${r.status}`)).toEqual(["4 succeeded", "3 succeeded"]);
    });
  });

  it("clear a selected session or run that the thread's lists no longer hold", async () => {
    const { bridge, dispatch } = setUp({ projectId: 1, threadId: 10, sessionId: 5 });
    await bridge.answer("list_sessions_for_thread", [{ id: 6 }]);
    await bridge.answer("list_runs", [{ id: 9 }], (args) => (args.req as { session_id?: number }).session_id === undefined);
    expect(dispatch).toHaveBeenCalledWith({ type: "keepListed", sessionIds: [6] });
    expect(dispatch).toHaveBeenCalledWith({ type: "keepListed", runIds: [9] });
  });

  it("show nothing of a thread while none is selected", async () => {
    const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: null });
    await bridge.answer("get_thread_messages", [message(1, "thread 10")], ofThread(10));
    hook.rerender({ projectId: 1, threadId: null, sessionId: null });
    expect(hook.result.current.messages).toEqual([]);
  });
});
