// The training and evaluation commands, one function each: the Improve pages reach them only through here.
// Every successful write raises "quillnote:improve-lifecycle-changed", on which each mounted lifecycle strip
// reloads its summary. Rejections are the backend's error texts, passed on unchanged; a failed write raises
// nothing.
import { invokeCommand, type CommandArgs, type CommandName } from "./invokeCommand";

// Generated from the backend's records.
import type {
  CreateEvalCorrectionRequest,
  CreateEvalSuiteVersionRequest,
  CreateQualityGateReportRequest,
  CreateTrainingExperimentRequest,
  CreateTrainingSnapshotRequest,
  EvalCorrection,
  EvalSuiteVersion,
  QualityGateReport,
  SaveTrainingStateRequest,
  TrainingExperiment,
  TrainingExperimentEvent,
  TrainingPackage,
  TrainingSnapshot,
  TrainingSnapshotDetail,
  TrainingStateValue,
  UpdateTrainingExperimentRequest,
  UpdateTrainingSnapshotRequest,
} from "../types/backendRecords";
export type {
  CreateEvalCorrectionRequest,
  CreateEvalSuiteVersionRequest,
  CreateQualityGateReportRequest,
  CreateTrainingExperimentRequest,
  CreateTrainingSnapshotRequest,
  EvalCorrection,
  EvalSuiteVersion,
  QualityGateReport,
  SaveTrainingStateRequest,
  TrainingExperiment,
  TrainingExperimentEvent,
  TrainingPackage,
  TrainingSnapshot,
  TrainingSnapshotDetail,
  TrainingStateValue,
  UpdateTrainingExperimentRequest,
  UpdateTrainingSnapshotRequest,
} from "../types/backendRecords";

export const IMPROVE_LIFECYCLE_CHANGED_EVENT = "quillnote:improve-lifecycle-changed";

export const DEFAULT_SNAPSHOT_LIST_LIMIT = 20;
export const DEFAULT_EXPERIMENT_LIST_LIMIT = 50;
export const DEFAULT_EVAL_SUITE_LIST_LIMIT = 50;
export const DEFAULT_QUALITY_GATE_LIST_LIMIT = 100;

/** Raises the change event on the page's window; outside a browser window there is nobody to tell. */
export function notifyImproveLifecycleChanged(): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new Event(IMPROVE_LIFECYCLE_CHANGED_EVENT));
}

async function write<T>(name: CommandName, args: CommandArgs): Promise<T> {
  const result = await invokeCommand<T>(name, args);
  notifyImproveLifecycleChanged();
  return result;
}

/** The stored value of a state key, parsed; null when nothing is stored (a stored "null" reads the same). */
export async function getState<T = unknown>(stateKey: string): Promise<T | null> {
  const record = await invokeCommand<TrainingStateValue | null>("get_training_state", { stateKey });
  if (record == null) return null;
  return JSON.parse(record.value_json) as T | null;
}

/** Stores a value under a state key as its compact JSON text. */
export function saveState(stateKey: string, value: unknown): Promise<TrainingStateValue> {
  const req: SaveTrainingStateRequest = { state_key: stateKey, value_json: JSON.stringify(value) ?? "null" };
  return write<TrainingStateValue>("save_training_state", { req });
}

export function createSnapshot(req: CreateTrainingSnapshotRequest): Promise<TrainingSnapshot> {
  return write<TrainingSnapshot>("create_training_snapshot", { req });
}

export function listSnapshots(limit: number = DEFAULT_SNAPSHOT_LIST_LIMIT): Promise<TrainingSnapshot[]> {
  return invokeCommand<TrainingSnapshot[]>("list_training_snapshots", { limit });
}

export function getSnapshot(snapshotId: string): Promise<TrainingSnapshotDetail> {
  return invokeCommand<TrainingSnapshotDetail>("get_training_snapshot_detail", { snapshotId });
}

export function updateSnapshot(snapshotId: string, req: UpdateTrainingSnapshotRequest): Promise<TrainingSnapshot> {
  return write<TrainingSnapshot>("update_training_snapshot", { snapshotId, req });
}

export function createExperiment(req: CreateTrainingExperimentRequest): Promise<TrainingExperiment> {
  return write<TrainingExperiment>("create_training_experiment", { req });
}

export function listExperiments(limit: number = DEFAULT_EXPERIMENT_LIST_LIMIT): Promise<TrainingExperiment[]> {
  return invokeCommand<TrainingExperiment[]>("list_training_experiments", { limit });
}

export function preparePackage(experimentId: string): Promise<TrainingPackage> {
  return write<TrainingPackage>("prepare_training_package", { experimentId });
}

export function createEvalSuite(req: CreateEvalSuiteVersionRequest): Promise<EvalSuiteVersion> {
  return write<EvalSuiteVersion>("create_eval_suite_version", { req });
}

export function listEvalSuites(limit: number = DEFAULT_EVAL_SUITE_LIST_LIMIT): Promise<EvalSuiteVersion[]> {
  return invokeCommand<EvalSuiteVersion[]>("list_eval_suite_versions", { limit });
}

export function updateExperiment(experimentId: string, req: UpdateTrainingExperimentRequest): Promise<TrainingExperiment> {
  return write<TrainingExperiment>("update_training_experiment", { experimentId, req });
}

export function listExperimentEvents(experimentId: string): Promise<TrainingExperimentEvent[]> {
  return invokeCommand<TrainingExperimentEvent[]>("list_training_experiment_events", { experimentId });
}

export function createQualityGate(req: CreateQualityGateReportRequest): Promise<QualityGateReport> {
  return write<QualityGateReport>("create_quality_gate_report", { req });
}

export function listQualityGates(limit: number = DEFAULT_QUALITY_GATE_LIST_LIMIT): Promise<QualityGateReport[]> {
  return invokeCommand<QualityGateReport[]>("list_quality_gate_reports", { limit });
}

export function createEvalCorrection(req: CreateEvalCorrectionRequest): Promise<EvalCorrection> {
  return write<EvalCorrection>("create_eval_correction", { req });
}

export function listEvalCorrections(): Promise<EvalCorrection[]> {
  return invokeCommand<EvalCorrection[]>("list_eval_corrections");
}
