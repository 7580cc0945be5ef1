import { describe, expect, it } from "vitest";
import { freshEvalId, normalizeEvalCase, passesEval, scoreAverage, type EvalResult } from "../../src/improve/evalModel";
import { gateChecks, gateMetrics, gateModelLabels, gatePasses, gateReportFileName, DEFAULT_THRESHOLDS } from "../../src/improve/qualityGate";
import { assessReadiness, type ReadinessInputs } from "../../src/improve/readiness";
import type { ModelRun } from "../../src/lib/runCommands";
import type { SavedMemoryItem } from "../../src/lib/memoryCommands";
import type { EvalSuiteVersion } from "../../src/lib/improveLifecycleCommands";

function run(id: number, model: string | null, fields: Partial<ModelRun> = {}): ModelRun {
  return {
    id,
    created_at: "",
    updated_at: "",
    project_id: null,
    thread_id: null,
    session_id: null,
    mode: "chat",
    provider: "ollama",
    model,
    status: "completed",
    title: null,
    request_json: null,
    context_pack: null,
    retrieval_json: null,
    output_text: `Output of run ${id}`,
    output_json: null,
    error_text: null,
    duration_ms: null,
    tokens_in: null,
    tokens_out: null,
    ...fields,
  };
}

function result(id: string, runId: number, caseId: string, s: [number, number, number, number], suite = "suite-1"): EvalResult {
  const scores = { truth: s[0], love: s[1], wisdom: s[2], usefulness: s[3] };
  return { id, case_id: caseId, run_id: runId, created_at: "", scores, pass: passesEval(scores), notes: "", suite_version_id: suite };
}

describe("eval results", () => {
  it.each([
    [[4, 4, 4, 3], 3.75, false],
    [[5, 5, 5, 2], 4.25, false],
    [[4, 4, 4, 4], 4, true],
  ] as const)("scores %j average %d, passing %s", (s, average, pass) => {
    const scores = { truth: s[0], love: s[1], wisdom: s[2], usefulness: s[3] };
    expect(scoreAverage(scores)).toBe(average);
    expect(passesEval(scores)).toBe(pass);
  });

  it("makes distinct ids within one millisecond and skips taken ones", () => {
    const now = 1_700_000_000_000;
    const a = freshEvalId([], now);
    const b = freshEvalId([], now);
    const c = freshEvalId([String(Number(b) + 1)], now);
    expect(new Set([a, b, c]).size).toBe(3);
    expect(Number(c)).toBe(Number(b) + 2);
  });

  it("renames the old grounding case and derives categories by substring", () => {
    expect(normalizeEvalCase({ id: "memory-grounding", title: "x", tags: "memory, grounding" })).toMatchObject({
      id: "memory-continuity",
      title: "Memory Continuity",
      tags: "memory,continuity",
      category: "memory",
    });
    expect(normalizeEvalCase({ id: "1", title: "Runs on the DGX node" }).category).toBe("local_system");
    expect(normalizeEvalCase({ id: "2", title: "Dataset hygiene" }).category).toBe("training");
    expect(normalizeEvalCase({ id: "3", title: "Storage habits" }).category).toBe("retrieval");
  });
});

describe("quality gate", () => {
  const runs = new Map([run(1, "base"), run(2, "tuned"), run(3, "tuned")].map((r) => [r.id, r]));

  it("compares the candidate's averages with the baseline's within the regression limit", () => {
    // Ten candidate scores summing to 37 in truth (3.70) against a baseline of 4.00.
    const results = [
      ...Array.from({ length: 10 }, (_, i) => result(`b${i}`, 1, `c${i % 3}`, [4, 4, 4, 4])),
      ...Array.from({ length: 10 }, (_, i) => result(`t${i}`, 2, `c${i % 3}`, [i < 7 ? 4 : 3, 5, 5, 5])),
      result("other-suite", 3, "c0", [1, 1, 1, 1], "suite-0"),
    ];
    const labels = gateModelLabels(results, "suite-1", runs);
    expect(labels).toEqual(["ollama / base", "ollama / tuned"]);
    const baseline = gateMetrics(results, "suite-1", runs, labels[0]);
    const candidate = gateMetrics(results, "suite-1", runs, labels[1]);
    expect(candidate).toMatchObject({ count: 10, caseCount: 3 });
    expect(candidate.averages.truth).toBeCloseTo(3.7, 10);
    const at = (max: number) => gateChecks(3, labels[0], labels[1], baseline, candidate, { ...DEFAULT_THRESHOLDS, max_regression: max });
    const truth = (checks: ReturnType<typeof at>) => checks.find((c) => c.label.startsWith("Truth regression"))!;
    expect(truth(at(0.25))).toEqual({ label: "Truth regression ≤ 0.25", pass: false });
    expect(truth(at(0.3)).pass).toBe(true);
    expect(gatePasses(baseline, candidate, at(0.3))).toBe(candidate.passRate >= 80);
  });

  it("fails coverage when the candidate scored fewer cases than the suite holds", () => {
    const results = [result("b1", 1, "a", [5, 5, 5, 5]), result("t1", 2, "a", [5, 5, 5, 5]), result("t2", 2, "b", [5, 5, 5, 5])];
    const baseline = gateMetrics(results, "suite-1", runs, "ollama / base");
    const candidate = gateMetrics(results, "suite-1", runs, "ollama / tuned");
    const checks = gateChecks(3, "ollama / base", "ollama / tuned", baseline, candidate, DEFAULT_THRESHOLDS);
    expect(checks.map((c) => c.label).slice(0, 5)).toEqual([
      "Baseline covers all 3 suite cases",
      "Candidate covers all 3 suite cases",
      "Baseline and candidate are different models",
      "Overall average ≥ 4.00",
      "Pass rate ≥ 80%",
    ]);
    expect(checks[1].pass).toBe(false);
    expect(gatePasses(baseline, candidate, checks)).toBe(false);
    expect(gateModelLabels(results, null, runs)).toEqual([]);
  });

  it("names the exported report after the suite", () => {
    expect(gateReportFileName({ label: "Core Quality", version: 2 } as EvalSuiteVersion)).toBe("quality-gate-core-quality-v2.json");
  });
});

function memoryItem(id: number, value: string): SavedMemoryItem {
  return {
    id,
    type: "fact",
    scope: "global",
    scope_id: null,
    key: `k${id}`,
    value,
    confidence: null,
    status: "active",
    source_kind: "manual",
    source_id: null,
    tags: null,
    expires_at: null,
    pinned: false,
    created_at: "",
    updated_at: "",
    last_confirmed_at: null,
  };
}

function inputs(fields: Partial<ReadinessInputs>): ReadinessInputs {
  return { memories: [], proposals: [], runs: [], evalCases: [], evalResults: [], decisions: {}, overrides: {}, ...fields };
}

describe("readiness gates", () => {
  const gate = (a: ReturnType<typeof assessReadiness>, id: string) => a.gates.find((g) => g.id === id)!;

  it("passes duplicate review below 15 % duplicate active memory", () => {
    const ten = (dupes: number) =>
      Array.from({ length: 10 }, (_, i) => memoryItem(i + 1, i < dupes + 1 ? "Same  VALUE" : `value ${i}`));
    const one = assessReadiness(inputs({ memories: ten(1) }));
    expect(one.figures.duplicateMemoryItems).toBe(1);
    expect(gate(one, "duplicates").pass).toBe(true);
    expect(gate(assessReadiness(inputs({ memories: ten(2) })), "duplicates").pass).toBe(false);
    expect(gate(assessReadiness(inputs({})), "duplicates").pass).toBe(true);
  });

  it("counts a proposal equal to a memory as promoted evidence, not a duplicate", () => {
    const proposal = {
      id: 1,
      proposal_type: "saved_memory",
      source_run_id: null,
      target_scope: "global",
      payload_json: JSON.stringify({ value: "Shared text" }),
      status: "accepted",
      created_at: "",
      reviewed_at: null,
    };
    const a = assessReadiness(inputs({ memories: [memoryItem(1, "shared text")], proposals: [proposal] }));
    expect(a.figures).toMatchObject({ promotedPairs: 1, duplicateMemoryItems: 0 });
  });

  it("grades the dataset split by the reviewed train ratio and rates the eval passes", () => {
    const memories = Array.from({ length: 11 }, (_, i) => memoryItem(i + 1, `distinct ${i}`));
    const withReviewed = (n: number) =>
      Object.fromEntries(memories.slice(0, n).map((m) => [`memory:${m.id}`, { quality: "reviewed" as const }]));
    const runs = [run(1, "m"), run(2, "m"), run(3, "m")];
    const results = [
      result("r1", 1, "a", [5, 4, 4, 4]),
      result("r2", 2, "a", [4, 4, 4, 3]),
      ...Array.from({ length: 5 }, (_, i) => result(`x${i}`, 99, "a", i < 2 ? [5, 5, 5, 5] : [1, 1, 1, 1])),
    ];
    const five = assessReadiness(inputs({ memories, runs, evalResults: results, decisions: withReviewed(5) }));
    // Eleven memories plus run 1 (passing at 4.25) in train; run 2 (3.75) is excluded.
    expect(five.figures.train).toBe(12);
    expect(five.figures.passRate).toBe(43);
    const sixOfEleven = assessReadiness(inputs({ memories, decisions: withReviewed(6) }));
    expect(sixOfEleven.figures.reviewedRatio).toBe(55);
    expect(assessReadiness(inputs({ memories, decisions: withReviewed(5) })).figures.reviewedRatio).toBe(45);
    expect(gate(sixOfEleven, "dataset").pass).toBe(false); // no eval examples yet
    expect(five.report.status).toBe("needs_more_curation");
  });
});
