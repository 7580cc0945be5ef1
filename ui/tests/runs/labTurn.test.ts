import { afterEach, describe, expect, it, vi } from "vitest";
import { builtinProviders } from "../../src/lib/providers";
import type { RetrievalHit } from "../../src/lib/contextPack";
import { callModelForRun, logLabTurn, LoggedModelRunError, promptForModel, STOPPED_TEXT } from "../../src/runs/labTurn";

const limits = { maxSavedMemories: 24, maxSavedMemoryChars: 32000, maxRetrievedFragments: 12, maxCharsPerRetrievedFragment: 2400 };
const ollama = { ...builtinProviders[0], capabilities: { ...builtinProviders[0].capabilities }, enabled: true };

function bridge(answers: Record<string, unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  window.__QUILLMARK_IPC__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (answer instanceof Error) throw answer.message;
      return answer;
    }),
  };
  return calls;
}

const injection = { payload: "- [global:tone] plain", item_ids: [4], selected_count: 1, token_estimate: 5, total_chars: 20, truncated: false, max_items: 24, max_chars: 32000, items: [], considered_count: 2, excluded_count: 1, activation_trace: [] };
const hits = Array.from({ length: 20 }, (_, index) => ({ message_id: index + 1, thread_id: 1, project_id: 1, content: `hit ${index + 1}`, score: 1 - index / 100 }) as RetrievalHit);

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
  vi.unstubAllGlobals();
});

describe("logging a turn", () => {
  it("logs the run's pack, summary, all sources, log line and the status it is given", async () => {
    const calls = bridge({ build_saved_memory_injection: injection, send_message_and_log_run: { session_id: 3, message_id: 8, run_id: 9 } });
    const result = await logLabTurn({
      threadId: 1,
      projectId: 1,
      role: "user",
      content: "question",
      memoryQuery: "question",
      sessionKind: "chat",
      sessionTitle: "Chat Session",
      sessionId: null,
      forceNewSession: false,
      retrievalRequest: { query: "question", scope: { project_ids: [1], thread_ids: [1] }, mode: "lexical", top_k: 20 },
      retrievalResult: { hits, used_mode: "lexical" },
      mode: "local",
      provider: "local-ollama",
      model: "m",
      limits,
      finishStatus: "running",
    });
    const req = calls.find(([name]) => name === "send_message_and_log_run")![1].req as Record<string, unknown>;
    expect(req.finish_status).toBe("running");
    expect((req.sources as unknown[]).length).toBe(20);
    expect(req.log_message).toBe("retrieval hits=20 memory_items=1");
    expect(JSON.parse(req.context_pack!.toString().split("\n").slice(1, -1).join("\n")).selected_sources).toHaveLength(12);
    expect(JSON.parse(req.request_json as string).saved_memory.item_ids).toEqual([4]);
    expect(result).toMatchObject({ run_id: 9, selectedMemories: 1 });
  });

  it("skips memory and pack for an assistant message and goes on when the injection fails", async () => {
    const calls = bridge({ build_saved_memory_injection: new Error("boom"), send_message_and_log_run: { session_id: 1, message_id: 2, run_id: 3 } });
    await logLabTurn({ threadId: 1, projectId: null, role: "assistant", content: "a", memoryQuery: "a", sessionId: null, forceNewSession: false, limits });
    await logLabTurn({ threadId: 1, projectId: null, role: "user", content: "b", memoryQuery: "b", sessionId: null, forceNewSession: false, limits });
    const logged = calls.filter(([name]) => name === "send_message_and_log_run").map(([, args]) => args.req as Record<string, unknown>);
    expect(calls.filter(([name]) => name === "build_saved_memory_injection")).toHaveLength(1);
    expect(logged.map((req) => [req.context_pack, req.log_message, req.finish_status, req.mode])).toEqual([
      [null, "retrieval skipped memory_items=0", "succeeded", "offline"],
      [null, "retrieval skipped memory_items=0", "succeeded", "offline"],
    ]);
  });
});

describe("the model call of a logged run", () => {
  it("stores the answer and finishes the run succeeded with its provenance", async () => {
    const calls = bridge({ append_message_to_session: { id: 44, role: "assistant", content: "hi", created_at: "x" }, finish_run: null });
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ message: { content: "hi" } }), { status: 200 })));
    let clock = 1000;
    let stored: Promise<boolean> | undefined;
    let storedId: number | undefined;
    await callModelForRun({ runId: 9, sessionId: 3, provider: ollama, model: "m", allowRemoteProviders: false, history: [], prompt: "p", controller: new AbortController(), now: () => (clock += 250), onAnswerStored: (message, finished) => ((storedId = message.id), (stored = finished)) });
    await expect(stored).resolves.toBe(true);
    expect(storedId).toBe(44);
    const finish = calls.find(([name]) => name === "finish_run")![1];
    expect(finish).toEqual({ runId: 9, req: { status: "succeeded", output_text: "hi", output_json: '{"provenance_version":1,"assistant_message_id":44}', error_text: null, duration_ms: 250, tokens_in: null, tokens_out: null } });
  });

  it.each([
    ["a failed call", false, "fake model failure"],
    ["a stopped call", true, STOPPED_TEXT],
  ])("finishes %s as failed", async (_name, stop, text) => {
    const calls = bridge({ finish_run: null });
    const controller = new AbortController();
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        if (stop) {
          controller.abort();
          throw new DOMException("aborted", "AbortError");
        }
        return new Response("fake model failure", { status: 500 });
      }),
    );
    const failure = await callModelForRun({ runId: 9, sessionId: 3, provider: ollama, model: "m", allowRemoteProviders: false, history: [], prompt: "p", controller }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LoggedModelRunError);
    expect((failure as LoggedModelRunError).aborted).toBe(stop);
    expect(calls.map(([name]) => name)).toEqual(["finish_run"]);
    expect((calls[0][1].req as Record<string, unknown>).status).toBe("failed");
    expect((calls[0][1].req as Record<string, unknown>).error_text).toBe(text);
  });

  it("finishes failed when the success finish fails, keeping the stored answer", async () => {
    let finishes = 0;
    const calls: string[] = [];
    window.__QUILLMARK_IPC__ = {
      invoke: vi.fn(async (name: string) => {
        calls.push(name);
        if (name === "append_message_to_session") return { id: 1, role: "assistant", content: "hi", created_at: "x" };
        finishes += 1;
        if (finishes === 1) throw "database is locked";
        return null;
      }),
    };
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ message: { content: "hi" } }), { status: 200 })));
    let stored: Promise<boolean> | undefined;
    await expect(callModelForRun({ runId: 9, sessionId: 3, provider: ollama, model: "m", allowRemoteProviders: false, history: [], prompt: "p", controller: new AbortController(), onAnswerStored: (_message, finished) => (stored = finished) })).rejects.toThrow("database is locked");
    await expect(stored).resolves.toBe(false);
    expect(calls).toEqual(["append_message_to_session", "finish_run", "finish_run"]);
  });

  it("puts the run's pack in front of the message without its own pack", () => {
    expect(promptForModel(null, "stored", "x")).toBe("stored");
    expect(promptForModel("[[CONTEXT_PACK]]\n{}\n[[/CONTEXT_PACK]]", "stored", " question ")).toBe("[[CONTEXT_PACK]]\n{}\n[[/CONTEXT_PACK]]\n\nquestion");
  });
});
