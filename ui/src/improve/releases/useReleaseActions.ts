// What the modal's buttons do: save a release's label, notes and status, re-export its files, plan an
// experiment on it and prepare an experiment's package. One action runs at a time; a failure shows its text.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/failureText";
import { loadControlSettings } from "../../lib/appSettings";
import { saveFiles } from "../../lib/saveFiles";
import type { JsonlCandidate } from "../datasetExport";
import {
  createExperiment,
  preparePackage,
  updateSnapshot,
  type TrainingExperiment,
  type TrainingSnapshotDetail,
} from "../../lib/improveLifecycleCommands";
import {
  DEFAULT_FORM,
  dgxOutputDir,
  experimentParameters,
  packageFiles,
  releaseExportFiles,
  type EditableParameter,
  type ExperimentForm,
} from "./releaseFacts";

/** Runs one action at a time: clears the error first, and shows a failure's text. */
export function useReleaseWork(setError: (text: string | null) => void) {
  const [working, setWorking] = useState(false);
  const reportError = useRef(setError);
  useEffect(() => {
    reportError.current = setError;
  });
  const run = useCallback(async (action: () => Promise<void>) => {
    setWorking(true);
    reportError.current(null);
    try {
      await action();
    } catch (failure) {
      reportError.current(failureText(failure));
    } finally {
      setWorking(false);
    }
  }, []);
  return { working, run };
}

type Run = (action: () => Promise<void>) => Promise<void>;

interface ReleaseActionsInput {
  detail: TrainingSnapshotDetail | null;
  candidates: JsonlCandidate[] | null;
  edits: { label: string; notes: string; status: string };
  run: Run;
  /** Reloads the lists, keeping the given release selected. */
  reload: (prefer?: string | null) => Promise<void>;
  fetchDetail: (id: string) => Promise<void>;
}

export function useReleaseActions({ detail, candidates, edits, run, reload, fetchDetail }: ReleaseActionsInput) {
  const saveRelease = async () => {
    if (!detail) return;
    await run(async () => {
      await updateSnapshot(detail.snapshot_id, edits);
      await reload(detail.snapshot_id);
      await fetchDetail(detail.snapshot_id);
    });
  };

  const reexport = async () => {
    if (detail && candidates) await saveFiles(releaseExportFiles(detail, candidates));
  };

  const prepare = (experiment: TrainingExperiment) =>
    run(async () => {
      const pack = await preparePackage(experiment.experiment_id);
      await saveFiles(packageFiles(experiment.name, pack));
      await reload(detail?.snapshot_id);
    });

  return { saveRelease, reexport, prepare };
}

/** The form that plans a training experiment on an approved release. */
export function useExperimentForm(detail: TrainingSnapshotDetail | null, run: Run, reload: (prefer?: string | null) => Promise<void>) {
  const [form, setForm] = useState<ExperimentForm>(DEFAULT_FORM);

  const setField = <K extends keyof ExperimentForm>(key: K, value: ExperimentForm[K]) => setForm((old) => ({ ...old, [key]: value }));
  const setParameter = (key: EditableParameter, text: string) =>
    setForm((old) => ({ ...old, parameterTexts: { ...old.parameterTexts, [key]: text } }));
  const blank = form.baseModel.trim() === "" || form.runner.trim() === "";

  const create = async () => {
    if (!detail || detail.status !== "approved") return;
    await run(async () => {
      const settings = loadControlSettings();
      await createExperiment({
        snapshot_id: detail.snapshot_id,
        name: form.name.trim() || `${detail.label ?? "Dataset"} ${form.recipe.toUpperCase()}`,
        base_model: form.baseModel.trim(),
        base_model_digest: form.digest.trim() === "" ? null : form.digest.trim(),
        recipe: form.recipe,
        parameters_json: JSON.stringify(experimentParameters(form.parameterTexts)),
        target_profile: form.target,
        output_dir: form.target === "dgx" ? dgxOutputDir(settings.sync.dgxExportDir) : null,
        runner_command: form.runner.trim(),
      });
      setForm((old) => ({ ...old, name: "" }));
      await reload(detail.snapshot_id);
    });
  };

  return { form, setField, setParameter, blank, create };
}
