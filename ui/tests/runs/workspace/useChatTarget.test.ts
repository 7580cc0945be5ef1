// The chat target after Refresh follows the registry: a provider that was disabled in the meantime gives way.
import { afterEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { MODEL_PROVIDERS_KEY } from "../../../src/lib/providers";
import { useChatTarget } from "../../../src/runs/workspace/useChatTarget";

const store = (providers: unknown[]) => localStorage.setItem(MODEL_PROVIDERS_KEY, JSON.stringify(providers));

afterEach(() => localStorage.clear());

describe("the chat target", () => {
  it.each([
    ["a disabled target moves to the next enabled provider", [{ id: "lm-studio", enabled: true }], "lm-studio", "LM Studio / baseline"],
    ["with nothing enabled it moves to Log only", [], "offline", "Log only"],
  ])("on Refresh %s", (_case, others, targetId, label) => {
    store([{ id: "local-ollama", enabled: true, defaultModel: "m1" }]);
    const hook = renderHook(() => useChatTarget());
    expect(hook.result.current.label).toBe("Local Ollama / m1");
    store([{ id: "local-ollama", enabled: false }, ...others]);
    act(() => hook.result.current.refreshProviders());
    expect([hook.result.current.target.targetId, hook.result.current.label]).toEqual([targetId, label]);
  });

  it("keeps Log only and an enabled target on Refresh, and a chosen model until the target changes", () => {
    store([{ id: "local-ollama", enabled: true, defaultModel: "m1" }]);
    const hook = renderHook(() => useChatTarget());
    act(() => hook.result.current.changeModel("m2"));
    act(() => hook.result.current.refreshProviders());
    expect(hook.result.current.route).toEqual({ mode: "local", provider: "local-ollama", model: "m2", label: "Chat" });
    act(() => hook.result.current.changeTarget("offline"));
    act(() => hook.result.current.refreshProviders());
    expect(hook.result.current.target).toEqual({ targetId: "offline", model: "baseline" });
  });
});
