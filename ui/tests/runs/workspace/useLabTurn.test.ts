// The Lab's chat turn: one at a time, refused before anything is logged when it cannot go out, and the page
// told once its message is stored.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { builtinProviders } from "../../../src/app/providers";
import { INITIAL_RETRIEVAL_SETTINGS } from "../../../src/runs/chatTarget";
import type { RouteRecord } from "../../../src/runs/executeModelRun";
import { useLabStatus, useLabTurn } from "../../../src/runs/workspace/useLabTurn";

const LIMITS = { maxSavedMemories: 24, maxSavedMemoryChars: 32000, maxRetrievedFragments: 12, maxCharsPerRetrievedFragment: 2400 };
const remote = { ...builtinProviders.find((provider) => provider.id === "openai")!, enabled: true };

function setUp(threadId: number | null, allowRemote = false) {
  const invoke = vi.fn(async (name: string, _args: Record<string, unknown>) => {
    if (name === "send_message_and_log_run") return { session_id: 5, message_id: 50, run_id: 9 };
    return null;
  });
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  const dispatch = vi.fn();
  const lists = { messages: [], reloadAfterTurn: vi.fn(async () => undefined), reloadSessionMessages: vi.fn(async () => undefined), reloadThreadRuns: vi.fn(async () => undefined) };
  const retrieval = {
    retrieval: { ...INITIAL_RETRIEVAL_SETTINGS, enabled: false },
    pendingContent: "",
    clearPending: vi.fn(),
    retrieveFor: vi.fn(async () => ({ hits: [], request: null })),
    packOf: vi.fn(() => ""),
    refreshIndexStatus: vi.fn(async () => undefined),
  };
  const hook = renderHook(() => {
    const status = useLabStatus();
    const turn = useLabTurn({
      status,
      selection: { projectId: 2, threadId, sessionId: null, newSessionOnNextSend: true, composerMode: "chat" },
      dispatch,
      lists,
      retrieval,
      providers: [remote],
      allowRemote,
      limits: LIMITS,
      chatRoute: { mode: "offline", provider: null, model: "baseline", label: "Chat" },
      promptLabSend: { current: null },
    });
    return { status, turn };
  });
  const logged = () => invoke.mock.calls.filter(([name]) => name === "send_message_and_log_run");
  return { hook, dispatch, lists, logged };
}

afterEach(() => {
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

describe("a chat turn", () => {
  it("logs one turn when two sends start in the same frame, and tells the page once it is stored", async () => {
    const { hook, dispatch, lists, logged } = setUp(20);
    const onLogged = vi.fn();
    await act(async () => {
      await Promise.all([hook.result.current.turn.sendChatTurn("first", "user", null, onLogged), hook.result.current.turn.sendChatTurn("second", "user", null)]);
    });
    expect(logged()).toHaveLength(1);
    expect(logged()[0][1]).toMatchObject({ req: { thread_id: 20, project_id: 2, content: "first", mode: "offline", force_new_session: true, finish_status: "succeeded" } });
    expect(onLogged).toHaveBeenCalledTimes(1);
    expect(dispatch.mock.calls.map(([action]) => action)).toEqual([{ type: "selectSession", sessionId: 5 }, { type: "clearNewSession" }]);
    expect(lists.reloadAfterTurn).toHaveBeenCalledWith(5);
    expect(hook.result.current.status.busy).toBe(false);
  });

  it.each<[string, number | null, RouteRecord, string]>([
    ["without a thread", null, { mode: "offline", provider: null, model: "baseline", label: "Chat" }, "Select a project thread before sending."],
    ["to a remote provider while remote calls are off", 20, { mode: "online", provider: "openai", model: "gpt", label: "Chat" }, "Remote model calls are blocked in Settings."],
  ])("is refused %s, with nothing logged", async (_case, threadId, route, text) => {
    const { hook, logged } = setUp(threadId);
    const onLogged = vi.fn();
    await act(async () => {
      await expect(hook.result.current.turn.sendChatTurn("hello", "user", route, onLogged)).rejects.toThrow(text);
    });
    expect(hook.result.current.status.error).toBe(text);
    expect(logged()).toHaveLength(0);
    expect(onLogged).not.toHaveBeenCalled();
  });

  it("finds no user message to regenerate from in an empty conversation", () => {
    const { hook, logged } = setUp(20);
    act(() => hook.result.current.turn.regenerate(1));
    expect(hook.result.current.status.error).toBe("No user message found to regenerate from.");
    expect(logged()).toHaveLength(0);
  });
});
