import { describe, expect, it } from "vitest";
import {
  DEFAULT_PROPOSAL_FILTERS,
  actionTone,
  auditDataDisplay,
  bulkDoneMessage,
  bulkNothingMessage,
  listProposalsRequest,
  planBulkOperation,
  proposalFiltersActive,
  proposalIdParam,
  payloadFields,
  readProposalPayload,
  requestedActionsLine,
  skippedLine,
  statusFilterParam,
  targetLine,
  type BulkOperation,
  type ProposalLike,
} from "../../src/memory/proposalInbox";
import { lineageFigures, moreSourcesText, sourceLine } from "../../src/memory/proposalLineage";

function proposal(id: number, status: string, proposal_type = "summary"): ProposalLike {
  return { id, status, proposal_type, payload_json: "{}" };
}

describe("bulk eligibility", () => {
  it("skips proposals by operation, with the reason for each", () => {
    const cases: Array<[BulkOperation, string, string, string | null]> = [
      ["accepted", "accepted", "summary", "already accepted"],
      ["accepted", "applied", "summary", null],
      ["accepted", "pending", "summary", null],
      ["accepted", "rejected", "summary", null],
      ["rejected", "rejected", "summary", "already rejected"],
      ["rejected", "applied", "saved_memory", null],
      ["apply", "rejected", "saved_memory", "rejected proposals cannot be applied"],
      ["apply", "applied", "summary", "already applied"],
      ["apply", "pending", "saved_memory", "saved memory proposals must be accepted first"],
      ["apply", "accepted", "saved_memory", null],
      ["apply", "pending", "summary", null],
      ["revert_apply", "accepted", "summary", "not in applied status"],
      ["revert_apply", "applied", "saved_memory", null],
    ];
    for (const [operation, status, type, reason] of cases) {
      const plan = planBulkOperation(operation, [proposal(7, status, type)], new Set([7]));
      const label = `${operation} over ${status} ${type}`;
      if (reason == null) expect(plan, label).toEqual({ actionable: [7], skipped: [] });
      else expect(plan, label).toEqual({ actionable: [], skipped: [{ id: 7, reason }] });
    }
  });

  it("takes only ticked proposals, in the order of the loaded list", () => {
    const listed = [proposal(9, "pending"), proposal(8, "accepted"), proposal(5, "applied"), proposal(3, "pending")];
    const plan = planBulkOperation("accepted", listed, new Set([3, 8, 9, 42]));
    expect(plan.actionable).toEqual([9, 3]);
    expect(plan.skipped.map(skippedLine)).toEqual(["#8: already accepted"]);
  });

  it("words the notices of each operation", () => {
    expect(["accepted", "rejected", "apply", "revert_apply"].map((op) => bulkNothingMessage(op as BulkOperation))).toEqual([
      "No proposals were accepted.",
      "No proposals were rejected.",
      "No proposals were applied.",
      "No proposals were reverted.",
    ]);
    expect(["accepted", "rejected", "apply", "revert_apply"].map((op) => bulkDoneMessage(op as BulkOperation, 2))).toEqual([
      "Accepted 2 proposal(s).",
      "Rejected 2 proposal(s).",
      "Applied 2 proposal(s).",
      "Reverted apply on 2 proposal(s).",
    ]);
  });
});

describe("list filters", () => {
  it("sends whole UTC days with millisecond bounds, and null for every filter left at all", () => {
    expect(listProposalsRequest(DEFAULT_PROPOSAL_FILTERS)).toEqual({
      status: null,
      proposal_type: null,
      target_scope: null,
      actor: null,
      created_from: null,
      created_to: null,
      limit: 200,
      offset: 0,
    });
    const req = listProposalsRequest({ ...DEFAULT_PROPOSAL_FILTERS, status: "pending", actor: "user", fromDate: "2026-03-04", toDate: "2026-03-04" });
    expect(req).toMatchObject({ status: "pending", actor: "user", created_from: "2026-03-04T00:00:00.000Z", created_to: "2026-03-04T23:59:59.999Z" });
    // The backend compares stored times as text: the day's first and last milliseconds fall inside the bounds.
    const stored = ["2026-03-04T00:00:00.250Z", "2026-03-04T23:59:59.999Z"];
    for (const time of stored) expect(time >= req.created_from! && time <= req.created_to!, time).toBe(true);
    expect("2026-03-05T00:00:00.000Z" <= req.created_to!).toBe(false);
  });

  it("counts every filter but the status as active", () => {
    expect(proposalFiltersActive({ ...DEFAULT_PROPOSAL_FILTERS, status: "pending" })).toBe(false);
    for (const change of [{ type: "cluster" }, { scope: "global" }, { actor: "user" }, { fromDate: "2026-01-01" }, { toDate: "2026-01-01" }]) {
      expect(proposalFiltersActive({ ...DEFAULT_PROPOSAL_FILTERS, ...change } as typeof DEFAULT_PROPOSAL_FILTERS), JSON.stringify(change)).toBe(true);
    }
  });

  it("reads a proposalId that holds a number", () => {
    expect([proposalIdParam("12"), proposalIdParam("abc"), proposalIdParam(""), proposalIdParam(null)]).toEqual([12, null, null, null]);
  });

  it("opens with the status filter an address names, and with all of them for anything else", () => {
    const cases: Array<[string | null, string]> = [
      ["pending", "pending"],
      ["applied", "applied"],
      ["Pending", "all"],
      ["open", "all"],
      ["", "all"],
      [null, "all"],
    ];
    for (const [text, status] of cases) expect(statusFilterParam(text), String(text)).toBe(status);
  });
});

describe("payload summaries", () => {
  it("reads target and requested actions, and pretty-prints the payload", () => {
    const reading = readProposalPayload('{"target_name":"Inbox <b>x</b>","target_id":42,"requested_actions":["a","b","c","d"]}');
    expect(targetLine(reading)).toBe("target: Inbox <b>x</b> (#42)");
    expect(requestedActionsLine(reading.requestedActions)).toBe("requested actions: 4 [a, b, c, ...]");
    expect(reading.display.split("\n")[1]).toBe('  "target_name": "Inbox <b>x</b>",');
  });

  it("shows the raw text of a payload that is no JSON, with no target and no actions", () => {
    const reading = readProposalPayload("not json {");
    expect(reading).toEqual({ isJson: false, targetName: null, targetId: null, requestedActions: [], statement: null, display: "not json {" });
    expect(targetLine(reading)).toBe("target: -");
    expect(requestedActionsLine(reading.requestedActions)).toBe("requested actions: 0");
  });

  it("reads a saved memory proposal's statement from its memory item, and none from other payloads", () => {
    const saved = '{"kind":"message_answer_memory_proposal","memory_item":{"key":"tea","value":"Prefers green tea."}}';
    expect(readProposalPayload(saved).statement).toBe("Prefers green tea.");
    for (const other of ['{"memory_item":"Prefers tea"}', '{"memory_item":{"value":""}}', '{"value":"x"}', "[1]"]) {
      expect(readProposalPayload(other).statement).toBeNull();
    }
  });

  it("lists a payload as labelled lines in its own order, nested objects one level deep, empties left out", () => {
    const payload = JSON.stringify({
      kind: "message_answer_memory_proposal",
      notes: null,
      memory_item: { key: "tea", value: "Prefers <b>green</b> tea.", confidence: 0.7, scope_id: null, tags: "" },
      evidence: { message_id: 9, source: { deep: true } },
      requested_actions: ["edit_before_apply", "confirm_scope"],
      pinned: false,
    });
    expect(payloadFields(payload).map(({ label, value }) => ({ label, value }))).toEqual([
      { label: "kind", value: "message_answer_memory_proposal" },
      { label: "memory item › key", value: "tea" },
      { label: "memory item › value", value: "Prefers <b>green</b> tea." },
      { label: "memory item › confidence", value: "0.7" },
      { label: "evidence › message id", value: "9" },
      { label: "evidence › source", value: '{"deep":true}' },
      { label: "requested actions", value: "edit before apply, confirm scope" },
      { label: "pinned", value: "false" },
    ]);
    expect(payloadFields(payload)[1].path).toBe("memory_item.key");
    expect(payloadFields("not json {")).toEqual([]);
    expect(payloadFields('["a"]')).toEqual([]);
  });

  it("lists up to three actions without an ellipsis", () => {
    expect(requestedActionsLine(["x"])).toBe("requested actions: 1 [x]");
    expect(requestedActionsLine(["x", "y", "z"])).toBe("requested actions: 3 [x, y, z]");
  });
});

describe("audit data display", () => {
  const linesOf = (count: number) => JSON.stringify(Array.from({ length: count - 2 }, (_, i) => i), null, 2);

  it("shortens data past 12 lines or 700 characters to 10 lines and an ellipsis", () => {
    const twelve = linesOf(12);
    expect(twelve.split("\n")).toHaveLength(12);
    expect(auditDataDisplay(twelve).head).toBeNull();
    const thirteen = auditDataDisplay(linesOf(13));
    expect(thirteen.head?.split("\n")).toHaveLength(11);
    expect(thirteen.head?.endsWith("\n...")).toBe(true);
    expect(auditDataDisplay(JSON.stringify({ a: "x".repeat(680) })).head).toBeNull();
    expect(auditDataDisplay(JSON.stringify({ a: "x".repeat(700) })).head).not.toBeNull();
  });

  it("pretty-prints stored compact JSON and keeps other text as it is", () => {
    expect(auditDataDisplay('{"b":1}').full).toBe('{\n  "b": 1\n}');
    expect(auditDataDisplay("<script>x</script>").full).toBe("<script>x</script>");
  });

  it("colours action words by their start", () => {
    expect(["review:accepted", "review:rejected", "apply", "revert_apply", "create"].map(actionTone)).toEqual(["green", "red", "blue", "amber", "grey"]);
  });
});

describe("lineage", () => {
  const source = (rank: number | null, score: number | null) => ({
    run_id: 1,
    message_id: 5,
    score,
    rank,
    thread_id: 2,
    project_id: 3,
    project_name: "Proj",
    thread_title: "Thread",
    created_at: "t",
  });

  it("reads hit count, mode and pack figures, falling back when documents are absent or broken", () => {
    const pack = '[[CONTEXT_PACK]]\n{"source_count":4,"token_estimate":321,"selected_sources":[]}\n[[/CONTEXT_PACK]]\n---\nhi';
    expect(lineageFigures({ retrieval_json: '{"hit_count":9,"mode":"hybrid"}', context_pack: pack }, [])).toEqual({
      hitCount: 9,
      contextSources: 4,
      retrievalMode: "hybrid",
      tokenEstimate: "321",
    });
    const selectedOnly = '[[CONTEXT_PACK]]{"selected_sources":[{},{}]}[[/CONTEXT_PACK]]';
    expect(lineageFigures({ retrieval_json: "not json", context_pack: selectedOnly }, [source(1, 0.5), source(2, null)])).toEqual({
      hitCount: 2,
      contextSources: 2,
      retrievalMode: "-",
      tokenEstimate: "-",
    });
    expect(lineageFigures({ retrieval_json: null, context_pack: null }, []).contextSources).toBe(0);
  });

  it("writes source lines with rank, four-decimal score and place", () => {
    expect(sourceLine(source(3, 0.123456))).toEqual({ reference: "#3 msg 5", score: "0.1235", place: "Proj / Thread" });
    expect(sourceLine(source(null, null))).toEqual({ reference: "#- msg 5", score: null, place: "Proj / Thread" });
    expect([moreSourcesText(8), moreSourcesText(11)]).toEqual([null, "+3 more sources"]);
  });
});
