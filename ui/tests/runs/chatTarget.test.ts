import { describe, expect, it } from "vitest";
import { builtinProviders, type ModelProvider } from "../../src/lib/providers";
import {
  buildChatHistory,
  chatRoute,
  initialTarget,
  isRemoteBlocked,
  resultCountFromInput,
  retrievalSummaryText,
  targetLabel,
} from "../../src/runs/chatTarget";

function registry(enabled: Record<string, boolean>, drop: string[] = []): ModelProvider[] {
  return builtinProviders
    .filter((provider) => !drop.includes(provider.id))
    .map((provider) => ({ ...provider, capabilities: { ...provider.capabilities }, enabled: enabled[provider.id] ?? false }));
}

describe("chat target", () => {
  it.each([
    ["the first enabled local provider", { openai: true, "lm-studio": true }, [], "lm-studio"],
    ["the first enabled provider when none is local", { openai: true, "xai-grok": true }, [], "xai-grok"],
    ["Log only when nothing is enabled, though the Ollama entry exists", {}, [], "offline"],
    ["Log only without an Ollama entry", {}, ["local-ollama"], "offline"],
  ])("starts on %s", (_name, enabled, drop, expected) => {
    expect(initialTarget(registry(enabled, drop)).targetId).toBe(expected);
  });

  it("takes the target's default model, else baseline", () => {
    expect(initialTarget(registry({ "local-ollama": true })).model).toBe("ostrel-agent:mistral");
    expect(initialTarget(registry({ "lm-studio": true })).model).toBe("baseline");
  });

  it("labels targets and builds the chat route", () => {
    const providers = registry({ "local-ollama": true });
    expect(targetLabel(providers, { targetId: "offline", model: "x" })).toBe("Log only");
    expect(targetLabel(providers, { targetId: "local-ollama", model: " " })).toBe("Local Ollama / No model");
    expect(targetLabel(providers, { targetId: "gone", model: "m" })).toBe("Provider / m");
    expect(chatRoute(providers, { targetId: "local-ollama", model: " m1 " })).toEqual({ mode: "local", provider: "local-ollama", model: "m1", label: "Chat" });
    expect(chatRoute(providers, { targetId: "offline", model: "" })).toEqual({ mode: "offline", provider: null, model: "baseline", label: "Chat" });
  });

  it("blocks only remote providers while remote calls are off", () => {
    const providers = registry({ openai: true, "local-ollama": true });
    const openai = providers.find((provider) => provider.id === "openai")!;
    const ollama = providers.find((provider) => provider.id === "local-ollama")!;
    expect([isRemoteBlocked(openai, false), isRemoteBlocked(openai, true), isRemoteBlocked(ollama, false), isRemoteBlocked(null, false)]).toEqual([true, false, false, false]);
  });
});

describe("retrieval controls", () => {
  it("summarises the settings", () => {
    expect(retrievalSummaryText({ enabled: false, mode: "lexical", topK: 5, autoInsert: true })).toBe("off");
    expect(retrievalSummaryText({ enabled: true, mode: "semantic_only", topK: 8, autoInsert: false })).toBe("semantic only · 8 · manual");
    expect(retrievalSummaryText({ enabled: true, mode: "lexical", topK: 5, autoInsert: true })).toBe("lexical · 5 · auto");
  });

  it.each([
    ["0", 5],
    ["abc", 5],
    ["", 5],
    ["80", 50],
    ["-3", 1],
    ["12", 12],
  ])("reads the result count %s as %i", (text, count) => {
    expect(resultCountFromInput(text)).toBe(count);
  });
});

describe("chat history", () => {
  it("sends the last twelve messages, system and other roles as user, then the prompt", () => {
    const messages = Array.from({ length: 14 }, (_, index) => ({
      role: index === 13 ? "ASSISTANT" : index === 12 ? "system" : index % 2 === 0 ? "user" : "assistant",
      content: `m${index}`,
    }));
    const history = buildChatHistory(messages, "the prompt");
    expect(history).toHaveLength(13);
    expect(history[0]).toEqual({ role: "user", content: "m2" });
    expect(history.slice(-3)).toEqual([
      { role: "user", content: "m12" },
      { role: "assistant", content: "m13" },
      { role: "user", content: "the prompt" },
    ]);
  });
});
