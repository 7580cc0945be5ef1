// What the Dataset Releases modal works out from stored releases without asking the backend: whether a release
// may be approved, how two releases differ, the files a re-export or a package download writes, and the records
// an experiment form and an outcome form turn into.
import type { SavedFile } from "../../lib/saveFiles";
import { fileBaseName, pageJsonl, type JsonlCandidate } from "../datasetExport";
import { INTEGRITY_ALGORITHM_VERSION } from "../integrityReport";
import type { TrainingPackage, TrainingSnapshotDetail } from "../../lib/improveLifecycleCommands";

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

/** The candidates a release stores, or null when its dataset does not parse. */
export function parseCandidates(datasetJson: string): JsonlCandidate[] | null {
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

export interface FingerprintComparison {
  added: number;
  removed: number;
  unchanged: number;
}

/** How `other` differs from `mine` by candidate fingerprint (a candidate without one counts by its id). */
export function compareFingerprints(mine: JsonlCandidate[], other: JsonlCandidate[]): FingerprintComparison {
  const ours = fingerprintKeys(mine);
  const theirs = fingerprintKeys(other);
  return {
    added: [...theirs].filter((k) => !ours.has(k)).length,
    removed: [...ours].filter((k) => !theirs.has(k)).length,
    unchanged: [...ours].filter((k) => theirs.has(k)).length,
  };
}

export function localDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

export function localDateTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

/** The DGX export folder with one trailing "/" removed, then "/training". */
export function dgxOutputDir(exportDir: string): string {
  return `${exportDir.endsWith("/") ? exportDir.slice(0, -1) : exportDir}/training`;
}

/** A release's train and eval files again, with its stored report plus a `release` member naming it. */
export function releaseExportFiles(detail: TrainingSnapshotDetail, candidates: JsonlCandidate[]): SavedFile[] {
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
  return [
    { name: `${base}-train.jsonl`, content: pageJsonl(split("train")), type: "application/jsonl" },
    { name: `${base}-eval.jsonl`, content: pageJsonl(split("eval")), type: "application/jsonl" },
    { name: `${base}-report.json`, content: JSON.stringify(report, null, 2), type: "application/json" },
  ];
}

/** The files of a prepared training package, named after its experiment. */
export function packageFiles(experimentName: string, pack: TrainingPackage): SavedFile[] {
  const base = fileBaseName(experimentName);
  return [
    { name: `${base}-manifest.json`, content: pack.manifest_json, type: "application/json" },
    { name: `${base}-training-config.json`, content: pack.config_json, type: "application/json" },
    { name: `${base}-dataset-snapshot.json`, content: pack.dataset_json, type: "application/json" },
    { name: `${base}-dataset-report.json`, content: pack.report_json, type: "application/json" },
    { name: `${base}-train.jsonl`, content: pack.train_jsonl, type: "application/jsonl" },
    { name: `${base}-eval.jsonl`, content: pack.eval_jsonl, type: "application/jsonl" },
    { name: `${base}-launch-command.txt`, content: `${pack.launch_command}\n`, type: "text/plain" },
  ];
}

export type EditableParameter = "epochs" | "context_length" | "learning_rate" | "lora_rank" | "batch_size";

export interface ExperimentForm {
  name: string;
  baseModel: string;
  digest: string;
  runner: string;
  recipe: "lora" | "qlora";
  target: "portable" | "dgx";
  /** The editable parameters as typed; a blank box counts as 0. */
  parameterTexts: Record<EditableParameter, string>;
}

export const NUMBER_FIELDS: ReadonlyArray<{ key: EditableParameter; label: string; min: number; max?: number; step: number }> = [
  { key: "epochs", label: "Epochs", min: 1, max: 20, step: 1 },
  { key: "context_length", label: "Context", min: 512, step: 512 },
  { key: "learning_rate", label: "Learning rate", min: 0, step: 0.00001 },
  { key: "lora_rank", label: "LoRA rank", min: 1, step: 1 },
  { key: "batch_size", label: "Batch size", min: 1, step: 1 },
];

export function experimentParameters(texts: Record<EditableParameter, string>): typeof DEFAULT_PARAMETERS {
  const parameters = { ...DEFAULT_PARAMETERS };
  for (const { key } of NUMBER_FIELDS) parameters[key] = texts[key] === "" ? 0 : Number(texts[key]);
  return parameters;
}

export const DEFAULT_FORM: ExperimentForm = {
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

export interface OutcomeFields {
  adapter: string;
  checkpoint: string;
  trainLoss: string;
  evalLoss: string;
  notes: string;
}

export const EMPTY_OUTCOME: OutcomeFields = { adapter: "", checkpoint: "", trainLoss: "", evalLoss: "", notes: "" };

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

/** The outcome fields a stored result fills in; throws when the stored metadata does not parse. */
export function outcomeFieldsFromResult(resultJson: string): OutcomeFields {
  const stored = JSON.parse(resultJson) as {
    adapter_path?: string | null;
    checkpoint_path?: string | null;
    metrics?: { train_loss?: number | null; eval_loss?: number | null };
    notes?: string | null;
  };
  return {
    adapter: stored.adapter_path ?? "",
    checkpoint: stored.checkpoint_path ?? "",
    trainLoss: stored.metrics?.train_loss == null ? "" : String(stored.metrics.train_loss),
    evalLoss: stored.metrics?.eval_loss == null ? "" : String(stored.metrics.eval_loss),
    notes: stored.notes ?? "",
  };
}
