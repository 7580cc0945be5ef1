import { afterEach, describe, expect, it, vi } from "vitest";
import { builtinProviders, type ModelProvider } from "../../src/lib/providers";
import { executeModelRun, providerMode, routeForProvider } from "../../src/lib/executeModelRun";

function provider(id: string, patch: Partial<ModelProvider> = {}): ModelProvider {
  const builtin = builtinProviders.find((entry) => entry.id === id)!;
  return { ...builtin, capabilities: { ...builtin.capabilities }, enabled: true, ...patch };
}

interface Call {
  url: string;
  init: RequestInit;
}

function answerWith(status: number, body: string): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(body === "" ? null : body, { status });
    }),
  );
  return calls;
}

const messages = [{ role: "user" as const, content: "hi" }];

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("executeModelRun", () => {
  it("posts model, messages and stream to Ollama's chat endpoint without slashes or key", async () => {
    const calls = answerWith(200, JSON.stringify({ message: { role: "assistant", content: "  hello  " } }));
    const ollama = provider("local-ollama", { baseUrl: "http://127.0.0.1:11434//", apiKey: "secret" });
    await expect(executeModelRun({ provider: ollama, model: " m1 ", messages, allowRemoteProviders: false })).resolves.toBe("hello");
    expect(calls[0].url).toBe("http://127.0.0.1:11434/api/chat");
    expect(calls[0].init.method).toBe("POST");
    expect(calls[0].init.body).toBe('{"model":"m1","messages":[{"role":"user","content":"hi"}],"stream":false}');
    expect(calls[0].init.headers).toEqual({ "Content-Type": "application/json" });
  });

  it("takes Ollama's response field when the message has no content", async () => {
    answerWith(200, JSON.stringify({ response: "from response" }));
    await expect(executeModelRun({ provider: provider("local-ollama"), model: "m", messages, allowRemoteProviders: false })).resolves.toBe("from response");
  });

  it.each([
    ["a blank key still sends the header", "  ", "Bearer   "],
    ["an empty key sends none", "", undefined],
  ])("calls an OpenAI-style endpoint: %s", async (_name, apiKey, header) => {
    const calls = answerWith(200, JSON.stringify({ choices: [{ message: { content: "ok" } }] }));
    const endpoint = provider("openai-compatible", { apiKey, baseUrl: "http://127.0.0.1:8000/v1/" });
    await expect(executeModelRun({ provider: endpoint, model: "m", messages, allowRemoteProviders: false })).resolves.toBe("ok");
    expect(calls[0].url).toBe("http://127.0.0.1:8000/v1/chat/completions");
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe(header);
  });

  it.each([
    ["a non-2xx status with a body", 500, '{"error":"model not found"}', '{"error":"model not found"}'],
    ["a non-2xx status without a body", 503, "", "Model request failed with HTTP 503"],
    ["an empty 200 body", 200, "", "Model returned an empty response."],
    ["a blank answer", 200, JSON.stringify({ message: { content: "   " } }), "Model returned an empty response."],
  ])("fails on %s", async (_name, status, body, message) => {
    answerWith(status, body);
    await expect(executeModelRun({ provider: provider("local-ollama"), model: "m", messages, allowRemoteProviders: false })).rejects.toThrow(message);
  });

  it("fails with the parser's message on a body that is not JSON", async () => {
    answerWith(200, "<html>");
    const failure = await executeModelRun({ provider: provider("local-ollama"), model: "m", messages, allowRemoteProviders: false }).catch((error: Error) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it.each([
    ["disabled", provider("local-ollama", { enabled: false }), "m", false, "Local Ollama is disabled in Settings."],
    ["without text", provider("local-ollama", { capabilities: { ...provider("local-ollama").capabilities, text: false }, enabled: false }), "m", false, "Local Ollama is disabled in Settings."],
    ["text off", provider("local-ollama", { capabilities: { ...provider("local-ollama").capabilities, text: false } }), " ", false, "Local Ollama does not support text generation."],
    ["remote while blocked", provider("openai"), " ", false, "Remote model calls are blocked in Settings."],
    ["blank model", provider("openai"), "  ", true, "Choose a model before sending."],
    ["a kind without chat", provider("anthropic-claude"), "m", true, "Anthropic Claude is not wired for Chat yet."],
  ])("refuses %s before any request", async (_name, entry, model, allowRemote, message) => {
    const calls = answerWith(200, "{}");
    await expect(executeModelRun({ provider: entry, model, messages, allowRemoteProviders: allowRemote })).rejects.toThrow(message);
    expect(calls).toHaveLength(0);
  });

  it("passes the caller's signal, so Stop aborts the request", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn((_url: string, init: RequestInit) => new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError"))))),
    );
    const controller = new AbortController();
    const call = executeModelRun({ provider: provider("local-ollama"), model: "m", messages, allowRemoteProviders: false, signal: controller.signal });
    controller.abort();
    await expect(call).rejects.toThrow("aborted");
  });
});

describe("routes", () => {
  it("describes providers by mode and builds route records", () => {
    expect([providerMode(null), providerMode(provider("local-ollama")), providerMode(provider("openai"))]).toEqual(["offline", "local", "online"]);
    expect(routeForProvider(null, " ", "Chat")).toEqual({ mode: "offline", provider: null, model: "baseline", label: "Chat" });
    expect(routeForProvider(provider("openai-compatible"), "", "Chat")).toEqual({ mode: "local", provider: "openai-compatible", model: null, label: "Chat" });
    expect(routeForProvider(provider("openai"), "", null)).toEqual({ mode: "online", provider: "openai", model: "gpt-4.1", label: null });
    expect(routeForProvider(provider("local-ollama"), " mine ", "Chat").model).toBe("mine");
  });
});
