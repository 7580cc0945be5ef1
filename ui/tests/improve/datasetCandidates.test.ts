import { describe, expect, it } from "vitest";
import { applyDecisions, deriveCandidates, type CandidateSources } from "../../src/improve/datasetCandidates";
import { datasetDocument, pageJsonl, passesQueueFilters, fileBaseName } from "../../src/improve/datasetExport";
import { keepFirst, keepLineage } from "../../src/improve/datasetDecisions";
import { buildIntegrityReport } from "../../src/improve/integrityReport";
import type { SavedMemoryItem, MemoryProposal } from "../../src/lib/memoryCommands";
import type { ModelRun } from "../../src/lib/runCommands";
import type { EvalResult } from "../../src/improve/evalModel";
import type { EvalCorrection } from "../../src/lib/improveLifecycleCommands";

function memory(id: number, fields: Partial<SavedMemoryItem> = {}): SavedMemoryItem {
  return {
    id,
    type: "preference",
    scope: "global",
    scope_id: null,
    key: `key ${id}`,
    value: `The value of memory ${id}, long enough.`,
    confidence: 0.9,
    status: "active",
    source_kind: "thread",
    source_id: 5,
    tags: " food, ,morning ",
    expires_at: null,
    pinned: false,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    last_confirmed_at: null,
    ...fields,
  };
}

function proposal(id: number, status: string, payload: unknown): MemoryProposal {
  return {
    id,
    proposal_type: "saved_memory",
    source_run_id: null,
    target_scope: "global",
    payload_json: typeof payload === "string" ? payload : JSON.stringify(payload),
    status,
    created_at: "2026-01-02T00:00:00Z",
    reviewed_at: null,
  };
}

function run(id: number, fields: Partial<ModelRun> = {}): ModelRun {
  return {
    id,
    created_at: "2026-01-03T00:00:00Z",
    updated_at: "2026-01-03T00:00:00Z",
    project_id: null,
    thread_id: null,
    session_id: null,
    mode: "chat",
    provider: "ollama",
    model: "small",
    status: "completed",
    title: null,
    request_json: JSON.stringify({ user_content: `Question for run ${id}` }),
    context_pack: null,
    retrieval_json: null,
    output_text: `Answer of run ${id} with enough words.`,
    output_json: null,
    error_text: null,
    duration_ms: null,
    tokens_in: null,
    tokens_out: null,
    ...fields,
  };
}

function result(id: string, runId: number, score: number, pass = true): EvalResult {
  return {
    id,
    case_id: "memory-continuity",
    run_id: runId,
    created_at: "2026-01-04T00:00:00Z",
    scores: { truth: score, love: score, wisdom: score, usefulness: score },
    pass,
    notes: "",
    suite_version_id: null,
  };
}

const correction: EvalCorrection = {
  id: 3,
  eval_result_id: "171",
  case_id: "memory-continuity",
  run_id: 2,
  prompt: "Corrected prompt",
  failed_response: "bad",
  suggested_response: null,
  notes: null,
  status: "pending",
  created_at: "2026-01-05T00:00:00Z",
  updated_at: "2026-01-05T00:00:00Z",
};

function sources(fields: Partial<CandidateSources>): CandidateSources {
  return { memories: [], proposals: [], runs: [], evalCases: [], evalResults: [], corrections: [], ...fields };
}

describe("candidate derivation", () => {
  it("takes active memory items with their tags and provenance", () => {
    const [c, ...rest] = deriveCandidates(sources({ memories: [memory(1), memory(2, { status: "deprecated" })] }));
    expect(rest).toEqual([]);
    expect(c).toMatchObject({
      id: "memory:1",
      source: "memory",
      source_id: "1",
      title: "Memory #1: key 1",
      prompt: "Use this durable memory as an instruction for future answers:\nkey 1",
      tags: ["memory", "preference", "global", "food", "morning"],
      split: "train",
      quality: "candidate",
      provenance: { memory_id: 1, source_kind: "thread", source_id: 5, confidence: 0.9 },
    });
  });

  it("takes accepted proposals as eval and applied ones as train, joining the payload's texts", () => {
    const list = deriveCandidates(
      sources({
        proposals: [
          proposal(1, "accepted", { memory_item: { key: "k", value: "  " }, summary: "sum", content: 4 }),
          proposal(2, "applied", { key: "top key", value: "top value" }),
          proposal(3, "pending", {}),
          proposal(4, "rejected", {}),
          proposal(5, "applied", "{not json"),
        ],
      }),
    );
    expect(list.map((c) => [c.id, c.split, c.response])).toEqual([
      ["proposal:1", "eval", "k\nsum"],
      ["proposal:2", "train", "top key\ntop value"],
      ["proposal:5", "train", ""],
    ]);
    expect(list[0].tags).toEqual(["proposal", "accepted", "global"]);
  });

  it("splits runs by their eval result and derives eval passes and run prompts", () => {
    const runs = [
      run(1),
      run(2),
      run(3, { request_json: "{broken", title: "Titled run", model: null, provider: null }),
      run(4, { output_text: "   " }),
      run(5, { request_json: null }),
    ];
    const results = [result("r-older", 1, 2), result("r1", 1, 4), result("r2", 2, 3.9), result("r4", 4, 5)];
    const list = deriveCandidates(sources({ runs, evalResults: results }));
    const byId = Object.fromEntries(list.map((c) => [c.id, c]));
    expect(byId["run:1"]).toMatchObject({ split: "train", quality: "candidate", prompt: "Question for run 1" });
    expect(byId["run:1"].provenance).toMatchObject({ eval_result_id: "r1", eval_average: 4, eval_pass: true });
    expect(byId["run:2"]).toMatchObject({ split: "excluded", quality: "needs_edit" });
    expect(byId["run:3"]).toMatchObject({ title: "Run #3: chat", prompt: "Titled run", tags: ["run", "chat", "local", "model"] });
    expect(byId["run:5"].prompt).toBe("Respond to the user request from run #5.");
    expect(byId["run:4"]).toBeUndefined();
    // Only passing results with a mean of at least 4 and an answered run become eval passes.
    expect(list.filter((c) => c.source === "eval_result").map((c) => c.id)).toEqual(["eval_result:r1"]);
    expect(byId["eval_result:r1"]).toMatchObject({ split: "eval", quality: "reviewed", title: "Eval Pass: memory-continuity" });
  });

  it("treats a passing result whose scores hold no number as a mean of 0", () => {
    const noNumbers = { ...result("r", 1, 4), scores: {} as EvalResult["scores"] };
    const [c] = deriveCandidates(sources({ runs: [run(1)], evalResults: [noNumbers] }));
    expect(c).toMatchObject({ split: "excluded", quality: "needs_edit" });
  });

  it("takes every correction as an excluded example to be rewritten", () => {
    const [c] = deriveCandidates(sources({ corrections: [correction] }));
    expect(c).toMatchObject({
      id: "correction:3",
      title: "Correction #3: failed eval 171",
      prompt: "Corrected prompt",
      response: "",
      tags: ["correction", "failed-eval", "memory-continuity"],
      split: "excluded",
      quality: "needs_edit",
    });
  });

  it("lays decisions and edits over the candidates and marks edits", () => {
    const derived = deriveCandidates(sources({ memories: [memory(1), memory(2)] }));
    const merged = applyDecisions(
      derived,
      { "memory:1": { split: "eval" } },
      { "memory:1": { response: "Edited answer text" }, "memory:2": { prompt: "" } },
    );
    expect(merged[0]).toMatchObject({ split: "eval", quality: "candidate", response: "Edited answer text" });
    expect(merged[0].provenance.edited).toBe(true);
    expect(merged[1].prompt).toBe("");
    expect(merged[1].provenance.edited).toBe(false);
  });
});

describe("dataset decisions and export texts", () => {
  it("keeps a lineage in the eval pass's split and resolves the leakage", () => {
    const derived = deriveCandidates(sources({ runs: [run(1)], evalResults: [result("r1", 1, 5)] }));
    const report = buildIntegrityReport(derived);
    expect(report.leakage_groups).toHaveLength(1);
    const evalPass = derived.find((c) => c.source === "eval_result")!;
    const decisions = keepLineage({}, derived, report, evalPass);
    const moved = applyDecisions(derived, decisions, {});
    expect(moved.map((c) => c.split)).toEqual(["eval", "eval"]);
    expect(buildIntegrityReport(moved).leakage_groups).toEqual([]);
  });

  it("keeps the first of three exact duplicates and excludes the others", () => {
    const same = { key: "same", value: "Identical value for all three." };
    const derived = deriveCandidates(sources({ memories: [memory(1, same), memory(2, same), memory(3, same)] }));
    const group = buildIntegrityReport(derived).exact_groups[0];
    const merged = applyDecisions(derived, keepFirst({}, derived, group), {});
    expect(merged.map((c) => [c.split, c.quality])).toEqual([
      ["train", "reviewed"],
      ["excluded", "candidate"],
      ["excluded", "candidate"],
    ]);
    const after = buildIntegrityReport(merged);
    expect(after.exact_groups).toHaveLength(1);
    expect(after.blocking_count).toBe(0);
  });

  it("finds memory candidates by their tags and writes JSONL sorted by fingerprint", () => {
    const derived = deriveCandidates(sources({ memories: [memory(1)], runs: [run(2)] }));
    const report = buildIntegrityReport(derived);
    const filters = { source: "all", split: "all", review: "all" as const, search: " MEMORY " };
    expect(derived.filter((c) => passesQueueFilters(c, report.candidates[c.id], filters)).map((c) => c.id)).toEqual([
      "memory:1",
    ]);
    const doc = datasetDocument(derived, report);
    const prints = doc.candidates.map((c) => c.integrity!.fingerprint);
    expect([...prints].sort()).toEqual(prints);
    const line = JSON.parse(pageJsonl([doc.candidates[0]]).split("\n")[0]);
    expect(Object.keys(line.metadata)).toEqual(["source", "source_id", "title", "tags", "quality", "provenance", "integrity"]);
    expect(line.messages.map((m: { role: string }) => m.role)).toEqual(["system", "user", "assistant"]);
    expect(pageJsonl([])).toBe("\n");
    expect(fileBaseName("My Set #1")).toBe("my-set-1");
  });
});
