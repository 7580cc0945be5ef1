// The only code that talks to a model provider: one non-streaming chat request from the page, answered with the
// trimmed answer text. Also the two small helpers that describe a model target as a route.
import type { ModelProvider } from "./providers";

export type ChatRole = "system" | "user" | "assistant";

export interface ChatMessage {
  role: ChatRole;
  content: string;
}

export type RouteMode = "offline" | "local" | "online";

export interface RouteRecord {
  mode: RouteMode;
  provider: string | null;
  model: string | null;
  label: string | null;
}

export interface ModelRunInput {
  provider: ModelProvider;
  model: string;
  messages: ChatMessage[];
  allowRemoteProviders: boolean;
  signal?: AbortSignal;
}

const OPENAI_STYLE_KINDS = new Set(["openai_compatible", "lm_studio", "llama_cpp", "vllm", "open_webui", "openai", "xai"]);

export function providerMode(provider: ModelProvider | null | undefined): RouteMode {
  if (provider == null) return "offline";
  return provider.capabilities?.local === true ? "local" : "online";
}

/** The route of a target: a provider (or none), the model text as typed, and a label. */
export function routeForProvider(provider: ModelProvider | null | undefined, typedModel: string | null | undefined, label: string | null): RouteRecord {
  const typed = (typedModel ?? "").trim();
  if (provider == null) {
    return { mode: "offline", provider: null, model: typed !== "" ? typed : "baseline", label };
  }
  const fallback = typeof provider.defaultModel === "string" && provider.defaultModel !== "" ? provider.defaultModel : null;
  return { mode: providerMode(provider), provider: provider.id, model: typed !== "" ? typed : fallback, label };
}

function answerText(value: unknown): string {
  if (value == null) return "";
  return typeof value === "string" ? value : String(value);
}

function recordOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;
}

function ollamaAnswer(body: unknown): unknown {
  const root = recordOf(body);
  const content = recordOf(root?.message)?.content;
  return content ?? root?.response;
}

function openAiAnswer(body: unknown): unknown {
  const choices = recordOf(body)?.choices;
  const first = Array.isArray(choices) ? recordOf(choices[0]) : null;
  return recordOf(first?.message)?.content;
}

async function sendChat(url: string, headers: Record<string, string>, model: string, messages: ChatMessage[], signal?: AbortSignal): Promise<unknown> {
  const response = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify({ model, messages, stream: false }),
    signal,
  });
  const text = await response.text();
  if (response.status < 200 || response.status > 299) {
    throw new Error(text !== "" ? text : `Model request failed with HTTP ${response.status}`);
  }
  return text === "" ? {} : (JSON.parse(text) as unknown);
}

/** Sends one chat request; rejects with an Error whose message is the text to show. */
export async function executeModelRun(input: ModelRunInput): Promise<string> {
  const { provider } = input;
  if (!provider.enabled) throw new Error(`${provider.label} is disabled in Settings.`);
  if (provider.capabilities?.text !== true) throw new Error(`${provider.label} does not support text generation.`);
  if (provider.capabilities?.local !== true && !input.allowRemoteProviders) {
    throw new Error("Remote model calls are blocked in Settings.");
  }
  const model = (input.model ?? "").trim();
  if (model === "") throw new Error("Choose a model before sending.");

  const baseUrl = String(provider.baseUrl ?? "").replace(/\/+$/, "");
  let answer: unknown;
  if (provider.kind === "ollama") {
    answer = ollamaAnswer(await sendChat(`${baseUrl}/api/chat`, {}, model, input.messages, input.signal));
  } else if (OPENAI_STYLE_KINDS.has(provider.kind)) {
    const headers: Record<string, string> = {};
    if (typeof provider.apiKey === "string" && provider.apiKey !== "") headers.Authorization = `Bearer ${provider.apiKey}`;
    answer = openAiAnswer(await sendChat(`${baseUrl}/chat/completions`, headers, model, input.messages, input.signal));
  } else {
    throw new Error(`${provider.label} is not wired for Chat yet.`);
  }
  const text = answerText(answer).trim();
  if (text === "") throw new Error("Model returned an empty response.");
  return text;
}
