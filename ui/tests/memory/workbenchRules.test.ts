import { describe, expect, it } from "vitest";
import { DEFAULT_CONTROL_SETTINGS, type ControlSettings } from "../../src/lib/appSettings";
import type { MemoryHealthExport, SavedMemoryInjection } from "../../src/lib/memoryCommands";
import {
  displayTime,
  lifecycleRefreshKey,
  localApiSwitchRequest,
  previewPayloadText,
  previewSummary,
  recommendedNextStep,
  workbenchExportRequest,
} from "../../src/memory/workbenchRules";

function health(counts: Partial<MemoryHealthExport>): MemoryHealthExport {
  return {
    active_count: 3,
    deprecated_count: 0,
    pending_proposal_count: 0,
    old_unconfirmed_count: 0,
    conflict_count: 0,
    conflicts: [],
    ...counts,
  };
}

describe("recommended next step", () => {
  it.each([
    [{ conflict_count: 1, pending_proposal_count: 4 }, "/memory", "Resolve memory conflicts", "1 conflict need a clear active source of truth."],
    [{ conflict_count: 2 }, "/memory", "Resolve memory conflicts", "2 conflicts need a clear active source of truth."],
    [{ pending_proposal_count: 1, old_unconfirmed_count: 5 }, "/proposals?status=pending", "Review memory proposals", "1 proposal is waiting for an explicit decision."],
    [{ pending_proposal_count: 3 }, "/proposals?status=pending", "Review memory proposals", "3 proposals are waiting for an explicit decision."],
    [{ old_unconfirmed_count: 1, active_count: 0 }, "/memory", "Confirm saved memory", "1 older memory needs confirmation."],
    [{ old_unconfirmed_count: 4 }, "/memory", "Confirm saved memory", "4 older memories need confirmation."],
    [
      { active_count: 0 },
      "/memory",
      "Create the first saved memory",
      "Add one durable instruction or preference, then preview how it enters model context.",
    ],
    [
      {},
      "/evals",
      "Evaluate current behavior",
      "Memory health is clear. Score representative model runs before building the next dataset.",
    ],
  ])("%o leads to %s", (counts, to, label, detail) => {
    expect(recommendedNextStep(health(counts))).toEqual({ to, label, detail });
  });

  it("is absent while no health is held", () => {
    expect(recommendedNextStep(null)).toBeNull();
  });
});

describe("Workbench texts", () => {
  const injection = (payload: string, truncated: boolean) =>
    ({ payload, selected_count: 2, token_estimate: 31, truncated }) as SavedMemoryInjection;

  it("words the preview and its summary", () => {
    expect(previewPayloadText(null)).toBe("No saved memory selected for this query.");
    expect(previewPayloadText(injection("  \n ", false))).toBe("No saved memory selected for this query.");
    expect(previewPayloadText(injection("\n- [global:tone] short\n", false))).toBe("- [global:tone] short");
    expect(previewSummary(injection("x", false))).toBe("2 items · about 31 tokens · within caps");
    expect(previewSummary(injection("x", true))).toBe("2 items · about 31 tokens · truncated");
  });

  it("shows times as Never, unchanged text or the local date and time", () => {
    expect(displayTime(null)).toBe("Never");
    expect(displayTime("")).toBe("Never");
    expect(displayTime("sometime")).toBe("sometime");
    expect(displayTime("2026-02-23T15:07:00.000Z")).toBe(new Date("2026-02-23T15:07:00.000Z").toLocaleString());
  });

  it("keys the lifecycle strip on three counts, zero while no health is held", () => {
    expect(lifecycleRefreshKey(null)).toBe("0:0:0");
    expect(lifecycleRefreshKey(health({ active_count: 4, pending_proposal_count: 2, conflict_count: 1 }))).toBe("4:2:1");
  });

  it.each([
    ["no status", null, { enabled: true, port: 39217 }],
    ["a stopped server", { enabled: false, url: null, port: null }, { enabled: true, port: 39217 }],
    ["a running server", { enabled: true, url: "http://127.0.0.1:40001", port: 40001 }, { enabled: false, port: 40001 }],
  ])("the API switch with %s", (_, status, request) => {
    expect(localApiSwitchRequest(status)).toEqual(request);
  });
});

describe("Workbench export request", () => {
  const settings = (dgxExportDir: string, directDgxWriteEnabled: boolean): ControlSettings => ({
    ...DEFAULT_CONTROL_SETTINGS,
    sync: { ...DEFAULT_CONTROL_SETTINGS.sync, dgxExportDir },
    privacy: { ...DEFAULT_CONTROL_SETTINGS.privacy, directDgxWriteEnabled },
  });

  it.each([
    ["the dialog's folder", "portable", "/dialog", "/bench", settings("/dgx", false), { profile: "portable", export_dir: "/dialog" }],
    ["the Workbench folder, trimmed", "portable", null, "  /bench  ", settings("/dgx", false), { profile: "portable", export_dir: "/bench" }],
    ["null when both are empty", "portable", null, "   ", settings("/dgx", false), { profile: "portable", export_dir: null }],
    ["the DGX dialog folder", "dgx", "/dialog", "/bench", settings("/dgx", true), { profile: "dgx", export_dir: "/dialog" }],
    // An emptied DGX field never lands in the portable folder typed on the Workbench.
    ["the DGX setting, not the portable folder", "dgx", null, "/bench", settings("/lab/rag/context", true), { profile: "dgx", export_dir: "/lab/rag/context" }],
    ["null for DGX when its setting is empty too", "dgx", null, "/bench", settings("  ", true), { profile: "dgx", export_dir: null }],
  ] as const)("sends %s", (_, profile, dialogFolder, benchFolder, chosen, req) => {
    expect(workbenchExportRequest(profile, dialogFolder, benchFolder, chosen)).toEqual({ req });
  });

  it("refuses DGX while direct write is off", () => {
    expect(workbenchExportRequest("dgx", "/x", "", settings("/dgx", false))).toEqual({
      error: "Enable direct DGX write in Settings > Privacy before using DGX export.",
    });
  });
});
