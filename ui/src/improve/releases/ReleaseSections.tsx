// The parts of the Dataset Releases modal: the release list, the selected release with its editable fields,
// the fingerprint comparison, the experiments planned on it and one experiment's outcome.
import { RefreshCw } from "lucide-react";
import Button from "../../components/Button";
import { NumberTextField, SelectField, TextAreaField, TextField } from "../../components/fields";
import type { TrainingExperiment, TrainingSnapshot, TrainingSnapshotDetail } from "../../lib/improveLifecycleCommands";
import type { JsonlCandidate } from "../datasetExport";
import { localDate, localDateTime, NUMBER_FIELDS, STATUS_CHOICES, type FingerprintComparison } from "./releaseFacts";
import type { useExperimentForm } from "./useReleaseActions";
import { useExperimentOutcome } from "./useExperimentOutcome";

const INPUT =
  "w-full rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";

export function ReleaseList({
  releases,
  selectedId,
  onSelect,
  onRefresh,
}: {
  releases: TrainingSnapshot[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onRefresh: () => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <span className="text-sm font-semibold text-slate-900 dark:text-slate-100">{releases.length} releases</span>
        <button
          type="button"
          aria-label="Refresh dataset releases"
          onClick={onRefresh}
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
              onClick={() => onSelect(r.snapshot_id)}
              className={`w-full rounded-md border p-2 text-left text-xs ${
                r.snapshot_id === selectedId
                  ? "border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-950/40"
                  : "border-slate-200 dark:border-slate-700"
              }`}
            >
              <span className="block truncate font-medium text-slate-900 dark:text-slate-100">{r.label ?? r.snapshot_id}</span>
              <span className="block text-slate-600 dark:text-slate-300">{r.status}</span>
              <span className="block text-slate-600 dark:text-slate-400">
                {r.train_count} train · {r.eval_count} eval · {localDate(r.created_at)}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

interface ReleaseEdits {
  label: string;
  setLabel: (text: string) => void;
  notes: string;
  setNotes: (text: string) => void;
  status: string;
  setStatus: (status: string) => void;
}

export function ReleaseSummary({
  detail,
  candidates,
  passes,
  edits,
  busy,
  onReexport,
  onSave,
}: {
  detail: TrainingSnapshotDetail;
  candidates: JsonlCandidate[];
  passes: boolean;
  edits: ReleaseEdits;
  busy: boolean;
  onReexport: () => void;
  onSave: () => void;
}) {
  return (
    <>
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="truncate font-semibold">{detail.label ?? detail.snapshot_id}</h3>
          <p className="break-all font-mono text-xs text-slate-500 dark:text-slate-400">sha256 {detail.content_hash}</p>
        </div>
        <Button variant="secondary" disabled={detail.status === "invalid"} onClick={onReexport}>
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
      <TextField compact label="Release label" value={edits.label} onChange={edits.setLabel} />
      <SelectField
        compact
        label="Status"
        value={edits.status}
        options={[
          { value: "draft", label: "Draft" },
          { value: "approved", label: "Approved", disabled: !passes },
          { value: "superseded", label: "Superseded" },
          { value: "invalid", label: "Invalid" },
        ]}
        onChange={edits.setStatus}
      />
      {!passes ? <p className="text-xs text-amber-800 dark:text-amber-200">Approval requires a passing v1 integrity report.</p> : null}
      <TextAreaField compact label="Release notes" value={edits.notes} rows={2} onChange={edits.setNotes} />
      <div>
        <Button onClick={onSave} disabled={busy}>
          Save release
        </Button>
      </div>
    </>
  );
}

export function CompareFingerprints({
  releases,
  shownId,
  compareId,
  onCompareId,
  comparison,
}: {
  releases: TrainingSnapshot[];
  shownId: string;
  compareId: string;
  onCompareId: (id: string) => void;
  comparison: FingerprintComparison | null;
}) {
  return (
    <div className="rounded-md border border-slate-200 p-2 dark:border-slate-700">
      <h4 className="text-xs font-semibold">Compare fingerprints</h4>
      <select aria-label="Compare with release" value={compareId} onChange={(e) => onCompareId(e.target.value)} className={INPUT}>
        <option value="">Choose another release</option>
        {releases
          .filter((r) => r.snapshot_id !== shownId)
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
  );
}

export function ExperimentFormFields({
  experimentForm,
  busy,
}: {
  experimentForm: ReturnType<typeof useExperimentForm>;
  busy: boolean;
}) {
  const { form, setField, setParameter, blank, create } = experimentForm;
  return (
    <div className="grid grid-cols-2 gap-2">
      <TextField
        compact
        label="Experiment name"
        value={form.name}
        placeholder="Mistral behavior dry run"
        onChange={(name) => setField("name", name)}
      />
      <TextField compact label="Base model" value={form.baseModel} onChange={(baseModel) => setField("baseModel", baseModel)} />
      <TextField
        compact
        label="Model digest"
        value={form.digest}
        placeholder="Recommended for reproducibility"
        onChange={(digest) => setField("digest", digest)}
      />
      <TextField compact label="Runner command" value={form.runner} onChange={(runner) => setField("runner", runner)} />
      <SelectField
        compact
        label="Recipe"
        value={form.recipe}
        options={[
          { value: "lora", label: "LoRA" },
          { value: "qlora", label: "QLoRA" },
        ]}
        onChange={(recipe) => setField("recipe", recipe)}
      />
      <SelectField
        compact
        label="Target"
        value={form.target}
        options={[
          { value: "portable", label: "Portable" },
          { value: "dgx", label: "DGX profile" },
        ]}
        onChange={(target) => setField("target", target)}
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
        <Button onClick={() => void create()} disabled={busy || blank}>
          Create experiment
        </Button>
      </div>
    </div>
  );
}

export function ExperimentList({
  experiments,
  busy,
  outcomeId,
  onPrepare,
  onManage,
}: {
  experiments: TrainingExperiment[];
  busy: boolean;
  outcomeId: string | null;
  onPrepare: (experiment: TrainingExperiment) => void;
  onManage: (id: string | null) => void;
}) {
  return (
    <ul className="flex flex-col gap-1" aria-label="Experiments">
      {experiments.map((e) => (
        <li key={e.experiment_id} className="flex flex-wrap items-center justify-between gap-2 rounded border border-slate-200 p-2 text-xs dark:border-slate-700">
          <span>
            <span className="block font-medium">{e.name}</span>
            <span className="text-slate-600 dark:text-slate-300">
              {e.base_model} · {e.recipe.toUpperCase()} · {e.status}
            </span>
          </span>
          <span className="flex gap-1">
            <Button variant="secondary" disabled={busy} onClick={() => onPrepare(e)}>
              {e.status === "packaged" ? "Re-export package" : "Prepare package"}
            </Button>
            <Button variant="secondary" onClick={() => onManage(outcomeId === e.experiment_id ? null : e.experiment_id)}>
              {outcomeId === e.experiment_id ? "Close" : "Manage"}
            </Button>
          </span>
        </li>
      ))}
    </ul>
  );
}

export function OutcomePanel({ experiment, onRecorded }: { experiment: TrainingExperiment; onRecorded: () => Promise<void> }) {
  const { status, setStatus, fields, setField, events, saving, error, record } = useExperimentOutcome(experiment, onRecorded);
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
        <TextField compact label="Adapter path" value={fields.adapter} placeholder="/lab/models/adapters/..." onChange={setField("adapter")} />
        <TextField compact label="Checkpoint path" value={fields.checkpoint} placeholder="/lab/training/checkpoints/..." onChange={setField("checkpoint")} />
        <NumberTextField compact label="Train loss" min={0} step={0.0001} value={fields.trainLoss} onChange={setField("trainLoss")} />
        <NumberTextField compact label="Eval loss" min={0} step={0.0001} value={fields.evalLoss} onChange={setField("evalLoss")} />
        <TextAreaField compact label="Notes" rows={2} value={fields.notes} onChange={setField("notes")} />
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
