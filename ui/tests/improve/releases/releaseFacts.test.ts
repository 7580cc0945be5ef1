// What the Dataset Releases modal decides without the backend: which reports allow approval, how two releases
// differ by fingerprint, and which outcome fields make a result record.
import { describe, expect, it } from "vitest";
import { compareFingerprints, outcomeResultJson, reportPasses } from "../../../src/improve/releases/releaseFacts";
import { INTEGRITY_ALGORITHM_VERSION } from "../../../src/improve/integrityReport";
import type { JsonlCandidate } from "../../../src/improve/datasetExport";

describe("approval check", () => {
  it.each([
    { report: JSON.stringify({ integrity: { algorithm_version: INTEGRITY_ALGORITHM_VERSION, blocking_count: 0 } }), passes: true },
    { report: JSON.stringify({ integrity: { algorithm_version: INTEGRITY_ALGORITHM_VERSION, blocking_count: 2 } }), passes: false },
    { report: JSON.stringify({ integrity: { algorithm_version: "older.v0", blocking_count: 0 } }), passes: false },
    { report: JSON.stringify({ integrity: { algorithm_version: INTEGRITY_ALGORITHM_VERSION, blocking_count: "0" } }), passes: false },
    { report: JSON.stringify({}), passes: false },
    { report: "null", passes: false },
    { report: "{not json", passes: false },
  ])("$report passes: $passes", ({ report, passes }) => {
    expect(reportPasses(report)).toBe(passes);
  });
});

describe("fingerprint comparison", () => {
  const candidate = (id: string, fingerprint?: string) => ({ id, integrity: fingerprint ? { fingerprint } : null }) as unknown as JsonlCandidate;

  it("matches by fingerprint whatever the id, and by id where a candidate has none", () => {
    const mine = [candidate("1", "fp-a"), candidate("2", "fp-b"), candidate("3")];
    const other = [candidate("9", "fp-a"), candidate("3"), candidate("4"), candidate("5", "fp-c")];
    expect(compareFingerprints(mine, other)).toEqual({ added: 2, removed: 1, unchanged: 2 });
  });
});

describe("outcome result", () => {
  const blank = { adapter: "", checkpoint: "", trainLoss: "", evalLoss: "", notes: "" };

  it("is no record when every field is blank or only spaces", () => {
    expect(outcomeResultJson({ ...blank, adapter: "  ", notes: "\n" })).toBeNull();
  });

  it("keeps a loss of 0 and trims the paths", () => {
    const result = JSON.parse(outcomeResultJson({ ...blank, adapter: " /out/adapter ", trainLoss: "0" }, "2026-03-01T10:00:00.000Z")!);
    expect(result).toEqual({
      schema_version: "quillnote.training_result.v1",
      adapter_path: "/out/adapter",
      checkpoint_path: null,
      metrics: { train_loss: 0, eval_loss: null },
      notes: null,
      imported_at: "2026-03-01T10:00:00.000Z",
    });
  });
});
