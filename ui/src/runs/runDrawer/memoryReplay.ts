// Replaying a recorded run without one saved memory, or without all of it, against the same provider and model:
// a memory_ablation group holding the replayed run and the replay, the model call, and the replay's outcome.
import {
  ablateContextPack,
  ablatedSnapshotFor,
  ablationKind,
  ablationLabel,
  parseJsonObject,
  recordedPrompt,
  recordedSystemText,
  replayRequestDocument,
  replayUserMessage,
  runMemorySnapshot,
  type AblationTarget,
} from "./memoryAblation";
import { failureText } from "../../lib/failureText";

export interface ReplayableRun {
  id: number;
  project_id: number | null;
  thread_id: number | null;
  session_id: number | null;
  provider: string | null;
  model: string | null;
  status: string;
  title: string | null;
  request_json: string | null;
  context_pack: string | null;
  retrieval_json: string | null;
}

export interface ReplayProvider {
  id: string;
  enabled: boolean;
}

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

/** What the replay needs of the run store, the provider registry and the provider call. */
export interface ReplayServices<P extends ReplayProvider> {
  findProvider(id: string): P | undefined;
  providerMode(provider: P): string;
  allowRemoteProviders: boolean;
  createGroup(req: { group_type: string; prompt_snapshot: string; context_snapshot: string }): Promise<number>;
  appendGroupItem(req: { run_group_id: number; run_id: number; provider: string | null; model: string | null; status: string }): Promise<number>;
  createRun(req: {
    project_id: number | null;
    thread_id: number | null;
    session_id: number | null;
    mode: string;
    provider: string;
    model: string;
    status: string;
    title: string;
    request_json: string;
    context_pack: string | null;
    retrieval_json: string | null;
  }): Promise<number>;
  finishRun(
    runId: number,
    req: { status: string; output_text: string | null; output_json: string | null; error_text: string | null; duration_ms: number; tokens_in: null; tokens_out: null },
  ): Promise<unknown>;
  executeModelRun(input: { provider: P; model: string; messages: ChatMessage[]; allowRemoteProviders: boolean }): Promise<string>;
  now(): number;
}

export interface ReplayResult {
  replayRunId: number;
  groupId: number;
  answer: string;
  target: AblationTarget | null;
}

export async function replayWithoutMemory<P extends ReplayProvider>(
  run: ReplayableRun,
  target: AblationTarget | null,
  services: ReplayServices<P>,
): Promise<ReplayResult> {
  if (!run.provider || !run.model) throw new Error("The original run has no provider/model route to replay.");
  const provider = services.findProvider(run.provider);
  if (!provider || !provider.enabled) throw new Error(`Provider ${run.provider} is unavailable or disabled.`);
  const document = parseJsonObject(run.request_json);
  const prompt = recordedPrompt(document, run.title);
  if (prompt === "") throw new Error("The original run has no recorded user prompt.");

  const ablatedPack = ablateContextPack(run.context_pack, target);
  const userMessage = replayUserMessage(ablatedPack, prompt);
  const systemText = recordedSystemText(document);
  const ablation = ablationKind(target);
  const removedMemory = target ? { id: target.id, key: target.key, scope: target.scope } : null;

  const groupId = await services.createGroup({
    group_type: "memory_ablation",
    prompt_snapshot: prompt,
    context_snapshot: JSON.stringify({
      original_run_id: run.id,
      ablation,
      removed_memory: removedMemory,
      original_context_pack: run.context_pack,
      ablated_context_pack: ablatedPack,
    }),
  });
  await services.appendGroupItem({ run_group_id: groupId, run_id: run.id, provider: run.provider, model: run.model, status: run.status });
  const provenance = { parent_run_id: run.id, comparison_group_id: groupId, ablation, removed_memory: removedMemory } as const;
  const replayRunId = await services.createRun({
    project_id: run.project_id,
    thread_id: run.thread_id,
    session_id: run.session_id,
    mode: services.providerMode(provider),
    provider: provider.id,
    model: run.model,
    status: "running",
    title: `Memory ablation for run #${run.id} (${ablationLabel(target)})`,
    request_json: JSON.stringify(
      replayRequestDocument(document, ablatedSnapshotFor(runMemorySnapshot(run), target), { ...provenance }),
    ),
    context_pack: ablatedPack,
    retrieval_json: run.retrieval_json,
  });
  await services.appendGroupItem({ run_group_id: groupId, run_id: replayRunId, provider: provider.id, model: run.model, status: "running" });

  const messages: ChatMessage[] = [];
  if (systemText !== "") messages.push({ role: "system", content: systemText });
  messages.push({ role: "user", content: userMessage });
  const started = services.now();
  let answer: string;
  try {
    answer = await services.executeModelRun({
      provider,
      model: run.model,
      messages,
      allowRemoteProviders: services.allowRemoteProviders,
    });
  } catch (failure) {
    const message = failureText(failure, { messageOnly: true });
    await services.finishRun(replayRunId, {
      status: "failed",
      output_text: null,
      output_json: null,
      error_text: message,
      duration_ms: Math.round(services.now() - started),
      tokens_in: null,
      tokens_out: null,
    });
    throw new Error(message, { cause: failure });
  }
  await services.finishRun(replayRunId, {
    status: "succeeded",
    output_text: answer,
    output_json: JSON.stringify({ provenance_version: 1, ...provenance }),
    error_text: null,
    duration_ms: Math.round(services.now() - started),
    tokens_in: null,
    tokens_out: null,
  });
  return { replayRunId, groupId, answer, target };
}

export const JUDGMENTS = ["helpful", "harmful", "irrelevant", "unclear"] as const;
export type Judgment = (typeof JUDGMENTS)[number];

export function influenceAssessmentRequest(originalRunId: number, replay: ReplayResult, judgment: Judgment) {
  return {
    memory_id: replay.target ? replay.target.id : null,
    original_run_id: originalRunId,
    ablation_run_id: replay.replayRunId,
    judgment,
    notes: replay.target ? "Selective memory ablation assessment." : "All-memory ablation assessment.",
  };
}
