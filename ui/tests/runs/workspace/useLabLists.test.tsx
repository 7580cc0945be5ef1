// The Lab's lists follow the selected thread: an answer for a thread that is no longer shown, or older than a
// newer load of the same list, changes nothing.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useLabLists, type LabListsSelection } from "../../../src/runs/workspace/useLabLists";

interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
}

/** A bridge whose answers the test gives by hand, in any order. */
function manualBridge() {
  const pending: Pending[] = [];
  window.__QUILLMARK_IPC__ = { invoke: (name, args) => new Promise((resolve) => pending.push({ name, args, resolve })) };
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

  it.each<[string, boolean, boolean]>([
    ["show a conversation read beside a write once the write succeeded", true, false],
    ["show it also when the write answers before the conversation", true, true],
    ["keep the conversation they had when that write failed", false, false],
  ])("%s", async (_case, succeeded, writeFirst) => {
    const { bridge, hook } = setUp({ projectId: 1, threadId: 10, sessionId: 7 });
    await bridge.answer("list_messages_for_session", [message(1, "before")]);
    let written!: (ok: boolean) => void;
    const write = new Promise<boolean>((resolve) => (written = resolve));
    let reloaded!: Promise<void>;
    act(() => {
      reloaded = hook.result.current.reloadSessionMessages(10, 7, write);
    });
    const conversation = bridge.take("list_messages_for_session");
    if (writeFirst) await act(async () => written(succeeded));
    await act(async () => conversation.resolve([message(1, "before"), message(2, "after")]));
    // Not before the write has answered.
    if (!writeFirst) expect(hook.result.current.messages.map((m) => m.content)).toEqual(["before"]);
    await act(async () => {
      written(succeeded);
      await reloaded;
    });
    expect(hook.result.current.messages.map((m) => m.content)).toEqual(succeeded ? ["before", "after"] : ["before"]);
    expect(hook.result.current.errors.size).toBe(0);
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
