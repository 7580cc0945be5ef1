import { describe, expect, it } from "vitest";
import {
  ablateContextPack,
  ablateSnapshot,
  parsePackDocument,
  recordedPrompt,
  runMemorySnapshot,
  vocabularySimilarity,
  type SavedMemorySnapshot,
} from "../../../src/runs/runDrawer/memoryAblation";
import { packBlock } from "../../../src/lib/contextPack";
import { influenceAssessmentRequest, replayWithoutMemory, type ReplayServices } from "../../../src/runs/runDrawer/memoryReplay";

const payload = "- [project:tone] Keep answers calm\n- [global:lang] Answer in English\n- [project:tone] (again) calm";

function snapshot(): SavedMemorySnapshot {
  return {
    item_ids: [3, 7],
    selected_count: 2,
    token_estimate: Math.ceil(payload.length / 4),
    total_chars: payload.length,
    truncated: false,
    max_items: 24,
    max_chars: 32000,
    payload,
    considered_count: 2,
    excluded_count: 0,
    activation_trace: [
      { id: 3, key: "tone", scope: "project", scope_id: 1, decision: "selected", reason: "scope match", selection_rank: 1 },
      { id: 7, key: "lang", scope: "global", decision: "selected", reason: "scope match", selection_rank: 2 },
    ],
  };
}

function packWith(saved: SavedMemorySnapshot | null, tokenEstimate: number): string {
  return packBlock({ schema_version: "context_pack.v1", query: "q", source_count: 0, token_estimate: tokenEstimate, saved_memory: saved, selected_sources: [] });
}

describe("ablating one memory", () => {
  it("removes every payload line with the marker, the id and the counts, and marks the trace entry", () => {
    const ablated = ablateSnapshot(snapshot(), { id: 3, key: "tone", scope: "project" });
    expect(ablated.payload).toBe("- [global:lang] Answer in English");
    expect(ablated.item_ids).toEqual([7]);
    expect(ablated.selected_count).toBe(1);
    expect(ablated.total_chars).toBe("- [global:lang] Answer in English".length);
    expect(ablated.token_estimate).toBe(Math.ceil("- [global:lang] Answer in English".length / 4));
    expect(ablated.activation_trace![0]).toMatchObject({
      id: 3,
      decision: "removed_by_ablation",
      reason: "Removed for selective memory influence comparison.",
      selection_rank: null,
    });
    expect(ablated.activation_trace![1].decision).toBe("selected");
    expect(ablated.ablation).toEqual({ removed_memory_id: 3, removed_key: "tone" });
  });

  it("never counts below zero", () => {
    const ablated = ablateSnapshot({ selected_count: 0, total_chars: 0, payload: "" }, { id: 1, key: "k", scope: "global" });
    expect([ablated.selected_count, ablated.total_chars, ablated.token_estimate]).toEqual([0, 0, 0]);
  });

  it("lowers the pack's token estimate by the snapshot's reduction", () => {
    const before = snapshot();
    const pack = packWith(before, 100);
    const after = parsePackDocument(ablateContextPack(pack, { id: 3, key: "tone", scope: "project" }))!;
    const newSnapshot = after.saved_memory as SavedMemorySnapshot;
    expect(newSnapshot.payload).toBe("- [global:lang] Answer in English");
    expect(after.token_estimate).toBe(100 - (before.token_estimate! - newSnapshot.token_estimate!));
    expect(after.query).toBe("q");
  });
});

describe("ablating all memory", () => {
  it("sets the pack's saved memory to null and lowers its estimate by the whole snapshot", () => {
    const after = parsePackDocument(ablateContextPack(packWith(snapshot(), 50), null))!;
    expect(after.saved_memory).toBeNull();
    expect(after.token_estimate).toBe(50 - snapshot().token_estimate!);
  });

  it("keeps a pack without saved memory except for a null snapshot, lowered by 0", () => {
    const after = parsePackDocument(ablateContextPack(packWith(null, 12), null))!;
    expect(after).toEqual({ schema_version: "context_pack.v1", query: "q", source_count: 0, token_estimate: 12, saved_memory: null, selected_sources: [] });
  });

  it("gives no pack for no text and keeps a pack that does not parse", () => {
    expect(ablateContextPack(null, null)).toBeNull();
    expect(ablateContextPack("  ", null)).toBeNull();
    const broken = "[[CONTEXT_PACK]]\n{not json\n[[/CONTEXT_PACK]]";
    expect(ablateContextPack(broken, null)).toBe(broken);
  });
});

describe("the snapshot a run shows and its prompt", () => {
  it("prefers the request document, then the retrieval summary, then the pack", () => {
    const run = { request_json: null, retrieval_json: '{"saved_memory":{"selected_count":4}}', context_pack: packWith({ selected_count: 9 }, 1) };
    expect(runMemorySnapshot(run)?.selected_count).toBe(4);
    expect(runMemorySnapshot({ ...run, retrieval_json: "not json" })?.selected_count).toBe(9);
    expect(runMemorySnapshot({ ...run, request_json: '{"saved_memory":{"selected_count":1}}' })?.selected_count).toBe(1);
    expect(runMemorySnapshot({ request_json: "{}", retrieval_json: null, context_pack: null })).toBeNull();
  });

  it.each([
    [{ user_content: "  asked  ", prompt: "p" }, null, "asked"],
    [{ prompt: "the prompt" }, "title", "the prompt"],
    [{ input: "typed" }, null, "typed"],
    [null, " Run title ", "Run title"],
    [{}, null, ""],
  ])("reads the recorded prompt from %j", (document, title, expected) => {
    expect(recordedPrompt(document, title)).toBe(expected);
  });
});

describe("vocabulary similarity", () => {
  it.each([
    ["Hello, world!", "hello world", 1],
    ["alpha beta", "beta gamma", 1 / 3],
    ["", "anything", 0],
    ["...", "!!!", 0],
    ["Ünïcode 42", "ünïcode", 0.5],
  ])("%j and %j give %d", (left, right, expected) => {
    expect(vocabularySimilarity(left, right)).toBeCloseTo(expected, 10);
  });
});

describe("the replay", () => {
  function services(answer: () => Promise<string>) {
    const calls: Array<[string, unknown]> = [];
    let nextId = 40;
    let clock = 1000;
    const svc: ReplayServices<{ id: string; enabled: boolean; local: boolean }> = {
      findProvider: (id) => (id === "local-ollama" ? { id, enabled: true, local: true } : id === "off" ? { id, enabled: false, local: true } : undefined),
      providerMode: (p) => (p.local ? "local" : "online"),
      allowRemoteProviders: false,
      createGroup: async (req) => (calls.push(["createGroup", req]), 5),
      appendGroupItem: async (req) => (calls.push(["appendGroupItem", req]), 1),
      createRun: async (req) => (calls.push(["createRun", req]), ++nextId),
      finishRun: async (runId, req) => void calls.push(["finishRun", { runId, ...req }]),
      executeModelRun: async (input) => {
        calls.push(["executeModelRun", input]);
        clock += 250;
        return answer();
      },
      now: () => clock,
    };
    return { svc, calls };
  }

  const original = {
    id: 9,
    project_id: 1,
    thread_id: 2,
    session_id: 3,
    provider: "local-ollama",
    model: "llama3",
    status: "succeeded",
    title: "Chat Run",
    request_json: JSON.stringify({ v: 1, kind: "promptlab", user_content: "What tone?", promptlab: { systemInstructions: " Be brief. " }, saved_memory: snapshot() }),
    context_pack: packWith(snapshot(), 80),
    retrieval_json: '{"v":1}',
  };

  it("writes the group, both items, the replay run and its outcome in order", async () => {
    const { svc, calls } = services(async () => "Calm answer");
    const result = await replayWithoutMemory(original, { id: 3, key: "tone", scope: "project" }, svc);
    expect(result).toEqual({ replayRunId: 41, groupId: 5, answer: "Calm answer", target: { id: 3, key: "tone", scope: "project" } });
    expect(calls.map(([name]) => name)).toEqual(["createGroup", "appendGroupItem", "createRun", "appendGroupItem", "executeModelRun", "finishRun"]);
    const group = calls[0][1] as { group_type: string; prompt_snapshot: string; context_snapshot: string };
    expect(group.group_type).toBe("memory_ablation");
    expect(group.prompt_snapshot).toBe("What tone?");
    expect(Object.keys(JSON.parse(group.context_snapshot))).toEqual(["original_run_id", "ablation", "removed_memory", "original_context_pack", "ablated_context_pack"]);
    expect(calls[1][1]).toEqual({ run_group_id: 5, run_id: 9, provider: "local-ollama", model: "llama3", status: "succeeded" });
    const created = calls[2][1] as Record<string, unknown>;
    expect(created).toMatchObject({ project_id: 1, thread_id: 2, session_id: 3, mode: "local", status: "running", title: "Memory ablation for run #9 (memory #3 removed)", retrieval_json: '{"v":1}' });
    const replayDoc = JSON.parse(created.request_json as string);
    expect(replayDoc.saved_memory.item_ids).toEqual([7]);
    expect(replayDoc.provenance).toEqual({
      parent_run_id: 9,
      comparison_group_id: 5,
      ablation: "selected_memory_removed",
      removed_memory: { id: 3, key: "tone", scope: "project" },
      replay_scope: "recorded_prompt_and_context",
    });
    const call = calls[4][1] as { messages: Array<{ role: string; content: string }> };
    expect(call.messages[0]).toEqual({ role: "system", content: "Be brief." });
    expect(call.messages[1].content.endsWith("\n\nWhat tone?")).toBe(true);
    expect(call.messages[1].content).not.toContain("[project:tone]");
    expect(calls[5][1]).toMatchObject({ runId: 41, status: "succeeded", output_text: "Calm answer", duration_ms: 250 });
    expect(JSON.parse((calls[5][1] as { output_json: string }).output_json)).toEqual({
      provenance_version: 1,
      parent_run_id: 9,
      comparison_group_id: 5,
      ablation: "selected_memory_removed",
      removed_memory: { id: 3, key: "tone", scope: "project" },
    });
    expect(influenceAssessmentRequest(9, result, "helpful")).toEqual({
      memory_id: 3,
      original_run_id: 9,
      ablation_run_id: 41,
      judgment: "helpful",
      notes: "Selective memory ablation assessment.",
    });
  });

  it("finishes a failed call as failed with its message", async () => {
    const { svc, calls } = services(async () => {
      throw new Error("Model returned an empty response.");
    });
    await expect(replayWithoutMemory(original, null, svc)).rejects.toThrow("Model returned an empty response.");
    expect(calls.at(-1)![1]).toMatchObject({ status: "failed", error_text: "Model returned an empty response.", output_text: null });
    expect((calls[2][1] as { title: string }).title).toBe("Memory ablation for run #9 (all saved memory removed)");
    expect(JSON.parse((calls[2][1] as { request_json: string }).request_json).saved_memory).toBeNull();
  });

  it.each([
    [{ provider: null }, "The original run has no provider/model route to replay."],
    [{ model: "" }, "The original run has no provider/model route to replay."],
    [{ provider: "missing" }, "Provider missing is unavailable or disabled."],
    [{ provider: "off" }, "Provider off is unavailable or disabled."],
    [{ request_json: "{}", title: null }, "The original run has no recorded user prompt."],
  ])("refuses %j before writing anything", async (change, message) => {
    const { svc, calls } = services(async () => "x");
    await expect(replayWithoutMemory({ ...original, ...change }, null, svc)).rejects.toThrow(message);
    expect(calls).toEqual([]);
  });
});
