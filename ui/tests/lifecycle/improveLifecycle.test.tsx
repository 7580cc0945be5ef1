import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import ImproveLifecycle from "../../src/lifecycle/ImproveLifecycle";
import {
  LIFECYCLE_STEPS,
  currentLifecycleStepId,
  lifecycleStepStatus,
  loadImproveLifecycleSummary,
  recommendedLifecycleStep,
  type ImproveLifecycleSummary,
} from "../../src/lifecycle/improveLifecycle";
import {
  IMPROVE_LIFECYCLE_CHANGED_EVENT,
  getState,
  listSnapshots,
  saveState,
} from "../../src/lib/improveLifecycleCommands";
import { installBridge } from "../support/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

const EMPTY_HEALTH = { active_count: 0, deprecated_count: 0, pending_proposal_count: 0, old_unconfirmed_count: 0, conflict_count: 0, conflicts: [] };

function stateRecord(key: string, value: unknown) {
  return { state_key: key, value_json: JSON.stringify(value), updated_at: "2026-01-01T00:00:00.000Z" };
}

/** Handlers of an empty capsule, with overrides. */
function capsuleHandlers(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_memory_health: () => EMPTY_HEALTH,
    get_training_state: () => null,
    list_training_snapshots: () => [],
    list_training_experiments: () => [],
    list_quality_gate_reports: () => [],
    ...overrides,
  };
}

function summaryOf(fields: Partial<ImproveLifecycleSummary>): ImproveLifecycleSummary {
  return {
    activeMemories: 0,
    pendingProposals: 0,
    memoryConflicts: 0,
    unconfirmedMemories: 0,
    evalCases: 0,
    evalResults: 0,
    passingEvals: 0,
    reviewedCandidates: 0,
    releases: 0,
    approvedReleases: 0,
    experiments: 0,
    activeExperiments: 0,
    gateReports: 0,
    passingGates: 0,
    ...fields,
  };
}

const ALL_POSITIVE = summaryOf({
  activeMemories: 4,
  evalCases: 3,
  evalResults: 5,
  passingEvals: 4,
  reviewedCandidates: 2,
  releases: 1,
  approvedReleases: 1,
  experiments: 1,
  activeExperiments: 1,
  gateReports: 2,
  passingGates: 1,
});

afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
  vi.restoreAllMocks();
});

describe("lifecycle steps", () => {
  it("reads every step's status from the summary", () => {
    const cases: Array<[Partial<ImproveLifecycleSummary>, string, string, boolean]> = [
      [{}, "review", "Inbox clear", true],
      [{ pendingProposals: 3 }, "review", "3 pending", false],
      [{}, "memory", "0 active", false],
      [{ activeMemories: 2 }, "memory", "2 active", true],
      [{ activeMemories: 2, memoryConflicts: 1, unconfirmedMemories: 2 }, "memory", "3 need attention", false],
      [{}, "evaluate", "0/0 passing", false],
      [{ evalResults: 7, passingEvals: 3 }, "evaluate", "3/7 passing", true],
      [{ reviewedCandidates: 5 }, "dataset", "5 reviewed", true],
      [{ releases: 4 }, "release", "0 approved", false],
      [{ experiments: 2, activeExperiments: 1 }, "train", "1 active", true],
      [{ gateReports: 3 }, "validate", "0/3 gates passed", false],
    ];
    for (const [fields, id, label, complete] of cases) {
      const step = LIFECYCLE_STEPS.find((entry) => entry.id === id)!;
      expect(lifecycleStepStatus(step.id, summaryOf(fields)), `${id} ${JSON.stringify(fields)}`).toEqual({ label, complete });
    }
    expect(lifecycleStepStatus("review", null)).toEqual({ label: "Loading", complete: false });
  });

  it("recommends the first incomplete step, and Validate once everything is complete", () => {
    expect(recommendedLifecycleStep(null)).toBeNull();
    expect(recommendedLifecycleStep(summaryOf({}))?.id).toBe("memory");
    expect(recommendedLifecycleStep(summaryOf({ pendingProposals: 1 }))?.id).toBe("review");
    expect(recommendedLifecycleStep(ALL_POSITIVE)?.id).toBe("validate");
    expect(recommendedLifecycleStep({ ...ALL_POSITIVE, passingGates: 0 })?.id).toBe("validate");
    expect(recommendedLifecycleStep({ ...ALL_POSITIVE, approvedReleases: 0 })?.id).toBe("release");
  });

  it("marks the step whose route equals the location", () => {
    const cases: Array<[string, string, string | null]> = [
      ["/evals", "", "evaluate"],
      ["/evals", "?", "evaluate"],
      ["/evals", "?x=1", null],
      ["/evals", "?panel=quality-gates", "validate"],
      ["/dataset", "", "dataset"],
      ["/dataset", "?panel=releases", "release"],
      ["/proposals", "", "review"],
      ["/proposals", "?proposalId=3", null],
      ["/", "", null],
    ];
    for (const [path, search, id] of cases) expect(currentLifecycleStepId(path, search), path + search).toBe(id);
  });
});

describe("lifecycle summary", () => {
  it("counts memory health, state values and records listed with the limit 100", async () => {
    const calls = installBridge(
      capsuleHandlers({
        get_memory_health: () => ({ ...EMPTY_HEALTH, active_count: 5, pending_proposal_count: 2, conflict_count: 1, old_unconfirmed_count: 3 }),
        get_training_state: ({ stateKey }) => {
          if (stateKey === "eval_cases") return stateRecord("eval_cases", [{ id: "a" }, { id: "b" }]);
          if (stateKey === "eval_results") return stateRecord("eval_results", [{ pass: true }, { pass: false }, { pass: "true" }, { pass: true }]);
          if (stateKey === "dataset_decisions")
            return stateRecord("dataset_decisions", { x: { quality: "reviewed" }, y: { quality: "candidate" }, z: { quality: "reviewed" } });
          return null;
        },
        list_training_snapshots: () => [{ status: "approved" }, { status: "draft" }, { status: "approved" }],
        list_training_experiments: () => ["planned", "packaged", "running", "completed", "failed"].map((status) => ({ status })),
        list_quality_gate_reports: () => [{ passed: true }, { passed: false }],
      }),
    );
    await expect(loadImproveLifecycleSummary()).resolves.toEqual({
      activeMemories: 5,
      pendingProposals: 2,
      memoryConflicts: 1,
      unconfirmedMemories: 3,
      evalCases: 2,
      evalResults: 4,
      passingEvals: 2,
      reviewedCandidates: 2,
      releases: 3,
      approvedReleases: 2,
      experiments: 5,
      activeExperiments: 3,
      gateReports: 2,
      passingGates: 1,
    });
    const listArgs = calls.filter(([name]) => name.startsWith("list_")).map(([name, args]) => [name, args]);
    expect(listArgs).toEqual([
      ["list_training_snapshots", { limit: 100 }],
      ["list_training_experiments", { limit: 100 }],
      ["list_quality_gate_reports", { limit: 100 }],
    ]);
  });

  it("counts absent and misshapen state values as empty", async () => {
    installBridge(
      capsuleHandlers({
        get_training_state: ({ stateKey }) =>
          stateKey === "eval_results" ? stateRecord("eval_results", { not: "a list" }) : stateKey === "dataset_decisions" ? stateRecord("dataset_decisions", null) : null,
      }),
    );
    const summary = await loadImproveLifecycleSummary();
    expect([summary.evalCases, summary.evalResults, summary.passingEvals, summary.reviewedCandidates]).toEqual([0, 0, 0, 0]);
  });

  it("fails whole when one read fails", async () => {
    installBridge(capsuleHandlers({ list_training_experiments: () => Promise.reject("No open capsule") }));
    await expect(loadImproveLifecycleSummary()).rejects.toBe("No open capsule");
  });
});

describe("training command module", () => {
  it("reads state values parsed, null for no record and for a stored null", async () => {
    const stored: Record<string, string> = { eval_cases: '[{"id":"c1"}]', active_eval_suite: "null" };
    const calls = installBridge({
      get_training_state: ({ stateKey }) =>
        stored[stateKey as string] === undefined ? null : { state_key: stateKey, value_json: stored[stateKey as string], updated_at: "t" },
    });
    await expect(getState("eval_cases")).resolves.toEqual([{ id: "c1" }]);
    await expect(getState("active_eval_suite")).resolves.toBeNull();
    await expect(getState("dataset_overrides")).resolves.toBeNull();
    expect(calls[0]).toEqual(["get_training_state", { stateKey: "eval_cases" }]);
  });

  it("raises the change event after a successful write only", async () => {
    const events = vi.fn();
    window.addEventListener(IMPROVE_LIFECYCLE_CHANGED_EVENT, events);
    let refuse = true;
    const calls = installBridge({
      save_training_state: ({ req }) => {
        if (refuse) throw "Invalid training state JSON: broken";
        return { ...(req as object), updated_at: "t" };
      },
      list_training_snapshots: () => [],
    });
    await expect(saveState("eval_cases", [{ id: 1 }])).rejects.toBe("Invalid training state JSON: broken");
    expect(events).not.toHaveBeenCalled();
    refuse = false;
    await saveState("eval_cases", [{ id: 1, text: "a b" }]);
    expect(events).toHaveBeenCalledTimes(1);
    expect(calls[1]).toEqual(["save_training_state", { req: { state_key: "eval_cases", value_json: '[{"id":1,"text":"a b"}]' } }]);
    await listSnapshots();
    expect(calls[2]).toEqual(["list_training_snapshots", { limit: 20 }]);
    expect(events).toHaveBeenCalledTimes(1);
    window.removeEventListener(IMPROVE_LIFECYCLE_CHANGED_EVENT, events);
  });
});

describe("lifecycle strip", () => {
  function renderStrip(at: string, refreshKey = "k") {
    return render(
      <MemoryRouter initialEntries={[at]}>
        <ImproveLifecycle refreshKey={refreshKey} />
      </MemoryRouter>,
    );
  }

  it("shows the steps, the current focus and no Continue link on the recommended step's own page", async () => {
    installBridge(
      capsuleHandlers({
        get_memory_health: () => ({ ...EMPTY_HEALTH, active_count: 1 }),
        get_training_state: ({ stateKey }) =>
          stateKey === "eval_results"
            ? stateRecord("eval_results", [{ pass: true }])
            : stateKey === "dataset_decisions"
              ? stateRecord("dataset_decisions", { a: { quality: "reviewed" } })
              : null,
        list_training_snapshots: () => [{ status: "approved" }],
        list_training_experiments: () => [{ status: "running" }],
        list_quality_gate_reports: () => [{ passed: true }],
      }),
    );
    renderStrip("/evals?panel=quality-gates");
    expect(screen.getByText("Loading workflow status...")).toBeTruthy();
    expect(await screen.findByText("Current focus: Validate")).toBeTruthy();
    expect(screen.queryByRole("link", { name: "Continue" })).toBeNull();
    const nav = screen.getByRole("navigation", { name: "Model improvement lifecycle" });
    const links = within(nav).getAllByRole("link");
    expect(links.map((link) => link.getAttribute("href"))).toEqual(LIFECYCLE_STEPS.map((step) => step.route));
    expect(links.filter((link) => link.getAttribute("aria-current") === "step").map((link) => link.dataset.step)).toEqual(["validate"]);
    expect(within(nav).getAllByLabelText("complete")).toHaveLength(7);
  });

  it("reloads on the change event, and shows Status unavailable after a failed load", async () => {
    let pending = 0;
    let failing = false;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge(
      capsuleHandlers({
        get_memory_health: () => {
          if (failing) throw "Capsule state poisoned";
          return { ...EMPTY_HEALTH, pending_proposal_count: pending };
        },
      }),
    );
    renderStrip("/");
    expect(await screen.findByText("Recommended next: Memory")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Continue" }).getAttribute("href")).toBe("/memory");
    pending = 2;
    await act(async () => {
      window.dispatchEvent(new Event(IMPROVE_LIFECYCLE_CHANGED_EVENT));
    });
    expect(await screen.findByText("Recommended next: Review")).toBeTruthy();
    expect(screen.getAllByText("2 pending")).toHaveLength(2);

    failing = true;
    await act(async () => {
      window.dispatchEvent(new Event(IMPROVE_LIFECYCLE_CHANGED_EVENT));
    });
    expect(await screen.findAllByText("Status unavailable")).toHaveLength(8);
    expect(screen.getByText("Recommended next: Review")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("Could not load Improve lifecycle summary", "Capsule state poisoned");
  });

  it("stops listening once removed", async () => {
    const calls = installBridge(capsuleHandlers());
    const view = renderStrip("/");
    await screen.findByText("Recommended next: Memory");
    view.unmount();
    const before = calls.length;
    window.dispatchEvent(new Event(IMPROVE_LIFECYCLE_CHANGED_EVENT));
    await Promise.resolve();
    expect(calls.length).toBe(before);
  });
});
