import { describe, expect, it } from "vitest";
import {
  buildContextPack,
  buildOutputDocument,
  buildPackDocument,
  buildRequestDocument,
  buildRetrievalRequest,
  buildRetrievalSummary,
  buildRunLogData,
  buildRunSources,
  comparisonLogMessage,
  packMetadata,
  parseContextPack,
  round6,
  savedMemorySnapshot,
  stripContextPack,
  turnLogMessage,
  type RetrievalHit,
  type SavedMemoryInjection,
} from "../../src/lib/contextPack";

function hit(message_id: number, score: number, content = `message ${message_id}`): RetrievalHit {
  return {
    message_id,
    thread_id: 40 + message_id,
    project_id: 2,
    project_name: "Notes",
    thread_title: `Thread ${message_id}`,
    content,
    created_at: `2026-01-0${(message_id % 9) + 1}T10:00:00+00:00`,
    score,
    source: "lexical",
    score_components: null,
  };
}

const injection: SavedMemoryInjection = {
  payload: "0123456789",
  item_ids: [12, 3, 7],
  selected_count: 3,
  token_estimate: 3,
  total_chars: 10,
  truncated: false,
  max_items: 24,
  max_chars: 32000,
  items: [],
  considered_count: 5,
  excluded_count: 2,
  activation_trace: [
    {
      id: 3,
      key: "tone",
      type: "preference",
      scope: "global",
      scope_id: null,
      confidence: 0.9,
      pinned: false,
      value_preview: "plain",
      decision: "selected",
      reason: "scope_match",
      selection_rank: 1,
      estimated_chars: 10,
    },
  ],
};

function blockDocument(block: string): Record<string, unknown> {
  const parsed = parseContextPack(block);
  expect(parsed.payload).not.toBeNull();
  return parsed.payload as unknown as Record<string, unknown>;
}

describe("context pack block", () => {
  it("orders by score then message id, cuts to maxHits and ranks from 1", () => {
    const document = buildPackDocument([hit(9, 0.5), hit(3, 0.5), hit(7, 0.9)], { maxHits: 2 });
    expect(document.selected_sources.map((source) => [source.message_id, source.rank])).toEqual([
      [7, 1],
      [3, 2],
    ]);
  });

  it("writes the block with its markers, two-space JSON and the document's key order", () => {
    const block = buildContextPack([hit(1, 0.123456789)], {
      query: "plans",
      mode: "lexical",
      scope: { project_ids: [10, 2, 33], thread_ids: [9, 100, 12] },
    });
    const lines = block.split("\n");
    expect(lines[0]).toBe("[[CONTEXT_PACK]]");
    expect(lines[1]).toBe("{");
    expect(lines[2]).toBe('  "schema_version": "context_pack.v1",');
    expect(lines.at(-1)).toBe("[[/CONTEXT_PACK]]");
    const document = blockDocument(block);
    expect(Object.keys(document)).toEqual([
      "schema_version",
      "query",
      "retrieval_mode",
      "scope",
      "source_count",
      "token_estimate",
      "saved_memory",
      "selected_sources",
    ]);
    // Numeric order, not text order.
    expect(document.scope).toEqual({
      project_ids: [2, 10, 33],
      thread_ids: [9, 12, 100],
      session_ids: [],
      tag_ids: [],
      curation_ids: [],
      time_start_iso: null,
      time_end_iso: null,
    });
    const [source] = document.selected_sources as Record<string, unknown>[];
    expect(Object.keys(source)).toEqual(["rank", "message_id", "thread_id", "project_id", "created_at", "score", "snippet"]);
    expect(source.score).toBe(0.123457);
  });

  it("cuts snippets after trimming, counting UTF-16 code units", () => {
    const long = "  " + "a".repeat(3000) + "  ";
    expect(buildPackDocument([hit(1, 1, long)]).selected_sources[0].snippet).toHaveLength(2400);
    // Six emoji are twelve code units: a cut at 5 ends inside the third one.
    const emoji = "😀".repeat(6);
    const snippet = buildPackDocument([hit(1, 1, ` ${emoji} `)], { maxCharsPerHit: 5 }).selected_sources[0].snippet;
    expect(snippet).toHaveLength(5);
    expect(snippet.slice(0, 4)).toBe("😀😀");
    // The lone half still travels as valid JSON and reads back unchanged.
    const block = buildContextPack([hit(1, 1, emoji)], { maxCharsPerHit: 5 });
    expect((blockDocument(block).selected_sources as { snippet: string }[])[0].snippet).toBe(snippet);
    expect(buildPackDocument([hit(1, 1, "")]).selected_sources[0].snippet).toBe("");
    expect(buildPackDocument([{ message_id: 1, thread_id: 1, project_id: 1, score: 1 } as RetrievalHit]).selected_sources[0].snippet).toBe("");
  });

  it("estimates tokens from snippets and the saved-memory payload", () => {
    const snapshot = savedMemorySnapshot(injection, "q");
    const empty = buildPackDocument([], { savedMemory: snapshot });
    expect(empty.source_count).toBe(0);
    expect(empty.token_estimate).toBe(3);
    expect(buildPackDocument([hit(1, 1, "abcde")]).token_estimate).toBe(2);
  });
});

describe("parsing and stripping a pack", () => {
  const block = buildContextPack([hit(1, 0.5)], { query: "q" });

  it.each([
    ["a pack, a separator line and a question", `${block}\n---\nWhat next?`, "What next?", true],
    ["a pack and a question", `${block}\n\nWhat next?`, "What next?", true],
    ["the opening marker alone", "[[CONTEXT_PACK]]", "", true],
    ["a pack after a system section", `[SYSTEM]\nbe brief\n${block}\nquestion`, `[SYSTEM]\nbe brief\n${block}\nquestion`, false],
    ["blank text", "   ", "", false],
    ["plain text", "  hello  ", "hello", false],
    ["broken JSON between the markers", "[[CONTEXT_PACK]]\n{broken\n[[/CONTEXT_PACK]]\n\nquestion", "question", true],
  ])("strips %s", (_name, text, cleaned, hadPack) => {
    expect(stripContextPack(text)).toEqual({ cleaned, hadPack });
  });

  it("keeps a block readable when a snippet holds an earlier pack", () => {
    const earlier = `${block}\n\nWhat came before?`;
    const nested = buildContextPack([hit(5, 0.7, earlier)], { query: "now" });
    expect(nested.match(/\[\[\/CONTEXT_PACK\]\]/g)).toHaveLength(1);
    const payload = parseContextPack(`${nested}\n\nAnd now?`).payload;
    expect(payload?.query).toBe("now");
    expect(payload?.selected_sources[0].snippet).toBe(earlier);
    expect(stripContextPack(`${nested}\n\nAnd now?`)).toEqual({ cleaned: "And now?", hadPack: true });
  });

  it("parses the payload, or answers the raw pack when it cannot", () => {
    expect(parseContextPack(`  ${block}\n\nquestion`).payload?.query).toBe("q");
    expect(parseContextPack("[[CONTEXT_PACK]]")).toEqual({ payload: null, rawPack: "[[CONTEXT_PACK]]" });
    expect(parseContextPack("[[CONTEXT_PACK]]\n{broken\n[[/CONTEXT_PACK]]")).toEqual({ payload: null, rawPack: "{broken" });
    expect(parseContextPack(`x ${block}`)).toEqual({ payload: null, rawPack: null });
    expect(parseContextPack(undefined)).toEqual({ payload: null, rawPack: null });
  });
});

describe("saved-memory snapshot and request document", () => {
  it("keeps the snapshot's key order, sorts item ids and names the activation", () => {
    const snapshot = savedMemorySnapshot(injection, "plans");
    expect(Object.keys(snapshot)).toEqual([
      "item_ids",
      "selected_count",
      "token_estimate",
      "total_chars",
      "truncated",
      "max_items",
      "max_chars",
      "payload",
      "activation_reason",
      "query",
      "considered_count",
      "excluded_count",
      "activation_trace",
    ]);
    expect(snapshot.item_ids).toEqual([3, 7, 12]);
    expect(snapshot.activation_reason).toBe("saved_memory_scope_match");
    const bare = savedMemorySnapshot({ ...injection, considered_count: undefined, excluded_count: undefined, activation_trace: undefined } as unknown as SavedMemoryInjection, null);
    expect([bare.considered_count, bare.excluded_count, bare.activation_trace, bare.query]).toEqual([null, null, [], null]);
  });

  it("writes the request document for chat and Prompt Lab turns", () => {
    const snapshot = savedMemorySnapshot(injection, "plans");
    const chat = buildRequestDocument({ userContent: "hello", snapshot });
    expect(Object.keys(chat)).toEqual(["v", "kind", "user_content", "promptlab", "saved_memory"]);
    expect(chat.kind).toBe("chat");
    expect(Object.keys(chat.saved_memory as object)).toEqual([
      "payload",
      "item_ids",
      "selected_count",
      "token_estimate",
      "total_chars",
      "truncated",
      "max_items",
      "max_chars",
      "considered_count",
      "excluded_count",
      "activation_trace",
    ]);
    const lab = buildRequestDocument({ userContent: "x", promptlab: { systemInstructions: "" } });
    expect([lab.kind, lab.saved_memory]).toEqual(["promptlab", null]);
  });
});

describe("retrieval summary", () => {
  const components = { lexical_norm: 0.33333333, coverage: 0.5, recency: 0.1234565, blend_version: "hybrid_v1" };
  const hits = Array.from({ length: 30 }, (_, index) => ({ ...hit(index + 1, 1 / (index + 3)), score_components: components }));
  const request = buildRetrievalRequest("plans", { project_ids: [2] }, "hybrid", 30);
  const now = () => new Date("2026-02-23T09:41:07.512Z");

  it("writes compact JSON in key order with 25 rounded top hits", () => {
    const text = buildRetrievalSummary({
      request,
      result: {
        hits,
        used_mode: "hybrid",
        debug: {
          requested_mode: "hybrid",
          fallback_applied: false,
          fallback_reason: null,
          candidate_pool_size: 200,
          blend_weights: { lexical: 0.6666666666, coverage: 0.2, recency: 0.1333333333, blend_version: "hybrid_v1" },
        },
      },
      snapshot: savedMemorySnapshot(injection, "plans"),
      now,
    });
    expect(text).not.toContain("\n");
    const summary = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(summary)).toEqual([
      "v",
      "query",
      "requested_mode",
      "mode",
      "top_k",
      "scope",
      "hit_count",
      "saved_memory",
      "debug",
      "top_hits",
      "captured_at_iso",
    ]);
    expect(summary.hit_count).toBe(30);
    expect(summary.debug).toEqual({
      requested_mode: "hybrid",
      fallback_applied: false,
      fallback_reason: null,
      candidate_pool_size: 200,
      blend_weights: { lexical: 0.666667, coverage: 0.2, recency: 0.133333, blend_version: "hybrid_v1" },
    });
    const topHits = summary.top_hits as Record<string, unknown>[];
    expect(topHits).toHaveLength(25);
    expect(Object.keys(topHits[0])).toEqual([
      "rank",
      "message_id",
      "thread_id",
      "project_id",
      "score",
      "score_components",
      "created_at",
      "thread_title",
      "project_name",
    ]);
    expect(topHits[0].score).toBe(0.333333);
    expect(topHits[0].score_components).toEqual({ lexical_norm: 0.333333, coverage: 0.5, recency: 0.123457, blend_version: "hybrid_v1" });
    expect(summary.captured_at_iso).toBe("2026-02-23T09:41:07.512Z");
  });

  it("leaves the query out without a request", () => {
    const summary = JSON.parse(buildRetrievalSummary({ result: { hits: [], used_mode: "lexical" }, now })) as Record<string, unknown>;
    expect("query" in summary).toBe(false);
    expect([summary.requested_mode, summary.top_k, summary.scope, summary.debug, summary.saved_memory]).toEqual([null, null, {}, null, null]);
  });
});

describe("run sources, output, log data and log texts", () => {
  it("keeps every hit, in result order, with unrounded scores", () => {
    const hits = [hit(9, 0.5), hit(3, 0.66666666), hit(7, 0.9)];
    expect(buildPackDocument(hits, { maxHits: 1 }).selected_sources).toHaveLength(1);
    expect(buildRunSources(hits)).toEqual([
      { message_id: 9, score: 0.5, rank: 1 },
      { message_id: 3, score: 0.66666666, rank: 2 },
      { message_id: 7, score: 0.9, rank: 3 },
    ]);
  });

  it("writes the output document and the log line's data", () => {
    expect(buildOutputDocument(41)).toBe('{"provenance_version":1,"assistant_message_id":41}');
    const snapshot = savedMemorySnapshot(injection, "q");
    expect(Object.keys(JSON.parse(buildRunLogData(snapshot)!) as object)).toHaveLength(7);
    expect(JSON.parse(buildRunLogData(snapshot, true)!)).toEqual({
      saved_memory_item_ids: [3, 7, 12],
      saved_memory_selected_count: 3,
      saved_memory_token_estimate: 3,
      saved_memory_total_chars: 10,
      saved_memory_truncated: false,
    });
    expect(buildRunLogData(null)).toBeNull();
  });

  it.each([
    [4, 0, "retrieval hits=4 memory_items=0"],
    [0, 2, "retrieval hits=0 memory_items=2"],
    [0, 0, "retrieval skipped memory_items=0"],
  ])("logs %i hits and %i memories as %s", (hits, memories, text) => {
    expect(turnLogMessage(hits, memories)).toBe(text);
  });

  it("logs a comparison route counted from 1", () => {
    expect(comparisonLogMessage(0, 3, "queued", 2)).toBe("comparison run route=1/3 status=queued memory_items=2");
  });
});

describe("rounding and metadata", () => {
  it.each([
    [0.1234564, 0.123456],
    [0.9999995, 1],
    [-0.0000004, -0],
    [2, 2],
  ])("rounds %f to %f", (value, expected) => {
    expect(round6(value)).toBe(expected);
  });

  it("gives null for what is not a number", () => {
    expect([round6(undefined), round6(Number.NaN), round6("1")]).toEqual([null, null, null]);
  });

  it("describes a pack without snippets and saved memory", () => {
    const payload = parseContextPack(buildContextPack([hit(1, 0.5)], { query: "q", mode: "lexical", savedMemory: savedMemorySnapshot(injection, "q") })).payload;
    const metadata = packMetadata(payload);
    expect(Object.keys(metadata)).toEqual(["schema_version", "query", "retrieval_mode", "scope", "source_count", "token_estimate", "selected_sources"]);
    expect(JSON.stringify(metadata)).not.toContain("snippet");
    expect(JSON.stringify(metadata)).not.toContain("saved_memory");
    expect(packMetadata({ selected_sources: [] }).source_count).toBe(0);
  });
});
