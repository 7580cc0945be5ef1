// The "Dataset Releases" modal: browse, label and approve releases, compare two by fingerprints, re-export a
// release's files, plan training experiments on an approved release, prepare and download their packages and
// record how an outside training run went.
import { useCallback, useEffect, useMemo, useState } from "react";
import { RefreshCw } from "lucide-react";
import Button from "../components/Button";
import Modal from "../components/Modal";
import StatusBanner from "../components/StatusBanner";
import { NumberTextField, SelectField, TextAreaField, TextField } from "../components/fields";
import { failureText } from "../app/invokeCommand";
import { loadControlSettings } from "../app/appSettings";
import {
  createExperiment,
  getSnapshot,
  listExperimentEvents,
  listExperiments,
  listSnapshots,
  preparePackage,
  updateExperiment,
  updateSnapshot,
  type TrainingExperiment,
  type TrainingExperimentEvent,
  type TrainingSnapshot,
  type TrainingSnapshotDetail,
} from "./improveLifecycleCommands";
import { fileBaseName, pageJsonl, type JsonlCandidate } from "./datasetExport";
import { INTEGRITY_ALGORITHM_VERSION } from "./integrityReport";
import { saveFiles } from "../app/saveFiles";

const LIST_LIMIT = 100;

export const STATUS_CHOICES: Record<string, string[]> = {
  planned: ["planned", "packaged", "cancelled"],
  packaged: ["packaged", "running", "completed", "failed", "cancelled"],
  running: ["running", "completed", "failed", "cancelled"],
  completed: ["completed"],
  failed: ["failed", "running"],
  cancelled: ["cancelled"],
};

export const DEFAULT_PARAMETERS = {
  seed: 42,
  epochs: 1,
  learning_rate: 0.0002,
  lora_rank: 16,
  lora_alpha: 32,
  batch_size: 1,
  context_length: 4096,
};

/** The page-side approval check: a parsing report whose v1 integrity counts no blocking issue. */
export function reportPasses(reportJson: string): boolean {
  try {
    const integrity = (JSON.parse(reportJson) as { integrity?: { algorithm_version?: unknown; blocking_count?: unknown } })
      ?.integrity;
    return integrity?.algorithm_version === INTEGRITY_ALGORITHM_VERSION && integrity?.blocking_count === 0;
  } catch {
    return false;
  }
}

function parseCandidates(datasetJson: string): JsonlCandidate[] | null {
  try {
    const value = JSON.parse(datasetJson) as { candidates?: unknown };
    return Array.isArray(value?.candidates) ? (value.candidates as JsonlCandidate[]) : null;
  } catch {
    return null;
  }
}

function fingerprintKeys(candidates: JsonlCandidate[]): Set<string> {
  return new Set(
    candidates.map((c) => {
      const integrity = c.integrity as { fingerprint?: unknown } | null | undefined;
      return typeof integrity?.fingerprint === "string" ? integrity.fingerprint : String((c as { id?: unknown }).id);
    }),
  );
}

function localDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

function localDateTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

/** The DGX export folder with one trailing "/" removed, then "/training". */
export function dgxOutputDir(exportDir: string): string {
  return `${exportDir.endsWith("/") ? exportDir.slice(0, -1) : exportDir}/training`;
}

export interface DatasetReleasesPanelProps {
  isOpen: boolean;
  onClose: () => void;
  selectId?: string | null;
}

interface ExperimentForm {
  name: string;
  baseModel: string;
  digest: string;
  runner: string;
  recipe: "lora" | "qlora";
  target: "portable" | "dgx";
  /** The editable parameters as typed; a blank box counts as 0. */
  parameterTexts: Record<EditableParameter, string>;
}

type EditableParameter = "epochs" | "context_length" | "learning_rate" | "lora_rank" | "batch_size";

const NUMBER_FIELDS: ReadonlyArray<{ key: EditableParameter; label: string; min: number; max?: number; step: number }> = [
  { key: "epochs", label: "Epochs", min: 1, max: 20, step: 1 },
  { key: "context_length", label: "Context", min: 512, step: 512 },
  { key: "learning_rate", label: "Learning rate", min: 0, step: 0.00001 },
  { key: "lora_rank", label: "LoRA rank", min: 1, step: 1 },
  { key: "batch_size", label: "Batch size", min: 1, step: 1 },
];

function experimentParameters(texts: Record<EditableParameter, string>): typeof DEFAULT_PARAMETERS {
  const parameters = { ...DEFAULT_PARAMETERS };
  for (const { key } of NUMBER_FIELDS) parameters[key] = texts[key] === "" ? 0 : Number(texts[key]);
  return parameters;
}

const DEFAULT_FORM: ExperimentForm = {
  name: "",
  baseModel: "mistral-small3.2:24b",
  digest: "",
  runner: "accelerate launch train.py",
  recipe: "lora",
  target: "portable",
  parameterTexts: {
    epochs: String(DEFAULT_PARAMETERS.epochs),
    context_length: String(DEFAULT_PARAMETERS.context_length),
    learning_rate: String(DEFAULT_PARAMETERS.learning_rate),
    lora_rank: String(DEFAULT_PARAMETERS.lora_rank),
    batch_size: String(DEFAULT_PARAMETERS.batch_size),
  },
};

export default function DatasetReleasesPanel({ isOpen, onClose, selectId }: DatasetReleasesPanelProps) {
  const [releases, setReleases] = useState<TrainingSnapshot[]>([]);
  const [experiments, setExperiments] = useState<TrainingExperiment[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [detail, setDetail] = useState<TrainingSnapshotDetail | null>(null);
  const [compareId, setCompareId] = useState("");
  const [compareDetail, setCompareDetail] = useState<TrainingSnapshotDetail | null>(null);
  const [label, setLabel] = useState("");
  const [notes, setNotes] = useState("");
  const [status, setStatus] = useState("draft");
  const [form, setForm] = useState<ExperimentForm>(DEFAULT_FORM);
  const [outcomeId, setOutcomeId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(
    async (prefer?: string | null) => {
      setBusy(true);
      setError(null);
      try {
        const [nextReleases, nextExperiments] = await Promise.all([listSnapshots(LIST_LIMIT), listExperiments(LIST_LIMIT)]);
        setReleases(nextReleases);
        setExperiments(nextExperiments);
        setSelectedId((current) => {
          const wanted = [prefer, current].find((id) => id && nextReleases.some((r) => r.snapshot_id === id));
          return wanted ?? nextReleases[0]?.snapshot_id ?? null;
        });
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        setBusy(false);
      }
    },
    [],
  );

  const fetchDetail = useCallback(async (id: string) => {
    try {
      const next = await getSnapshot(id);
      setDetail(next);
      setLabel(next.label ?? "");
      setNotes(next.notes ?? "");
      setStatus(next.status);
    } catch (failure) {
      setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    void (async () => {
      if (isOpen) await load(selectId);
      else {
        setDetail(null);
        setOutcomeId(null);
      }
    })();
  }, [isOpen, selectId, load]);

  useEffect(() => {
    void (async () => {
      if (isOpen && selectedId) await fetchDetail(selectedId);
    })();
  }, [isOpen, selectedId, fetchDetail]);

  useEffect(() => {
    void (async () => {
      if (!compareId) {
        setCompareDetail(null);
        return;
      }
      try {
        setCompareDetail(await getSnapshot(compareId));
      } catch (failure) {
        setError(failureText(failure));
      }
    })();
  }, [compareId]);

  const candidates = useMemo(() => (detail ? parseCandidates(detail.dataset_json) : null), [detail]);
  const comparison = useMemo(() => {
    const other = compareDetail ? parseCandidates(compareDetail.dataset_json) : null;
    if (!candidates || !other) return null;
    const mine = fingerprintKeys(candidates);
    const theirs = fingerprintKeys(other);
    return {
      added: [...theirs].filter((k) => !mine.has(k)).length,
      removed: [...mine].filter((k) => !theirs.has(k)).length,
      unchanged: [...mine].filter((k) => theirs.has(k)).length,
    };
  }, [candidates, compareDetail]);

  const passes = detail ? reportPasses(detail.report_json) : false;
  const releaseExperiments = experiments.filter((e) => e.snapshot_id === detail?.snapshot_id);

  const saveRelease = async () => {
    if (!detail) return;
    setBusy(true);
    setError(null);
    try {
      await updateSnapshot(detail.snapshot_id, { label, notes, status });
      await load(detail.snapshot_id);
      await fetchDetail(detail.snapshot_id);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const reexport = async () => {
    if (!detail || !candidates) return;
    const base = fileBaseName(detail.label ?? detail.snapshot_id);
    const withIntegrity = (c: JsonlCandidate) => ({ ...c, integrity: c.integrity ?? null });
    const split = (name: string) => candidates.filter((c) => (c as { split?: unknown }).split === name).map(withIntegrity);
    let stored: Record<string, unknown> = {};
    try {
      stored = JSON.parse(detail.report_json) as Record<string, unknown>;
    } catch {
      // An unparseable stored report is re-exported with the release member only.
    }
    const report = {
      ...stored,
      release: {
        snapshot_id: detail.snapshot_id,
        content_hash: detail.content_hash,
        status: detail.status,
        label: detail.label,
        created_at: detail.created_at,
      },
    };
    await saveFiles([
      { name: `${base}-train.jsonl`, content: pageJsonl(split("train")), type: "application/jsonl" },
      { name: `${base}-eval.jsonl`, content: pageJsonl(split("eval")), type: "application/jsonl" },
      { name: `${base}-report.json`, content: JSON.stringify(report, null, 2), type: "application/json" },
    ]);
  };

  const create = async () => {
    if (!detail || detail.status !== "approved") return;
    setBusy(true);
    setError(null);
    try {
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
      await load(detail.snapshot_id);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const prepare = async (experiment: TrainingExperiment) => {
    setBusy(true);
    setError(null);
    try {
      const pack = await preparePackage(experiment.experiment_id);
      const base = fileBaseName(experiment.name);
      await saveFiles([
        { name: `${base}-manifest.json`, content: pack.manifest_json, type: "application/json" },
        { name: `${base}-training-config.json`, content: pack.config_json, type: "application/json" },
        { name: `${base}-dataset-snapshot.json`, content: pack.dataset_json, type: "application/json" },
        { name: `${base}-dataset-report.json`, content: pack.report_json, type: "application/json" },
        { name: `${base}-train.jsonl`, content: pack.train_jsonl, type: "application/jsonl" },
        { name: `${base}-eval.jsonl`, content: pack.eval_jsonl, type: "application/jsonl" },
        { name: `${base}-launch-command.txt`, content: `${pack.launch_command}\n`, type: "text/plain" },
      ]);
      await load(detail?.snapshot_id);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const setParameter = (key: EditableParameter, text: string) =>
    setForm((old) => ({ ...old, parameterTexts: { ...old.parameterTexts, [key]: text } }));

  const outcome = experiments.find((e) => e.experiment_id === outcomeId) ?? null;

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Dataset Releases" size="2xl">
      <div className="flex flex-col gap-3">
        {error ? <StatusBanner tone="error">{error}</StatusBanner> : null}
        <div className="grid gap-4 md:grid-cols-[minmax(0,1fr)_minmax(0,2fr)]">
          <div className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <span className="text-sm font-semibold text-slate-900 dark:text-slate-100">{releases.length} releases</span>
              <button
                type="button"
                aria-label="Refresh dataset releases"
                onClick={() => void load()}
                className="rounded p-1 text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
              >
                <RefreshCw aria-hidden="true" className="h-4 w-4" />
              </button>
            </div>
            <ul className="flex flex-col gap-1" aria-label="Releases">
              {releases.map((r) => (
                <li key={r.snapshot_id}>
                  <button
                    type="button"
                    aria-current={r.snapshot_id === selectedId ? "true" : undefined}
                    onClick={() => setSelectedId(r.snapshot_id)}
                    className={`w-full rounded-md border p-2 text-left text-xs ${
                      r.snapshot_id === selectedId
                        ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40"
                        : "border-slate-200 dark:border-slate-700"
                    }`}
                  >
                    <span className="block truncate font-medium text-slate-900 dark:text-slate-100">{r.label ?? r.snapshot_id}</span>
                    <span className="block text-slate-600 dark:text-slate-300">{r.status}</span>
                    <span className="block text-slate-500 dark:text-slate-400">
                      {r.train_count} train · {r.eval_count} eval · {localDate(r.created_at)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>

          {detail && candidates ? (
            <div className="flex min-w-0 flex-col gap-3 text-sm text-slate-800 dark:text-slate-100">
              <div className="flex flex-wrap items-start justify-between gap-2">
                <div className="min-w-0">
                  <h3 className="truncate font-semibold">{detail.label ?? detail.snapshot_id}</h3>
                  <p className="break-all font-mono text-xs text-slate-500 dark:text-slate-400">sha256 {detail.content_hash}</p>
                </div>
                <Button variant="secondary" disabled={detail.status === "invalid"} onClick={() => void reexport()}>
                  Re-export
                </Button>
              </div>
              <div className="grid grid-cols-4 gap-2">
                {[
                  ["Candidates", candidates.length],
                  ["Train", detail.train_count],
                  ["Eval", detail.eval_count],
                  ["Excluded", detail.excluded_count],
                ].map(([name, value]) => (
                  <div key={name} className="rounded-md border border-slate-200 p-2 text-center dark:border-slate-700">
                    <div className="text-xs text-slate-500 dark:text-slate-400">{name}</div>
                    <div className="text-lg font-semibold">{value}</div>
                  </div>
                ))}
              </div>
              <TextField compact label="Release label" value={label} onChange={setLabel} />
              <SelectField
                compact
                label="Status"
                value={status}
                options={[
                  { value: "draft", label: "Draft" },
                  { value: "approved", label: "Approved", disabled: !passes },
                  { value: "superseded", label: "Superseded" },
                  { value: "invalid", label: "Invalid" },
                ]}
                onChange={setStatus}
              />
              {!passes ? <p className="text-xs text-amber-800 dark:text-amber-200">Approval requires a passing v1 integrity report.</p> : null}
              <TextAreaField compact label="Release notes" value={notes} rows={2} onChange={setNotes} />
              <div>
                <Button onClick={() => void saveRelease()} disabled={busy}>
                  Save release
                </Button>
              </div>

              <div className="rounded-md border border-slate-200 p-2 dark:border-slate-700">
                <h4 className="text-xs font-semibold">Compare fingerprints</h4>
                <select aria-label="Compare with release" value={compareId} onChange={(e) => setCompareId(e.target.value)} className={INPUT}>
                  <option value="">Choose another release</option>
                  {releases
                    .filter((r) => r.snapshot_id !== detail.snapshot_id)
                    .map((r) => (
                      <option key={r.snapshot_id} value={r.snapshot_id}>
                        {r.label ?? r.snapshot_id}
                      </option>
                    ))}
                </select>
                {compareId && comparison ? (
                  <p className="mt-1 text-xs">
                    +{comparison.added} added · -{comparison.removed} removed · {comparison.unchanged} unchanged
                  </p>
                ) : null}
              </div>

              <div className="flex flex-col gap-2 rounded-md border border-slate-200 p-2 dark:border-slate-700">
                <h4 className="text-xs font-semibold">Training experiments</h4>
                {detail.status !== "approved" ? (
                  <p className="text-xs text-slate-600 dark:text-slate-300">Approve this release before creating a training experiment.</p>
                ) : (
                  <div className="grid grid-cols-2 gap-2">
                    <TextField
                      compact
                      label="Experiment name"
                      value={form.name}
                      placeholder="Mistral behavior dry run"
                      onChange={(name) => setForm({ ...form, name })}
                    />
                    <TextField compact label="Base model" value={form.baseModel} onChange={(baseModel) => setForm({ ...form, baseModel })} />
                    <TextField
                      compact
                      label="Model digest"
                      value={form.digest}
                      placeholder="Recommended for reproducibility"
                      onChange={(digest) => setForm({ ...form, digest })}
                    />
                    <TextField compact label="Runner command" value={form.runner} onChange={(runner) => setForm({ ...form, runner })} />
                    <SelectField
                      compact
                      label="Recipe"
                      value={form.recipe}
                      options={[
                        { value: "lora", label: "LoRA" },
                        { value: "qlora", label: "QLoRA" },
                      ]}
                      onChange={(recipe) => setForm({ ...form, recipe })}
                    />
                    <SelectField
                      compact
                      label="Target"
                      value={form.target}
                      options={[
                        { value: "portable", label: "Portable" },
                        { value: "dgx", label: "DGX profile" },
                      ]}
                      onChange={(target) => setForm({ ...form, target })}
                    />
                    {NUMBER_FIELDS.map(({ key, label: fieldLabel, min, max, step }) => (
                      <NumberTextField
                        key={key}
                        compact
                        label={fieldLabel}
                        value={form.parameterTexts[key]}
                        min={min}
                        max={max}
                        step={step}
                        onChange={(text) => setParameter(key, text)}
                      />
                    ))}
                    <div className="flex items-end">
                      <Button onClick={() => void create()} disabled={busy || form.baseModel.trim() === "" || form.runner.trim() === ""}>
                        Create experiment
                      </Button>
                    </div>
                  </div>
                )}
                <ul className="flex flex-col gap-1" aria-label="Experiments">
                  {releaseExperiments.map((e) => (
                    <li key={e.experiment_id} className="flex flex-wrap items-center justify-between gap-2 rounded border border-slate-200 p-2 text-xs dark:border-slate-700">
                      <span>
                        <span className="block font-medium">{e.name}</span>
                        <span className="text-slate-600 dark:text-slate-300">
                          {e.base_model} · {e.recipe.toUpperCase()} · {e.status}
                        </span>
                      </span>
                      <span className="flex gap-1">
                        <Button variant="secondary" disabled={busy} onClick={() => void prepare(e)}>
                          {e.status === "packaged" ? "Re-export package" : "Prepare package"}
                        </Button>
                        <Button variant="secondary" onClick={() => setOutcomeId(outcomeId === e.experiment_id ? null : e.experiment_id)}>
                          {outcomeId === e.experiment_id ? "Close" : "Manage"}
                        </Button>
                      </span>
                    </li>
                  ))}
                </ul>
                {outcome ? <OutcomePanel experiment={outcome} onRecorded={() => load(detail.snapshot_id)} /> : null}
              </div>
            </div>
          ) : (
            <p className="text-sm text-slate-600 dark:text-slate-300">Select a valid dataset release.</p>
          )}
        </div>
      </div>
    </Modal>
  );
}

const INPUT =
  "w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";

interface OutcomeFields {
  adapter: string;
  checkpoint: string;
  trainLoss: string;
  evalLoss: string;
  notes: string;
}

/** The result metadata of an outcome, or null when every field is empty. */
export function outcomeResultJson(fields: OutcomeFields, now: string = new Date().toISOString()): string | null {
  const adapter = fields.adapter.trim();
  const checkpoint = fields.checkpoint.trim();
  const notes = fields.notes.trim();
  if (adapter === "" && checkpoint === "" && fields.trainLoss === "" && fields.evalLoss === "" && notes === "") return null;
  return JSON.stringify({
    schema_version: "quillnote.training_result.v1",
    adapter_path: adapter || null,
    checkpoint_path: checkpoint || null,
    metrics: {
      train_loss: fields.trainLoss === "" ? null : Number(fields.trainLoss),
      eval_loss: fields.evalLoss === "" ? null : Number(fields.evalLoss),
    },
    notes: notes || null,
    imported_at: now,
  });
}

function OutcomePanel({ experiment, onRecorded }: { experiment: TrainingExperiment; onRecorded: () => Promise<void> }) {
  const [status, setStatus] = useState(experiment.status);
  const [fields, setFields] = useState<OutcomeFields>({ adapter: "", checkpoint: "", trainLoss: "", evalLoss: "", notes: "" });
  const [events, setEvents] = useState<TrainingExperimentEvent[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const loadEvents = useCallback(async () => {
    try {
      setEvents(await listExperimentEvents(experiment.experiment_id));
    } catch (failure) {
      setError(failureText(failure));
    }
  }, [experiment.experiment_id]);

  useEffect(() => {
    void (async () => {
    setStatus(experiment.status);
    setError(null);
    if (experiment.result_json) {
      try {
        const stored = JSON.parse(experiment.result_json) as {
          adapter_path?: string | null;
          checkpoint_path?: string | null;
          metrics?: { train_loss?: number | null; eval_loss?: number | null };
          notes?: string | null;
        };
        setFields({
          adapter: stored.adapter_path ?? "",
          checkpoint: stored.checkpoint_path ?? "",
          trainLoss: stored.metrics?.train_loss == null ? "" : String(stored.metrics.train_loss),
          evalLoss: stored.metrics?.eval_loss == null ? "" : String(stored.metrics.eval_loss),
          notes: stored.notes ?? "",
        });
      } catch {
        setError("Stored result metadata could not be parsed.");
      }
    }
    await loadEvents();
    })();
  }, [experiment.experiment_id, experiment.status, experiment.result_json, loadEvents]);

  const record = async () => {
    setSaving(true);
    setError(null);
    try {
      const notes = fields.notes.trim();
      await updateExperiment(experiment.experiment_id, {
        status,
        result_json: outcomeResultJson(fields),
        notes: notes || `Status changed to ${status}`,
      });
      await onRecorded();
      await loadEvents();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setSaving(false);
    }
  };

  const set = (key: keyof OutcomeFields) => (text: string) => setFields((old) => ({ ...old, [key]: text }));

  return (
    <div aria-label="Experiment outcome" className="flex flex-col gap-2 rounded-md border border-blue-200 p-2 text-xs dark:border-blue-900">
      <h5 className="font-semibold">Experiment outcome · {experiment.name}</h5>
      {error ? <p className="text-red-700 dark:text-red-300">{error}</p> : null}
      <div className="grid grid-cols-2 gap-2">
        <SelectField
          compact
          label="Status"
          value={status}
          options={(STATUS_CHOICES[experiment.status] ?? [experiment.status]).map((choice) => ({ value: choice, label: choice }))}
          onChange={setStatus}
        />
        <TextField compact label="Adapter path" value={fields.adapter} placeholder="/lab/models/adapters/..." onChange={set("adapter")} />
        <TextField compact label="Checkpoint path" value={fields.checkpoint} placeholder="/lab/training/checkpoints/..." onChange={set("checkpoint")} />
        <NumberTextField compact label="Train loss" min={0} step={0.0001} value={fields.trainLoss} onChange={set("trainLoss")} />
        <NumberTextField compact label="Eval loss" min={0} step={0.0001} value={fields.evalLoss} onChange={set("evalLoss")} />
        <TextAreaField compact label="Notes" rows={2} value={fields.notes} onChange={set("notes")} />
      </div>
      <div>
        <Button onClick={() => void record()} disabled={saving}>
          {saving ? "Saving" : "Record outcome"}
        </Button>
      </div>
      <h6 className="font-semibold">Event timeline</h6>
      <ul className="flex flex-col gap-1" aria-label="Event timeline">
        {events.map((e) => (
          <li key={e.id} className="flex justify-between gap-2">
            <span>
              {e.event_type} · {e.status ?? "-"}
              {e.notes ? ` · ${e.notes}` : ""}
            </span>
            <span className="text-slate-500 dark:text-slate-400">{localDateTime(e.created_at)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
