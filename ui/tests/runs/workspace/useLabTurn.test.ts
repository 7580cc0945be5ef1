// The Lab's chat turn: one at a time, refused before anything is logged when it cannot go out, the page told
// once its message is stored, and no read sent that the turn does not need.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { builtinProviders } from "../../../src/lib/providers";
import { INITIAL_RETRIEVAL_SETTINGS } from "../../../src/runs/chatTarget";
import type { RouteRecord } from "../../../src/lib/executeModelRun";
import type { RetrievalHit, RetrievalRequest } from "../../../src/lib/contextPack";
import type { Session } from "../../../src/types/workTypes";
import { deferred } from "../../support/bridge";
import { useLabStatus, useLabTurn } from "../../../src/runs/workspace/useLabTurn";

const LIMITS = { maxSavedMemories: 24, maxSavedMemoryChars: 32000, maxRetrievedFragments: 12, maxCharsPerRetrievedFragment: 2400 };
const remote = { ...builtinProviders.find((provider) => provider.id === "openai")!, enabled: true };

function setUp(threadId: number | null, allowRemote = false, { sessions = [] as Session[], retrievalEnabled = false } = {}) {
  const invoke = vi.fn(async (name: string, _args: Record<string, unknown>): Promise<unknown> => {
    if (name === "send_message_and_log_run") return { session_id: 5, message_id: 50, run_id: 9 };
    return null;
  });
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  const dispatch = vi.fn();
  const lists = {
    messages: [],
    sessions,
    reloadSessions: vi.fn(async () => undefined),
    reloadSessionMessages: vi.fn(async () => undefined),
    addStoredMessage: vi.fn(async () => undefined),
    refreshThreadRun: vi.fn(async () => undefined),
  };
  const retrieval = {
    retrieval: { ...INITIAL_RETRIEVAL_SETTINGS, enabled: retrievalEnabled },
    pendingContent: "",
    clearPending: vi.fn(),
    retrieveFor: vi.fn(async (_text: string, _options?: { refreshStatus?: boolean }): Promise<{ hits: RetrievalHit[]; request: RetrievalRequest | null }> => ({ hits: [], request: null })),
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
  return { hook, dispatch, lists, retrieval, invoke, logged };
}

afterEach(() => {
  vi.restoreAllMocks();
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
    expect(lists.reloadSessionMessages).toHaveBeenCalledWith(20, 5);
    expect(lists.refreshThreadRun).toHaveBeenCalledWith(20, 9);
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

  it("reads the saved memory while the retrieval is on its way, and the index status once, after the turn's write", async () => {
    const { hook, retrieval, invoke } = setUp(20, false, { retrievalEnabled: true });
    const answer = deferred<{ hits: RetrievalHit[]; request: RetrievalRequest | null }>();
    retrieval.retrieveFor.mockReturnValueOnce(answer.promise);
    let turn!: Promise<void>;
    act(() => {
      turn = hook.result.current.turn.sendChatTurn("tides", "user", null);
    });
    await vi.waitFor(() => expect(invoke.mock.calls.map(([name]) => name)).toContain("build_saved_memory_injection"));
    expect(retrieval.retrieveFor).toHaveBeenCalledWith("tides", { refreshStatus: false });
    expect(retrieval.refreshIndexStatus).not.toHaveBeenCalled();
    await act(async () => {
      answer.resolve({ hits: [], request: null });
      await turn;
    });
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(["build_saved_memory_injection", "send_message_and_log_run"]);
    expect(retrieval.refreshIndexStatus).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Session[], number]>([
    ["reads the sessions again when the turn opened one", [], 1],
    ["leaves the sessions as listed when the turn went to a listed one", [{ id: 5, thread_id: 20, started_at: "2026-01-01T00:00:00Z", title: null, kind: "chat" }], 0],
  ])("%s", async (_case, sessions, reads) => {
    const { hook, lists } = setUp(20, false, { sessions });
    await act(async () => {
      await hook.result.current.turn.sendChatTurn("hello", "user", null);
    });
    expect(lists.reloadSessions).toHaveBeenCalledTimes(reads);
    expect(lists.reloadSessionMessages).toHaveBeenCalledWith(20, 5);
  });

  it.each<[string, boolean]>([
    ["adds the stored answer to the conversation once the run is finished, then reads the runs and the index status", true],
    ["adds no answer when the run's finish failed", false],
  ])("%s", async (_case, finishes) => {
    const { hook, lists, retrieval, invoke } = setUp(20, true);
    const finish = deferred<null>();
    invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => {
      if (name === "send_message_and_log_run") return { session_id: 5, message_id: 50, run_id: 9 };
      if (name === "append_message_to_session") return { id: 51, role: "assistant", content: "Low tide at six.", created_at: "2026-01-01T00:00:00Z" };
      if (name === "finish_run" && (args.req as { status: string }).status === "succeeded") return finish.promise;
      return null;
    });
    vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(JSON.stringify({ choices: [{ message: { content: "Low tide at six." } }] }), { status: 200 }));
    let turn!: Promise<void>;
    act(() => {
      turn = hook.result.current.turn.sendChatTurn("tides", "user", { mode: "online", provider: "openai", model: "gpt", label: "Chat" });
    });
    await vi.waitFor(() => expect(lists.addStoredMessage).toHaveBeenCalledTimes(1));
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(["build_saved_memory_injection", "send_message_and_log_run", "append_message_to_session", "finish_run"]);
    expect(lists.reloadSessionMessages).toHaveBeenCalledTimes(1); // the logged turn's
    const [threadId, sessionId, stored, shownIf] = lists.addStoredMessage.mock.calls[0] as unknown as [number, number, { id: number }, Promise<boolean>];
    expect([threadId, sessionId, stored.id]).toEqual([20, 5, 51]);
    expect(retrieval.refreshIndexStatus).not.toHaveBeenCalled();
    expect(lists.refreshThreadRun).toHaveBeenCalledTimes(1); // the logged turn's, not yet the finished run's
    expect(hook.result.current.status.busy).toBe(true);
    await act(async () => {
      if (finishes) finish.resolve(null);
      else finish.reject("database is locked");
      await turn.catch(() => undefined);
    });
    await expect(shownIf).resolves.toBe(finishes);
    expect(lists.refreshThreadRun.mock.calls).toEqual([[20, 9], [20, 9]]);
    expect(retrieval.refreshIndexStatus).toHaveBeenCalledTimes(1);
    expect(hook.result.current.status.error).toBe(finishes ? null : "Model call failed: database is locked");
    expect(hook.result.current.status.busy).toBe(false);
  });

  it("finds no user message to regenerate from in an empty conversation", () => {
    const { hook, logged } = setUp(20);
    act(() => hook.result.current.turn.regenerate(1));
    expect(hook.result.current.status.error).toBe("No user message found to regenerate from.");
    expect(logged()).toHaveLength(0);
  });
});
