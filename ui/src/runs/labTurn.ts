// One turn of the Lab: the saved-memory injection, the logged message and run, then (only when a model route
// follows) the provider call, the stored answer and the run's outcome. Shared by the chat composer and the
// Prompt Lab, which differ in their bundle, session kind and titles.
import type { ContextPackSettings } from "../lib/appSettings";
import { invokeCommand } from "../lib/invokeCommand";
import type { ModelProvider } from "../lib/providers";
import { appendSessionMessage } from "../work/workCommands";
import type { Message } from "../types/workTypes";
import {
  buildContextPack,
  buildOutputDocument,
  buildRequestDocument,
  buildRetrievalSummary,
  buildRunLogData,
  buildRunSources,
  savedMemorySnapshot,
  turnLogMessage,
  type RetrievalRequest,
  type RetrievalResult,
  type SavedMemoryInjection,
  type SavedMemorySnapshot,
} from "../lib/contextPack";
import { buildChatHistory } from "./chatTarget";
import { executeModelRun } from "../lib/executeModelRun";
import { reusedBetweenWrites } from "../lib/readCache";
import { finishRun, sendMessageAndLog, type LoggedMessageResult } from "../lib/runCommands";
import { failureText } from "../lib/failureText";

export const STOPPED_TEXT = "Model response stopped by user.";

export type PackLimits = Pick<ContextPackSettings, "maxSavedMemories" | "maxSavedMemoryChars" | "maxRetrievedFragments" | "maxCharsPerRetrievedFragment">;

export interface TurnLogInput {
  threadId: number;
  projectId: number | null;
  role: string;
  content: string;
  memoryQuery: string;
  sessionKind?: string | null;
  sessionTitle?: string | null;
  sessionId: number | null;
  forceNewSession: boolean;
  promptlab?: unknown;
  retrievalRequest?: RetrievalRequest | null;
  retrievalResult?: RetrievalResult | null;
  mode?: string | null;
  provider?: string | null;
  model?: string | null;
  title?: string | null;
  limits: PackLimits;
  /** The status the run is stored with; a turn whose model call is still to come is stored "running". */
  finishStatus?: string;
  /** The saved memory of a user message, when the caller started reading it already (beside its retrieval). */
  memory?: Promise<SavedMemorySnapshot | null>;
}

export interface TurnLogResult extends LoggedMessageResult {
  contextPack: string | null;
  selectedMemories: number;
  snapshot: SavedMemorySnapshot | null;
}

export interface SavedMemoryInjectionRequest {
  project_id: number | null;
  thread_id: number;
  query: string;
  max_items: number;
  max_chars: number;
  include_cross_thread_memories: boolean;
}

/** The saved memory that would go with a message; a preview and the turn that follows share one answer. */
export const buildSavedMemoryInjection = reusedBetweenWrites((req: SavedMemoryInjectionRequest) =>
  invokeCommand<SavedMemoryInjection>("build_saved_memory_injection", { req }),
);

/** The saved memory a user message is logged with, or null when the injection fails (the turn goes on without). */
export async function readTurnMemory(input: Pick<TurnLogInput, "projectId" | "threadId" | "memoryQuery" | "limits">): Promise<SavedMemorySnapshot | null> {
  try {
    const injection = await buildSavedMemoryInjection({
      project_id: input.projectId,
      thread_id: input.threadId,
      query: input.memoryQuery,
      max_items: input.limits.maxSavedMemories,
      max_chars: input.limits.maxSavedMemoryChars,
      include_cross_thread_memories: true,
    });
    return savedMemorySnapshot(injection, input.memoryQuery);
  } catch {
    return null;
  }
}

/** Logs the message and its run in one backend call, with the documents that explain the run later. */
export async function logLabTurn(input: TurnLogInput): Promise<TurnLogResult> {
  const { limits } = input;
  const snapshot = input.role === "user" ? await (input.memory ?? readTurnMemory(input)) : null;
  const hits = input.retrievalResult?.hits ?? [];
  const selectedMemories = snapshot?.selected_count ?? 0;
  const contextPack =
    hits.length > 0 || selectedMemories > 0
      ? buildContextPack(hits, {
          maxHits: limits.maxRetrievedFragments,
          maxCharsPerHit: limits.maxCharsPerRetrievedFragment,
          query: input.retrievalRequest?.query ?? null,
          mode: input.retrievalResult?.used_mode ?? null,
          scope: input.retrievalRequest?.scope ?? null,
          savedMemory: snapshot,
        })
      : null;
  const retrievalJson =
    input.retrievalResult != null
      ? buildRetrievalSummary({ request: input.retrievalRequest, result: input.retrievalResult, snapshot })
      : null;
  const sources = hits.length > 0 ? buildRunSources(hits) : null;
  const promptlab = input.promptlab ?? null;
  const isPromptLab = promptlab != null;
  const requestJson = JSON.stringify(buildRequestDocument({ userContent: input.content, promptlab, snapshot }));
  const logged = await sendMessageAndLog({
    thread_id: input.threadId,
    project_id: input.projectId,
    role: input.role,
    content: input.content,
    session_id: input.sessionId,
    force_new_session: input.forceNewSession,
    session_kind: input.sessionKind ?? (isPromptLab ? "promptlab" : "chat"),
    session_title: input.sessionTitle ?? (isPromptLab ? "Prompt Lab" : "Chat"),
    mode: input.mode ?? "offline",
    provider: input.provider ?? null,
    model: input.model ?? null,
    title: input.title ?? (isPromptLab ? "Prompt Lab Run" : "Chat Run"),
    request_json: requestJson,
    context_pack: contextPack,
    retrieval_json: retrievalJson,
    finish_status: input.finishStatus ?? "succeeded",
    output_text: null,
    output_json: null,
    error_text: null,
    duration_ms: null,
    tokens_in: null,
    tokens_out: null,
    sources,
    log_level: "info",
    log_message: turnLogMessage(hits.length, selectedMemories),
    log_data_json: buildRunLogData(snapshot),
  });
  return { ...logged, contextPack, selectedMemories, snapshot };
}

/** A failed model call of a logged run: the text to show, and whether the user stopped it. */
export class LoggedModelRunError extends Error {
  readonly aborted: boolean;
  constructor(message: string, aborted: boolean) {
    super(message);
    this.name = "LoggedModelRunError";
    this.aborted = aborted;
  }
}

/** The prompt sent to the model: the run's pack in front of the message stripped of its own pack. */
export function promptForModel(contextPack: string | null, storedContent: string, strippedContent: string): string {
  if (contextPack == null) return storedContent;
  const body = strippedContent.trim() !== "" ? strippedContent.trim() : storedContent;
  return `${contextPack}\n\n${body}`;
}

export interface ModelCallInput {
  runId: number;
  sessionId: number;
  provider: ModelProvider;
  model: string;
  allowRemoteProviders: boolean;
  history: readonly Message[];
  prompt: string;
  controller: AbortController;
  now?: () => number;
  /**
   * Called once the answer is stored, with the stored message and the finish of its run that has just been sent
   * (it resolves true when the run was finished "succeeded"): what depends on the stored answer alone need not
   * wait for the finish.
   */
  onAnswerStored?: (stored: Message, finished: Promise<boolean>) => void;
}

/**
 * Calls the model for a logged run, stores the answer and finishes the run "succeeded"; any failure on the way
 * (the success finish included) finishes it "failed" and raises a LoggedModelRunError.
 */
export async function callModelForRun(input: ModelCallInput): Promise<{ answer: string; messageId: number }> {
  const now = input.now ?? (() => Date.now());
  const started = now();
  try {
    const answer = await executeModelRun({
      provider: input.provider,
      model: input.model,
      messages: buildChatHistory(input.history, input.prompt),
      allowRemoteProviders: input.allowRemoteProviders,
      signal: input.controller.signal,
    });
    const stored = await appendSessionMessage(input.sessionId, "assistant", answer);
    const finished = finishRun(input.runId, {
      status: "succeeded",
      output_text: answer,
      output_json: buildOutputDocument(stored.id),
      error_text: null,
      duration_ms: Math.round(now() - started),
      tokens_in: null,
      tokens_out: null,
    });
    input.onAnswerStored?.(stored, finished.then(() => true, () => false));
    await finished;
    return { answer, messageId: stored.id };
  } catch (failure) {
    const aborted = input.controller.signal.aborted;
    const message = aborted ? STOPPED_TEXT : failureText(failure, { messageOnly: true });
    try {
      await finishRun(input.runId, {
        status: "failed",
        output_text: null,
        output_json: null,
        error_text: message,
        duration_ms: Math.round(now() - started),
        tokens_in: null,
        tokens_out: null,
      });
    } catch {
      // The failure shown is the call's; a failing finish leaves the run as it was logged.
    }
    throw new LoggedModelRunError(message, aborted);
  }
}
