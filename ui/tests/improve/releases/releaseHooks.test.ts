// The Dataset Releases modal's hooks: a late answer never replaces what a newer load or a newer selection
// brought, a failed load shows its text and keeps what was listed, and an experiment is planned only on an
// approved release with the parameters as typed.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useReleaseList } from "../../../src/improve/releases/useReleaseList";
import { useReleaseDetail } from "../../../src/improve/releases/useReleaseDetail";
import { useExperimentForm, useReleaseWork } from "../../../src/improve/releases/useReleaseActions";
import { useExperimentOutcome } from "../../../src/improve/releases/useExperimentOutcome";
import type { TrainingExperiment, TrainingSnapshot, TrainingSnapshotDetail } from "../../../src/lib/improveLifecycleCommands";
import { CONTROL_SETTINGS_KEY } from "../../../src/lib/appSettings";
import { forgetSharedReads } from "../../../src/lib/readCache";
import { deferred, installBridge } from "../../support/bridge";

// A Refresh click reads afresh rather than joining the read on its way.
const refresh = (load: () => Promise<void>) => {
  forgetSharedReads();
  return load();
};

afterEach(() => {
  localStorage.clear();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

function release(id: string, status = "draft"): TrainingSnapshotDetail {
  return {
    snapshot_id: id,
    content_hash: `hash-${id}`,
    report_json: "{}",
    train_count: 1,
    eval_count: 0,
    excluded_count: 0,
    status,
    label: `Release ${id}`,
    notes: null,
    created_at: "2026-03-01T10:00:00.000Z",
    updated_at: null,
    dataset_json: JSON.stringify({ candidates: [] }),
  };
}

const ids = (releases: TrainingSnapshot[]) => releases.map((r) => r.snapshot_id);

describe("release list", () => {
  it("keeps the answer of the latest load when an earlier one answers late", async () => {
    const answers = [deferred<TrainingSnapshot[]>(), deferred<TrainingSnapshot[]>()];
    let asked = 0;
    installBridge({ list_training_snapshots: () => answers[asked++].promise, list_training_experiments: () => [] });
    const { result } = renderHook(() => useReleaseList(true, null, () => {}));
    await waitFor(() => expect(asked).toBe(1));
    act(() => void refresh(result.current.load));
    await waitFor(() => expect(asked).toBe(2));

    await act(async () => answers[1].resolve([release("new")]));
    await waitFor(() => expect(result.current.loading).toBe(false));
    await act(async () => answers[0].resolve([release("old")]));
    expect(ids(result.current.releases)).toEqual(["new"]);
    expect(result.current.selectedId).toBe("new");
  });

  it.each([
    { name: "the preferred release while it is listed", prefer: "b", current: "c", expected: "b" },
    { name: "the current selection when the preferred one is gone", prefer: "gone", current: "c", expected: "c" },
    { name: "the first release when neither is listed", prefer: "gone", current: "also-gone", expected: "a" },
  ])("selects $name", async ({ prefer, current, expected }) => {
    installBridge({ list_training_snapshots: () => [release("a"), release("b"), release("c")], list_training_experiments: () => [] });
    const { result } = renderHook(() => useReleaseList(true, null, () => {}));
    await waitFor(() => expect(result.current.selectedId).toBe("a"));
    act(() => result.current.setSelectedId(current));
    await act(() => refresh(() => result.current.load(prefer)));
    expect(result.current.selectedId).toBe(expected);
  });

  it("shows a failed load's text, keeps the releases it listed, and clears the text on the next load", async () => {
    let fail = false;
    installBridge({
      list_training_snapshots: () => {
        if (fail) throw "database is locked";
        return [release("a")];
      },
      list_training_experiments: () => [],
    });
    const setError = vi.fn();
    const { result } = renderHook(() => useReleaseList(true, null, setError));
    await waitFor(() => expect(ids(result.current.releases)).toEqual(["a"]));
    fail = true;
    await act(() => refresh(result.current.load));
    expect(setError).toHaveBeenLastCalledWith("database is locked");
    expect(ids(result.current.releases)).toEqual(["a"]);
    expect(result.current.loading).toBe(false);
    fail = false;
    await act(() => refresh(result.current.load));
    expect(setError).toHaveBeenLastCalledWith(null);
  });
});

describe("release detail", () => {
  it("shows only the release still selected when an earlier fetch answers late", async () => {
    const held = deferred<TrainingSnapshotDetail>();
    installBridge({
      get_training_snapshot_detail: (args) => (args.snapshotId === "a" ? held.promise : release("b", "approved")),
    });
    const { result, rerender } = renderHook(({ id }) => useReleaseDetail(true, id, () => {}), { initialProps: { id: "a" } });
    rerender({ id: "b" });
    await waitFor(() => expect(result.current.detail?.snapshot_id).toBe("b"));
    await act(async () => held.resolve(release("a")));
    expect(result.current.detail?.snapshot_id).toBe("b");
    expect([result.current.label, result.current.status]).toEqual(["Release b", "approved"]);
  });
});

describe("experiment form", () => {
  function planned(detail: TrainingSnapshotDetail) {
    const calls = installBridge({ create_training_experiment: (args) => args.req, list_training_snapshots: () => [], list_training_experiments: () => [] });
    const reload = vi.fn(async () => {});
    const setError = vi.fn();
    const { result } = renderHook(() => {
      const { run, working } = useReleaseWork(setError);
      return { working, ...useExperimentForm(detail, run, reload) };
    });
    return { calls, reload, setError, result };
  }

  it("plans nothing on a release that is not approved", async () => {
    const { calls, result } = planned(release("a", "draft"));
    await act(() => result.current.create());
    expect(calls).toEqual([]);
  });

  it("sends the parameters as typed (a blank box as 0), the DGX output folder and a default name, then clears the name", async () => {
    localStorage.setItem(CONTROL_SETTINGS_KEY, JSON.stringify({ sync: { dgxExportDir: "/srv/export/" } }));
    const { calls, reload, result } = planned(release("a", "approved"));
    act(() => {
      result.current.setField("target", "dgx");
      result.current.setField("recipe", "qlora");
      result.current.setField("digest", "  ");
      result.current.setParameter("epochs", "3");
      result.current.setParameter("batch_size", "");
    });
    await act(() => result.current.create());
    const req = calls.find(([name]) => name === "create_training_experiment")?.[1].req as Record<string, unknown>;
    expect(req).toMatchObject({ snapshot_id: "a", name: "Release a QLORA", base_model_digest: null, target_profile: "dgx", output_dir: "/srv/export/training" });
    expect(JSON.parse(String(req.parameters_json))).toMatchObject({ epochs: 3, batch_size: 0, seed: 42 });
    expect(reload).toHaveBeenCalledWith("a");
    expect(result.current.form.name).toBe("");
  });

  it("shows a refused plan's text and keeps the typed name", async () => {
    installBridge({
      create_training_experiment: () => {
        throw "base model is required";
      },
    });
    const setError = vi.fn();
    const { result } = renderHook(() => {
      const { run, working } = useReleaseWork(setError);
      return { working, ...useExperimentForm(release("a", "approved"), run, async () => {}) };
    });
    act(() => result.current.setField("name", "Dry run"));
    await act(() => result.current.create());
    expect(setError).toHaveBeenLastCalledWith("base model is required");
    expect([result.current.working, result.current.form.name]).toEqual([false, "Dry run"]);
  });
});

describe("experiment outcome", () => {
  const experiment = (result_json: string | null): TrainingExperiment => ({
    experiment_id: "exp-1",
    snapshot_id: "a",
    name: "Dry run",
    base_model: "model",
    base_model_digest: null,
    recipe: "lora",
    parameters_json: "{}",
    target_profile: "portable",
    output_dir: null,
    runner_command: "train",
    status: "packaged",
    manifest_json: null,
    result_json,
    created_at: "2026-03-01T10:00:00.000Z",
    updated_at: "2026-03-01T10:00:00.000Z",
  });

  it("records the chosen status with a status note when no notes were typed, then reloads the timeline", async () => {
    let events = 0;
    const calls = installBridge({
      update_training_experiment: () => experiment(null),
      list_training_experiment_events: () => Array.from({ length: events++ }, (_, i) => ({ id: i, event_type: "updated" })),
    });
    const onRecorded = vi.fn(async () => {});
    const { result } = renderHook(() => useExperimentOutcome(experiment(null), onRecorded));
    await waitFor(() => expect(events).toBe(1));
    act(() => result.current.setStatus("running"));
    await act(() => result.current.record());
    const req = calls.find(([name]) => name === "update_training_experiment")?.[1].req;
    expect(req).toEqual({ status: "running", result_json: null, notes: "Status changed to running" });
    expect(onRecorded).toHaveBeenCalledOnce();
    expect(result.current.events).toHaveLength(1);
    expect([result.current.saving, result.current.error]).toEqual([false, null]);
  });

  it.each([
    { name: "a stored result that does not parse", stored: "{broken", fail: false, text: "Stored result metadata could not be parsed." },
    { name: "a refused update", stored: null, fail: true, text: "experiment is completed" },
  ])("shows the text of $name", async ({ stored, fail, text }) => {
    installBridge({
      update_training_experiment: () => {
        throw "experiment is completed";
      },
      list_training_experiment_events: () => [],
    });
    const { result } = renderHook(() => useExperimentOutcome(experiment(stored), async () => {}));
    if (fail) await act(() => result.current.record());
    await waitFor(() => expect(result.current.error).toBe(text));
  });
});
