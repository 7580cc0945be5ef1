import { describe, expect, it } from "vitest";
import { buildContextPack, type RetrievalHit } from "../../src/lib/contextPack";
import { keepUnchangedProvenance, linkAnswersToRuns } from "../../src/runs/responseProvenance";
import type { ModelRun } from "../../src/lib/runCommands";

function run(id: number, patch: Partial<ModelRun>): ModelRun {
  return {
    id,
    created_at: "2026-01-01T10:00:00.000Z",
    updated_at: "2026-01-01T10:00:00.000Z",
    project_id: 1,
    thread_id: 1,
    session_id: 1,
    mode: "local",
    provider: "local-ollama",
    model: "m",
    status: "succeeded",
    title: "Chat Run",
    request_json: null,
    context_pack: null,
    retrieval_json: null,
    output_text: null,
    output_json: null,
    error_text: null,
    duration_ms: 10,
    tokens_in: null,
    tokens_out: null,
    ...patch,
  };
}

const answer = (id: number, content: string, created_at: string) => ({ id, role: "assistant", content, created_at });

describe("answer provenance", () => {
  it("links by the output document first, then by equal text nearest in time", () => {
    const messages = [
      { id: 1, role: "user", content: "q", created_at: "2026-01-01T09:00:00.000Z" },
      answer(2, "same", "2026-01-01T10:00:00.000Z"),
      answer(3, "same", "2026-01-01T12:00:00.000Z"),
      answer(4, "named", "2026-01-01T13:00:00.000Z"),
    ];
    const runs = [
      run(10, { output_text: " same ", updated_at: "2026-01-01T11:59:00.000Z" }),
      run(11, { output_text: "same", updated_at: "2026-01-01T10:01:00.000Z" }),
      run(12, { output_text: "other text", output_json: '{"provenance_version":1,"assistant_message_id":4}', updated_at: "2026-01-01T13:00:01.000Z" }),
      run(13, { output_text: "   ", updated_at: "2026-01-01T10:00:00.000Z" }),
    ];
    const linked = linkAnswersToRuns(messages, runs);
    expect([linked.get(2)?.run_id, linked.get(3)?.run_id, linked.get(4)?.run_id, linked.has(1)]).toEqual([11, 10, 12, false]);
  });

  it("counts sources, pack and memory from the run's documents", () => {
    const pack = buildContextPack([{ message_id: 1, thread_id: 1, project_id: 1, content: "abcd", score: 1 } as RetrievalHit], { query: "q" });
    const linked = linkAnswersToRuns(
      [answer(2, "a", "2026-01-01T10:00:00.000Z")],
      [
        run(5, {
          output_text: "a",
          context_pack: pack,
          retrieval_json: JSON.stringify({ v: 1, hit_count: 20 }),
          request_json: JSON.stringify({ v: 1, kind: "chat", user_content: "hello", saved_memory: { selected_count: 2, token_estimate: 9 } }),
        }),
      ],
    );
    expect(linked.get(2)).toMatchObject({
      source_count: 20,
      context_source_count: 1,
      context_token_estimate: 1,
      saved_memory_count: 2,
      saved_memory_token_estimate: 9,
      request_kind: "chat",
      prompt_chars: 5,
    });
  });
});

describe("provenance across reloads", () => {
  it("keeps the earlier object of every answer whose provenance did not change", () => {
    const messages = [answer(2, "first", "2026-01-01T10:00:00.000Z"), answer(4, "second", "2026-01-01T11:00:00.000Z")];
    const runs = [
      run(10, { output_text: "first", output_json: JSON.stringify({ assistant_message_id: 2 }) }),
      run(11, { output_text: "second", output_json: JSON.stringify({ assistant_message_id: 4 }), status: "running" }),
    ];
    const before = linkAnswersToRuns(messages, runs);
    // A reload: the same rows as new objects, the second run now finished, and a third answer.
    const reloaded = [...messages.map((message) => ({ ...message })), answer(6, "third", "2026-01-01T12:00:00.000Z")];
    const rerun = [
      ...runs.map((entry) => ({ ...entry })).map((entry) => (entry.id === 11 ? { ...entry, status: "succeeded" } : entry)),
      run(12, { output_text: "third", output_json: JSON.stringify({ assistant_message_id: 6 }) }),
    ];
    const after = keepUnchangedProvenance(before, linkAnswersToRuns(reloaded, rerun));
    expect(after.get(2)).toBe(before.get(2));
    expect(after.get(4)).not.toBe(before.get(4));
    expect(after.get(4)?.status).toBe("succeeded");
    expect(after.get(6)?.run_id).toBe(12);
    expect([...after.keys()].sort()).toEqual([2, 4, 6]);
  });
});
