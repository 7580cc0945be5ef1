// The chat target of the Lab (a provider of the registry, or "Log only") and the small texts and numbers the
// chat controls derive from it and from the retrieval settings.
import type { ModelProvider } from "../lib/providers";
import type { RetrievalResponse } from "../types/backendRecords";
import { routeForProvider, type ChatMessage, type RouteRecord } from "../lib/executeModelRun";

export const OFFLINE_TARGET = "offline";
export const HISTORY_LIMIT = 12;

export interface RetrievalSettings {
  enabled: boolean;
  mode: RetrievalResponse["used_mode"];
  topK: number;
  autoInsert: boolean;
}

export const INITIAL_RETRIEVAL_SETTINGS: RetrievalSettings = Object.freeze({ enabled: true, mode: "lexical", topK: 5, autoInsert: true });

export interface ChatTarget {
  targetId: string;
  model: string;
}

export function enabledProviders(providers: readonly ModelProvider[]): ModelProvider[] {
  return providers.filter((provider) => provider.enabled);
}

/**
 * First enabled local provider, else first enabled, else "Log only". A disabled provider is never the start:
 * the provider select offers only enabled ones, so the header would name one while the select shows "Log only".
 */
export function initialTarget(providers: readonly ModelProvider[]): ChatTarget {
  const enabled = enabledProviders(providers);
  const chosen = enabled.find((provider) => provider.capabilities?.local === true) ?? enabled[0];
  if (chosen == null) return { targetId: OFFLINE_TARGET, model: "baseline" };
  return { targetId: chosen.id, model: defaultModelOf(chosen) };
}

export function defaultModelOf(provider: ModelProvider | null | undefined): string {
  return provider != null && typeof provider.defaultModel === "string" && provider.defaultModel !== "" ? provider.defaultModel : "baseline";
}

export function targetProvider(providers: readonly ModelProvider[], targetId: string): ModelProvider | null {
  if (targetId === OFFLINE_TARGET) return null;
  return providers.find((provider) => provider.id === targetId) ?? null;
}

export function targetLabel(providers: readonly ModelProvider[], target: ChatTarget): string {
  if (target.targetId === OFFLINE_TARGET) return "Log only";
  const provider = targetProvider(providers, target.targetId);
  const model = target.model.trim();
  return `${provider?.label || "Provider"} / ${model !== "" ? model : "No model"}`;
}

export function chatRoute(providers: readonly ModelProvider[], target: ChatTarget): RouteRecord {
  return routeForProvider(targetProvider(providers, target.targetId), target.model, "Chat");
}

export function isRemoteBlocked(provider: ModelProvider | null | undefined, allowRemoteProviders: boolean): boolean {
  return provider != null && provider.capabilities?.local !== true && !allowRemoteProviders;
}

export function retrievalSummaryText(settings: RetrievalSettings): string {
  if (!settings.enabled) return "off";
  return `${settings.mode.replace("_", " ")} · ${settings.topK} · ${settings.autoInsert ? "auto" : "manual"}`;
}

/** A typed result count: a whole number from 1 to 50; no number (or 0) gives 5. */
export function resultCountFromInput(text: string): number {
  const number = Math.trunc(Number(text));
  if (!Number.isFinite(number) || number === 0) return 5;
  return Math.min(50, Math.max(1, number));
}

/** The last twelve messages as chat messages (assistant stays assistant, anything else is user), then the prompt. */
export function buildChatHistory(messages: ReadonlyArray<{ role: string; content: string }>, prompt: string): ChatMessage[] {
  const history: ChatMessage[] = messages.slice(-HISTORY_LIMIT).map((message) => ({
    role: message.role.toLowerCase() === "assistant" ? "assistant" : "user",
    content: message.content,
  }));
  history.push({ role: "user", content: prompt });
  return history;
}
