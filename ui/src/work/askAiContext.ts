// What Ask AI sends besides the prompt: the context blocks the user switched on, in a fixed order, each held to
// its budget, and the system message around them. The saved-memory and retrieval calls are passed in so the
// builder stays a plain function of its inputs.
import type { ContextPackSettings } from "../lib/appSettings";
import type { ModelProvider } from "../lib/providers";
import type { Message, Project, ProjectWorkspaceOverview } from "../types/workTypes";

export interface ContextOptions {
  thread: boolean;
  project: boolean;
  memory: boolean;
  retrieval: boolean;
}

export const NO_CONTEXT_OPTIONS: Readonly<ContextOptions> = Object.freeze({
  thread: false,
  project: false,
  memory: false,
  retrieval: false,
});

export function anyContextOption(options: ContextOptions): boolean {
  return options.thread || options.project || options.memory || options.retrieval;
}

export interface MemoryInjectionQuery {
  project_id: number | null;
  thread_id: number | null;
  query: string;
  max_items: number;
  max_chars: number;
  include_cross_thread_memories: boolean;
}

export interface RetrievalQuery {
  query: string;
  scope: { thread_ids?: number[]; project_ids?: number[] };
  mode: "lexical";
  top_k: number;
}

export interface RetrievedHit {
  project_name: string;
  thread_title: string;
  message_id: number;
  content: string;
}

export interface ContextSources {
  buildInjection(request: MemoryInjectionQuery): Promise<{ selected_count: number; payload: string }>;
  retrieve(request: RetrievalQuery): Promise<{ hits: RetrievedHit[] }>;
}

export interface ContextInput {
  query: string;
  options: ContextOptions;
  project: Project | null;
  threadId: number | null;
  threadTitle: string | null;
  messages: readonly Message[];
  overview: ProjectWorkspaceOverview | null;
  limits: ContextPackSettings;
}

export interface BuiltContext {
  text: string;
  memoryCount: number;
  sourceHits: RetrievedHit[];
}

const THREAD_WINDOW = 24;
const THREAD_BUDGET_LOWEST = 2000;
const THREAD_BUDGET_HIGHEST = 48000;

/** The thread block's character budget: eight fragments' worth, held between 2,000 and 48,000. */
export function threadContextBudget(limits: Pick<ContextPackSettings, "maxCharsPerRetrievedFragment">): number {
  const budget = limits.maxCharsPerRetrievedFragment * 8;
  return Math.min(THREAD_BUDGET_HIGHEST, Math.max(THREAD_BUDGET_LOWEST, budget));
}

function overviewSummary(overview: ProjectWorkspaceOverview | null): string {
  if (!overview) return "overview unavailable";
  return [
    `threads=${overview.thread_count}`,
    `messages=${overview.message_count}`,
    `active_memory=${overview.active_memory_count}`,
    `pending_memory=${overview.pending_memory_proposal_count}`,
    `project_notes=${overview.project_note_count}`,
    `thread_notes=${overview.thread_note_count}`,
  ].join(", ");
}

export function projectBlock(project: Project, threadTitle: string | null, overview: ProjectWorkspaceOverview | null): string {
  return [
    "[PROJECT]",
    `Project: ${project.name}`,
    `Selected thread: ${threadTitle ?? "unknown"}`,
    `Workspace overview: ${overviewSummary(overview)}`,
    "[/PROJECT]",
  ].join("\n");
}

/**
 * The newest messages that fit the budget, oldest first. Walks back from the newest of the last 24 and stops at
 * the first line that would overflow, so an early long message never pushes out the recent ones.
 */
export function threadBlock(messages: readonly Message[], budget: number): string | null {
  const kept: string[] = [];
  let total = 0;
  const window = messages.slice(-THREAD_WINDOW);
  for (let index = window.length - 1; index >= 0; index -= 1) {
    const message = window[index];
    const line = `${message.role.toUpperCase()}: ${message.content}`.trim();
    if (!line) continue;
    if (total + line.length > budget) break;
    kept.unshift(line);
    total += line.length;
  }
  if (kept.length === 0) return null;
  return ["[THREAD_CONTEXT]", ...kept, "[/THREAD_CONTEXT]"].join("\n");
}

export function retrievalBlock(hits: readonly RetrievedHit[], maxChars: number): string | null {
  if (hits.length === 0) return null;
  const sources = hits.map(
    (hit, index) =>
      `Source ${index + 1}: ${hit.project_name} / ${hit.thread_title} / message ${hit.message_id}\n${hit.content.slice(0, maxChars)}`,
  );
  return ["[RETRIEVED_SOURCES]", ...sources, "[/RETRIEVED_SOURCES]"].join("\n\n");
}

export function retrievalScope(input: Pick<ContextInput, "options" | "project" | "threadId">): RetrievalQuery["scope"] {
  if (input.options.thread && input.threadId != null) return { thread_ids: [input.threadId] };
  if (input.project) return { project_ids: [input.project.id] };
  return {};
}

/** Builds the switched-on blocks in the order project, thread, saved memory, retrieved sources. */
export async function buildAskAiContext(input: ContextInput, sources: ContextSources): Promise<BuiltContext> {
  const blocks: string[] = [];
  let memoryCount = 0;
  let sourceHits: RetrievedHit[] = [];
  const { options, limits } = input;

  if (options.project && input.project) {
    blocks.push(projectBlock(input.project, input.threadTitle, input.overview));
  }
  if (options.thread) {
    const block = threadBlock(input.messages, threadContextBudget(limits));
    if (block) blocks.push(block);
  }
  if (options.memory) {
    const injection = await sources.buildInjection({
      project_id: input.project?.id ?? null,
      thread_id: input.threadId,
      query: input.query,
      max_items: limits.maxSavedMemories,
      max_chars: limits.maxSavedMemoryChars,
      include_cross_thread_memories: true,
    });
    memoryCount = injection.selected_count;
    const payload = (injection.payload ?? "").trim();
    if (payload) blocks.push(["[SAVED_MEMORY]", payload, "[/SAVED_MEMORY]"].join("\n"));
  }
  if (options.retrieval) {
    const answer = await sources.retrieve({
      query: input.query,
      scope: retrievalScope(input),
      mode: "lexical",
      top_k: limits.maxRetrievedFragments,
    });
    sourceHits = answer.hits ?? [];
    const block = retrievalBlock(sourceHits, limits.maxCharsPerRetrievedFragment);
    if (block) blocks.push(block);
  }
  return { text: blocks.join("\n\n"), memoryCount, sourceHits };
}

const SYSTEM_INTRO = "You are a helpful local AI assistant inside a project workspace.";
const SYSTEM_WITH_CONTEXT = "Use the provided project context only when relevant. Do not claim access to sources that are not shown.";
const SYSTEM_WITHOUT_CONTEXT =
  "Answer the user's prompt directly. Do not assume saved memory, retrieval context, or project attachments are available unless the user includes them in the prompt.";

export function askAiSystemMessage(optionsOn: boolean, contextText: string | null): string {
  return [SYSTEM_INTRO, optionsOn ? SYSTEM_WITH_CONTEXT : SYSTEM_WITHOUT_CONTEXT, `\n${contextText ?? ""}`].join("\n");
}

/** The "Use as Context" block for one message. */
export function messageContextSeed(message: Pick<Message, "id" | "role" | "content">): string {
  return [`[MESSAGE_CONTEXT id=${message.id} role=${message.role}]`, message.content.trim(), "[/MESSAGE_CONTEXT]"].join("\n");
}

/** Lays a context seed over the prompt; a prompt that already holds the seed stays as it is. */
export function promptWithSeed(prompt: string, seed: string): string {
  const trimmed = prompt.trim();
  if (trimmed.includes(seed)) return prompt;
  if (!trimmed) return `${seed}\n\n`;
  return `${seed}\n\n${trimmed}`;
}

/**
 * The first enabled local provider, else the first enabled one, else none. A disabled provider is never the
 * answer: the composer would show "No enabled providers" yet send through it.
 */
export function initialAskAiProvider(providers: readonly ModelProvider[]): ModelProvider | null {
  const enabled = providers.filter((provider) => provider.enabled);
  return enabled.find((provider) => provider.capabilities?.local) ?? enabled[0] ?? null;
}

export function isRemoteBlocked(provider: ModelProvider | null, allowRemoteProviders: boolean): boolean {
  return provider != null && !provider.capabilities?.local && !allowRemoteProviders;
}

/** The badge over the composer: the preview's figures, or whether a preview is still due. */
export function contextBadge(preview: BuiltContext | null, optionsOn: boolean, locale?: string): string {
  if (preview) {
    return `${preview.text.length.toLocaleString(locale)} chars / ${preview.memoryCount} memories / ${preview.sourceHits.length} sources`;
  }
  return optionsOn ? "preview pending" : "clean chat";
}
