// The Prompt Lab's own hooks: the saved-memory preview follows the prompt after a pause and keeps only the newest
// answer; a send needs a thread, logs one turn or a comparison, and Regenerate is registered while mounted.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { MEMORY_PREVIEW_DELAY_MS, useMemoryPreview } from "../../../src/runs/promptLab/useMemoryPreview";
import { usePromptLabSend } from "../../../src/runs/promptLab/usePromptLabSend";
import { DEFAULT_CONTROL_SETTINGS } from "../../../src/lib/appSettings";
import type { LabPageContext } from "../../../src/runs/labViews";

const LIMITS = { maxSavedMemories: 24, maxSavedMemoryChars: 32000 };

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

function bridge(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => answer(name, args));
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return invoke;
}

describe("the saved-memory preview", () => {
  it("asks once after the typing pauses and shows only the newest answer", async () => {
    vi.useFakeTimers();
    const pending: Array<(value: unknown) => void> = [];
    const invoke = vi.fn((_name: string, _args: Record<string, unknown>) => new Promise((resolve) => pending.push(resolve)));
    Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
    const hook = renderHook(({ prompt }) => useMemoryPreview(prompt, 1, 2, LIMITS), { initialProps: { prompt: "a" } });
    hook.rerender({ prompt: "ab" });
    await act(async () => vi.advanceTimersByTime(MEMORY_PREVIEW_DELAY_MS));
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][1]).toEqual({ req: { project_id: 1, thread_id: 2, query: "ab", max_items: 24, max_chars: 32000, include_cross_thread_memories: true } });
    hook.rerender({ prompt: "abc" });
    await act(async () => vi.advanceTimersByTime(MEMORY_PREVIEW_DELAY_MS));
    await act(async () => pending[1]({ selected_count: 2 }));
    await act(async () => pending[0]({ selected_count: 1 }));
    expect(hook.result.current).toEqual({ memoryPreview: { selected_count: 2 }, memoryRefreshing: false });
  });

  it("asks nothing without a thread", async () => {
    vi.useFakeTimers();
    const invoke = bridge(() => ({ selected_count: 1 }));
    const hook = renderHook(() => useMemoryPreview("a prompt", 1, null, LIMITS));
    await act(async () => vi.advanceTimersByTime(MEMORY_PREVIEW_DELAY_MS));
    expect(invoke).not.toHaveBeenCalled();
    expect(hook.result.current.memoryPreview).toBeNull();
  });
});

function lab(overrides: Partial<LabPageContext> = {}): LabPageContext {
  return {
    projects: [], selectedProjectId: 1, selectedThreadId: 2, selectedSessionId: null, selectedRunId: null, selectedGroupId: null, newSessionOnNextSend: false,
    sessions: [], runs: [], messages: [], providers: [], settings: DEFAULT_CONTROL_SETTINGS, retrieval: { enabled: true, mode: "lexical", topK: 5, autoInsert: true },
    chatRoute: { mode: "offline", provider: null, model: "baseline", label: "Chat" }, busy: false, lastHits: null, lastQuery: null, pendingContent: "", scope: { project_ids: [], thread_ids: [] },
    setBusy: vi.fn(), setError: vi.fn(), selectSession: vi.fn(), selectRun: vi.fn(), clearComparison: vi.fn(), clearNewSessionFlag: vi.fn(), openRun: vi.fn(),
    retrieveForText: vi.fn(async () => []), logTurn: vi.fn(async () => ({ session_id: 5, message_id: 50, run_id: 9, contextPack: null, selectedMemories: 0, snapshot: null })),
    reloadAfterTurn: vi.fn(async () => undefined), reloadRuns: vi.fn(async () => undefined), reloadComparisons: vi.fn(async () => undefined), attachContextPack: vi.fn(),
    setPendingContent: vi.fn(), registerPromptLabSend: vi.fn(), contextAttached: false, packOfHits: vi.fn(() => ""), selectGroup: vi.fn(),
    ...overrides,
  };
}

const primaryRoute = { mode: "offline" as const, provider: null, model: "baseline", label: "Primary" };
const routes = [
  { mode: "offline", provider: null, model: "baseline", label: "A" },
  { mode: "offline", provider: null, model: "candidate", label: "B" },
];

describe("a Prompt Lab send", () => {
  it("without a thread shows the page's text and logs nothing", async () => {
    const page = lab({ selectedThreadId: null });
    const hook = renderHook(() => usePromptLabSend({ lab: page, prompt: "[GOAL]\nx", primaryRoute, remoteBlocked: false, comparison: false, routes, bundle: () => ({}) }));
    await act(async () => hook.result.current.send());
    expect(page.setError).toHaveBeenCalledWith("Select a project thread before sending.");
    expect(page.logTurn).not.toHaveBeenCalled();
  });

  it("logs one Prompt Lab turn with the bundle and selects its session", async () => {
    const page = lab({ newSessionOnNextSend: true });
    const hook = renderHook(() => usePromptLabSend({ lab: page, prompt: "[GOAL]\nx", primaryRoute, remoteBlocked: false, comparison: false, routes, bundle: () => ({ userGoal: "x" }) }));
    await act(async () => hook.result.current.send());
    expect(page.logTurn).toHaveBeenCalledWith(expect.objectContaining({ threadId: 2, sessionKind: "promptlab", sessionTitle: "Prompt Lab Session1", sessionId: null, forceNewSession: true, promptlab: { userGoal: "x" }, mode: "offline" }));
    expect(page.selectSession).toHaveBeenCalledWith(5);
    expect(page.clearNewSessionFlag).toHaveBeenCalled();
    expect(page.setBusy).toHaveBeenLastCalledWith(false);
  });

  it("logs a comparison of two routes as a group and hands its result to the page", async () => {
    let nextRun = 30;
    bridge((name) => {
      if (name === "create_run_group") return 4;
      if (name === "send_message_and_log_run") return { session_id: 6, message_id: 60, run_id: 29 };
      if (name === "create_run") return nextRun++;
      if (name === "build_saved_memory_injection") return { selected_count: 0, items: [], payload: "", activation_trace: [] };
      return null;
    });
    const page = lab();
    const onComparisonLogged = vi.fn();
    const hook = renderHook(() => usePromptLabSend({ lab: page, prompt: "[GOAL]\nx", primaryRoute, remoteBlocked: false, comparison: true, routes, bundle: () => ({}), onComparisonLogged }));
    await act(async () => hook.result.current.send());
    expect(vi.mocked(page.setError).mock.calls.filter(([text]) => text != null)).toEqual([]);
    expect(onComparisonLogged).toHaveBeenCalledWith({ run_group_id: 4, session_id: 6, message_id: 60, run_ids: [29, 30] });
    expect(page.selectSession).toHaveBeenCalledWith(6);
  });

  it("registers Regenerate while mounted and unregisters it after", () => {
    const page = lab();
    const hook = renderHook(() => usePromptLabSend({ lab: page, prompt: "", primaryRoute, remoteBlocked: false, comparison: false, routes, bundle: () => ({}) }));
    expect(page.registerPromptLabSend).toHaveBeenLastCalledWith(expect.any(Function));
    hook.unmount();
    expect(page.registerPromptLabSend).toHaveBeenLastCalledWith(null);
  });
});
