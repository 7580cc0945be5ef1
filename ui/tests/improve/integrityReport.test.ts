import { describe, expect, it } from "vitest";
import {
  buildIntegrityReport,
  createIntegrityCache,
  fnv1a64Hex,
  nearPairsNaive,
  nearPairsPruned,
  normalizeIntegrityText,
  shingleStrings,
  type IntegrityInput,
} from "../../src/improve/integrityReport";

const SYSTEM = "You are a careful assistant.";

function candidate(id: string, fields: Partial<IntegrityInput> = {}): IntegrityInput {
  return {
    id,
    source: "memory",
    source_id: id,
    system: SYSTEM,
    prompt: `Question number ${id} about the garden`,
    response: `A long enough answer for candidate ${id} with plenty of words in it.`,
    split: "train",
    provenance: {},
    ...fields,
  };
}

function codes(report: ReturnType<typeof buildIntegrityReport>, id: string): string[] {
  return report.candidates[id].issues.map((i) => `${i.severity}:${i.code}`);
}

// Texts of n distinct words, so a shared prefix of k words and distinct tails give a known Jaccard index.
function words(prefix: string, count: number): string {
  return Array.from({ length: count }, (_, i) => `${prefix}${i}`).join(" ");
}

describe("fingerprint and normalisation", () => {
  it("computes FNV-1a 64 over UTF-8 like a 64-bit reference", () => {
    const reference = (text: string) => {
      let h = 0xcbf29ce484222325n;
      for (const byte of new TextEncoder().encode(text)) h = ((h ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
      return h.toString(16).padStart(16, "0");
    };
    expect(fnv1a64Hex("")).toBe("cbf29ce484222325");
    expect(fnv1a64Hex("a")).toBe("af63dc4c8601ec8c");
    for (const text of ["hello world", "grüße 日本語 🌿", "x".repeat(1000), "\u0000\n"]) {
      expect(fnv1a64Hex(text)).toBe(reference(text));
    }
  });

  it("folds case, full-width letters, white space and control characters", () => {
    expect(normalizeIntegrityText("  Ｈｅｌｌｏ\t\tWORLD\u0007 \n")).toBe("hello world");
    const a = buildIntegrityReport([
      candidate("a", { prompt: "Plan the Week", response: "Make a list of the five things that matter." }),
      candidate("b", { prompt: "ｐｌａｎ  the\nweek", response: "make a LIST of the five things that matter. " }),
    ]);
    expect(a.candidates.a.fingerprint).toBe(a.candidates.b.fingerprint);
    expect(a.candidates.a.fingerprint).toMatch(/^[0-9a-f]{16}$/);
  });

  it("fingerprints the normal form of system, prompt and response joined by line feeds", () => {
    const texts: [string, string, string][] = [
      ["", "", ""],
      ["  Sys ", "", "ΟΔΟΣ end"],
      ["a\u0001", "\u0002", " ﬁne  "],
      ["x", "  ", "y\r\nz"],
    ];
    for (const [system, prompt, response] of texts) {
      const report = buildIntegrityReport([candidate("t", { system, prompt, response })]);
      expect(report.candidates.t.fingerprint).toBe(fnv1a64Hex(normalizeIntegrityText(`${system}\n${prompt}\n${response}`)));
    }
  });

  it("uses single words for short texts and 3-grams otherwise", () => {
    expect(shingleStrings("hello", "there")).toEqual(["hello", "there"]);
    expect(shingleStrings("one two", "three four")).toEqual(["one two three", "two three four"]);
    expect(shingleStrings("  ", "")).toEqual([]);
  });
});

describe("single-candidate issues", () => {
  const cases: { name: string; fields: Partial<IntegrityInput>; expected: string[] }[] = [
    { name: "blank system", fields: { system: "  " }, expected: ["warning:empty_system"] },
    { name: "blank prompt", fields: { prompt: "\n" }, expected: ["blocking:empty_prompt"] },
    { name: "blank response", fields: { response: " " }, expected: ["blocking:empty_response"] },
    { name: "19 normalised characters", fields: { response: "  ABCDEFGHIJ   KLMNOPQ " }, expected: ["warning:short_response"] },
    { name: "20 normalised characters", fields: { response: "abcdefghij klmnopqrs" }, expected: [] },
    { name: "oversize", fields: { response: "word ".repeat(20001) }, expected: ["warning:oversize_example"] },
    { name: "control character", fields: { prompt: "bad \u0001 byte here" }, expected: ["blocking:control_characters"] },
    { name: "tab and newlines allowed", fields: { prompt: "ok\tfine\r\nhere" }, expected: [] },
  ];
  it.each(cases)("$name", ({ fields, expected }) => {
    const report = buildIntegrityReport([candidate("x", fields)]);
    expect(codes(report, "x")).toEqual(expected);
    expect(report.candidates.x.issues.every((i) => i.message.length > 0)).toBe(true);
  });

  it("reports messages and the token estimate", () => {
    const report = buildIntegrityReport([candidate("x", { system: "", prompt: "abc", response: "hi" })]);
    expect(report.candidates.x.issues.map((i) => i.message)).toEqual([
      "System instruction is empty.",
      "Response is shorter than 20 normalized characters.",
    ]);
    expect(report.candidates.x.token_estimate).toBe(2); // 5 characters / 4, rounded up
  });

  it("keeps an excluded candidate's issues out of the counts and the valid ids", () => {
    const report = buildIntegrityReport([candidate("x", { prompt: "", split: "excluded" }), candidate("y")]);
    expect(codes(report, "x")).toEqual(["blocking:empty_prompt"]);
    expect(report.blocking_count).toBe(0);
    expect(report.valid_export_ids).toEqual(["y"]);
  });

  it("answers an empty report for no candidates", () => {
    expect(buildIntegrityReport([])).toEqual({
      algorithm_version: "quillnote.dataset_integrity.v1",
      candidates: {},
      exact_groups: [],
      near_pairs: [],
      leakage_groups: [],
      blocking_count: 0,
      warning_count: 0,
      valid_export_ids: [],
    });
  });
});

describe("exact and near duplicates across splits", () => {
  const same = { prompt: "Same prompt text here", response: "Exactly the same response text for both." };

  it("blocks an exact duplicate across train and eval and warns within one split", () => {
    const cross = buildIntegrityReport([candidate("a", same), candidate("b", { ...same, split: "eval" })]);
    expect(cross.exact_groups).toEqual([["a", "b"]]);
    expect(cross.candidates.a.issues).toEqual([
      { code: "exact_duplicate", severity: "blocking", message: "Exact content appears in both train and eval.", related_ids: ["b"] },
    ]);
    expect(cross.blocking_count).toBe(2);
    expect(cross.near_pairs).toEqual([]); // equal fingerprints are never near pairs

    const withExcluded = buildIntegrityReport([candidate("a", same), candidate("b", { ...same, split: "excluded" })]);
    expect(codes(withExcluded, "a")).toEqual(["warning:exact_duplicate"]);
    expect(codes(withExcluded, "b")).toEqual(["warning:exact_duplicate"]);
    expect(withExcluded.candidates.a.issues[0].message).toBe("Content exactly matches another candidate in the same split.");
    expect(withExcluded.warning_count).toBe(1);
  });

  it("counts a similarity of exactly 0.82 and not 0.8199", () => {
    // 41 shared 3-grams out of a union of 50: shared 43 words, then 4 and 5 distinct words of each side.
    const shared = words("s", 43);
    const exact = buildIntegrityReport([
      candidate("a", { prompt: shared, response: words("a", 4) }),
      candidate("b", { prompt: shared, response: words("b", 5), split: "eval" }),
    ]);
    expect(exact.near_pairs).toEqual([{ left_id: "a", right_id: "b", similarity: 41 / 50 }]);
    const near = (id: string) => exact.candidates[id].issues.filter((i) => i.code === "near_duplicate");
    expect(near("a").map((i) => i.message)).toEqual(["Content is 82% similar to b in the other split."]);
    expect(near("b")).toMatchObject([{ severity: "blocking", related_ids: ["a"] }]);

    // 8199 / 10000: 8199 shared 3-grams, union 10000.
    const big = words("s", 8201);
    const below = buildIntegrityReport([
      candidate("a", { prompt: big, response: words("a", 900) }),
      candidate("b", { prompt: big, response: words("b", 901) }),
    ]);
    expect(below.near_pairs).toEqual([]);
  });

  it("warns on a near pair within one split or with an excluded member", () => {
    const base = words("w", 60);
    const report = buildIntegrityReport([
      candidate("a", { prompt: base, response: "tail one of this long answer" }),
      candidate("b", { prompt: base, response: "tail two of this long answer" }),
      candidate("c", { prompt: base, response: "tail three of this long answer", split: "excluded" }),
    ]);
    expect(report.near_pairs.map((p) => `${p.left_id}-${p.right_id}`)).toEqual(["a-b", "a-c", "b-c"]);
    expect(codes(report, "a")).toEqual(["warning:near_duplicate", "warning:near_duplicate"]);
    expect(report.candidates.a.issues[0].message).toMatch(/^Content is \d+% similar to b\.$/);
  });
});

describe("lineage leakage", () => {
  it("flags a run and its eval pass split across train and eval", () => {
    const run = candidate("run:7", { source: "run", source_id: "7", provenance: { run_id: 7 } });
    const evalPass = candidate("eval_result:1", {
      source: "eval_result",
      source_id: "1",
      split: "eval",
      prompt: "A different prompt entirely for the pass",
      provenance: { run_id: 7, eval_result_id: "1" },
    });
    const correction = candidate("correction:3", {
      source: "correction",
      source_id: "3",
      split: "excluded",
      prompt: "Yet another prompt for the correction",
      provenance: { run_id: 7 },
    });
    const report = buildIntegrityReport([run, evalPass, correction]);
    expect(report.leakage_groups).toEqual([{ lineage_key: "run:7", candidate_ids: ["run:7", "eval_result:1"] }]);
    expect(report.candidates["run:7"].issues).toEqual([
      {
        code: "split_leakage",
        severity: "blocking",
        message: "Lineage family run:7 appears in both train and eval.",
        related_ids: ["eval_result:1"],
      },
    ]);
    expect(report.candidates["correction:3"].issues).toEqual([]);

    const moved = buildIntegrityReport([{ ...run, split: "eval" }, evalPass, correction]);
    expect(moved.leakage_groups).toEqual([]);
  });

  it("derives lineage keys from run ids, source kinds and the candidate's own source", () => {
    const keys = buildIntegrityReport([
      candidate("p", { source: "proposal", source_id: "4", provenance: { source_run_id: 9 } }),
      candidate("m", { source: "memory", source_id: "2", provenance: { source_kind: "thread", source_id: "t-1" } }),
      candidate("n", { source: "memory", source_id: "3", provenance: { source_kind: "", source_id: "x", run_id: null } }),
    ]).candidates;
    expect([keys.p.lineage_key, keys.m.lineage_key, keys.n.lineage_key]).toEqual(["run:9", "thread:t-1", "memory:3"]);
  });
});

// A small deterministic generator, so a failure can be replayed.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function randomTexts(count: number, seed: number): string[] {
  const next = random(seed);
  const vocabulary = Array.from({ length: 40 }, (_, i) => `w${i}`);
  const texts: string[] = [];
  for (let i = 0; i < count; i++) {
    if (texts.length > 0 && next() < 0.4) {
      // A variant of an earlier text: a few words changed, added or dropped.
      const parts = texts[Math.floor(next() * texts.length)].split(" ");
      const edits = Math.floor(next() * 4);
      for (let e = 0; e < edits; e++) {
        const at = Math.floor(next() * parts.length);
        const roll = next();
        if (roll < 0.4) parts[at] = vocabulary[Math.floor(next() * vocabulary.length)];
        else if (roll < 0.7) parts.splice(at, 0, vocabulary[Math.floor(next() * vocabulary.length)]);
        else if (parts.length > 1) parts.splice(at, 1);
      }
      texts.push(parts.join(" "));
    } else {
      const length = 1 + Math.floor(next() * 30);
      texts.push(Array.from({ length }, () => vocabulary[Math.floor(next() * vocabulary.length)]).join(" "));
    }
  }
  return texts;
}

describe("pruned near-duplicate search", () => {
  it("finds exactly the pairs of the all-pairs scan on random data", () => {
    for (const seed of [1, 2, 3, 4, 5]) {
      const candidates = randomTexts(300, seed).map((text, i) => candidate(`c${i}`, { prompt: text, response: "" }));
      const numbers = new Map<string, number>();
      const sets = candidates.map((c) =>
        Int32Array.from(
          shingleStrings(c.prompt, c.response).map((s) => {
            if (!numbers.has(s)) numbers.set(s, numbers.size);
            return numbers.get(s)!;
          }),
        ).sort(),
      );
      const naive = nearPairsNaive(sets);
      expect(naive.length).toBeGreaterThan(0);
      expect(nearPairsPruned(sets)).toEqual(naive);
      // The report finds the same pairs (none of these share a fingerprint unless their texts are equal).
      const report = buildIntegrityReport(candidates, createIntegrityCache());
      const distinct = naive.filter((p) => candidates[p.left].prompt !== candidates[p.right].prompt);
      expect(report.near_pairs).toEqual(
        distinct.map((p) => ({ left_id: candidates[p.left].id, right_id: candidates[p.right].id, similarity: p.similarity })),
      );
    }
  });

  it("gives the same report with a cache after split changes, edits, additions and removals", () => {
    const texts = randomTexts(200, 11);
    let candidates = texts.map((text, i) =>
      candidate(`c${i}`, { prompt: text, response: i % 3 === 0 ? "" : "shared tail words here", split: i % 2 ? "train" : "eval" }),
    );
    const cache = createIntegrityCache();
    const steps: ((list: IntegrityInput[]) => IntegrityInput[])[] = [
      (list) => list,
      (list) => list.map((c, i) => (i === 5 ? { ...c, split: "excluded" } : c)),
      (list) => list.map((c, i) => (i === 8 ? { ...c, prompt: list[9].prompt, response: list[9].response } : c)),
      (list) => list.map((c, i) => (i === 9 ? { ...c, response: `${c.response} w1` } : c)),
      (list) => [...list.slice(0, 50), ...list.slice(60), candidate("new", { prompt: list[3].prompt, response: "x y" })],
      (list) => [...list].reverse(),
      (list) => list.map((c, i) => (i < 30 ? { ...c, prompt: `${c.prompt} w2 w3` } : c)),
    ];
    for (const step of steps) {
      candidates = step(candidates);
      expect(buildIntegrityReport(candidates, cache)).toEqual(buildIntegrityReport(candidates));
    }
  });
});
