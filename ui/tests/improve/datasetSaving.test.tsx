// The Dataset Builder keeps the user's stored review: nothing is saved before the stored decisions and edits have
// loaded, a pending change is saved when the window hides the page or the page is left, and a save that fails
// after leaving is shown when the page comes back.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import TrainingDataset from "../../src/improve/TrainingDataset";
import { installBridge } from "../support/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

function memory(id: number, key: string) {
  return {
    id, type: "preference", scope: "global", scope_id: null, key, value: `value of ${key}`, confidence: 0.5, status: "active",
    source_kind: "manual", source_id: null, tags: null, expires_at: null, pinned: false,
    created_at: "2026-03-04T10:00:00.000Z", updated_at: "2026-03-04T10:00:00.000Z", last_confirmed_at: null,
  };
}

const STORED_DECISIONS = { "memory:1": { split: "excluded", quality: "reviewed" } };
const STORED_EDITS = { "memory:2": { response: "An answer the user rewrote." } };

/** A capsule holding two memories and a stored review; `stateRead` may fail or delay a training-state read. */
function capsule(stateRead: (key: string) => unknown = () => undefined, save: Handler = () => null) {
  const stored: Record<string, unknown> = { dataset_decisions: STORED_DECISIONS, dataset_overrides: STORED_EDITS };
  return installBridge({
    list_saved_memory_items: () => [memory(1, "tone"), memory(2, "garden")],
    list_memory_proposals: () => [],
    list_runs: () => [],
    list_eval_corrections: () => [],
    get_memory_health: () => ({ active_count: 2, deprecated_count: 0, pending_proposal_count: 0, old_unconfirmed_count: 0, conflict_count: 0, conflicts: [] }),
    list_training_snapshots: () => [],
    list_training_experiments: () => [],
    list_quality_gate_reports: () => [],
    get_training_state: (args) => {
      const key = String(args.stateKey);
      stateRead(key);
      const value = stored[key];
      return value === undefined ? null : { state_key: key, value_json: JSON.stringify(value), updated_at: "2026-03-04T10:00:00.000Z" };
    },
    save_training_state: (args) => {
      save(args);
      const req = args.req as { state_key: string; value_json: string };
      stored[req.state_key] = JSON.parse(req.value_json);
      return { state_key: req.state_key, value_json: req.value_json, updated_at: "2026-03-04T10:00:01.000Z" };
    },
  });
}

/** The documents saved so far, in order, for one key. */
function saved(calls: Array<[string, Record<string, unknown>]>, key: string): unknown[] {
  return calls
    .filter(([name, args]) => name === "save_training_state" && (args.req as { state_key: string }).state_key === key)
    .map(([, args]) => JSON.parse((args.req as { value_json: string }).value_json));
}

/** Lets the bridge answer and the timers up to `ms` run. */
const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const renderPage = () =>
  render(
    <MemoryRouter initialEntries={["/dataset"]}>
      <TrainingDataset />
    </MemoryRouter>,
  );

beforeEach(() => {
  localStorage.clear();
  // Only the page's own timers are driven by hand; promises settle as usual.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUILLMARK_IPC__;
});

describe("Dataset Builder training state", () => {
  it("saves nothing after a failed read, takes no review change, and keeps the stored review after Retry", async () => {
    let locked = true;
    const calls = capsule((key) => {
      if (key === "dataset_decisions" && locked) throw "database is locked";
    });
    renderPage();
    await pass();
    await pass(5000);
    expect(screen.getByText("Could not load capsule training state: database is locked")).toBeTruthy();
    expect(saved(calls, "dataset_decisions")).toEqual([]);
    expect(saved(calls, "dataset_overrides")).toEqual([]);
    expect((screen.getByRole("button", { name: "Mark Visible Reviewed" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Export JSONL" }) as HTMLButtonElement).disabled).toBe(true);

    // A list reload that succeeds does not hide that the review is not loaded.
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await pass();
    expect(screen.getByText("Could not load capsule training state: database is locked")).toBeTruthy();

    locked = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await pass();
    await pass(1000);
    expect(screen.queryByText(/Could not load capsule training state/)).toBeNull();
    expect(saved(calls, "dataset_decisions")).toEqual([STORED_DECISIONS]);
    expect(saved(calls, "dataset_overrides")).toEqual([STORED_EDITS]);
    expect((screen.getByRole("button", { name: "Mark Visible Reviewed" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("saves a pending change at once when the window hides the page", async () => {
    const calls = capsule();
    renderPage();
    await pass();
    await pass(1000);
    const before = saved(calls, "dataset_decisions").length;
    fireEvent.click(screen.getByRole("button", { name: "Mark Visible Reviewed" }));
    await pass(100);
    expect(saved(calls, "dataset_decisions").length).toBe(before);
    await act(async () => {
      window.dispatchEvent(new Event("pagehide"));
    });
    const after = saved(calls, "dataset_decisions");
    expect(after.length).toBe(before + 1);
    expect(after[after.length - 1]).toEqual({
      "memory:1": { split: "excluded", quality: "reviewed" },
      "memory:2": { split: "train", quality: "reviewed" },
    });
    // The delayed save that was pending does not run a second time.
    await pass(1000);
    expect(saved(calls, "dataset_decisions").length).toBe(before + 1);
  });

  it("shows, on coming back, a save that failed after the page was left", async () => {
    let failSaves = false;
    capsule(undefined, () => {
      if (failSaves) throw "disk I/O error";
    });
    const first = renderPage();
    await pass();
    await pass(1000);
    fireEvent.click(screen.getByRole("button", { name: "Mark Visible Reviewed" }));
    failSaves = true;
    first.unmount();
    await pass();
    failSaves = false;
    renderPage();
    await pass();
    expect(screen.getByText("Could not save dataset decisions: disk I/O error")).toBeTruthy();
  });
});
