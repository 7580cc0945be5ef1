#pragma once
// The records of training and evaluation: the eight requests of the training commands and the
// rows of the training tables (saved state, dataset releases, experiments and their events,
// eval suite versions, quality-gate reports, eval corrections), with the two composite answers.
//
// Requests are read with `args::record<T>(invoke, "req")`; they test presence and JSON kind
// only: statuses, recipes, the sign of counts and the JSON texts are judged by the training
// store. Rows are mapped with `map_row<T>` (column i fills field i, so a query selects exactly
// the columns listed with each record, in that order) and written with `write_json`; `_json`
// and `_jsonl` fields carry their text as a JSON string.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.h"

namespace qm {

// ---- requests --------------------------------------------------------------------------------

// `req` of `save_training_state`.
struct SaveTrainingStateRequest {
  std::string state_key;
  std::string value_json;
  bool operator==(const SaveTrainingStateRequest&) const = default;
};
QM_RECORD(SaveTrainingStateRequest, "SaveTrainingStateRequest", QM_FIELD(state_key),
          QM_FIELD(value_json))

// `req` of `create_training_snapshot`: a dataset release to freeze.
struct CreateTrainingSnapshotRequest {
  std::string dataset_json;
  std::string report_json;
  std::int64_t train_count = 0;
  std::int64_t eval_count = 0;
  std::int64_t excluded_count = 0;
  bool operator==(const CreateTrainingSnapshotRequest&) const = default;
};
QM_RECORD(CreateTrainingSnapshotRequest, "CreateTrainingSnapshotRequest", QM_FIELD(dataset_json),
          QM_FIELD(report_json), QM_FIELD(train_count), QM_FIELD(eval_count),
          QM_FIELD(excluded_count))

// `req` of `update_training_snapshot`: a none leaves the stored value as it is.
struct UpdateTrainingSnapshotRequest {
  std::optional<std::string> status;
  std::optional<std::string> label;
  std::optional<std::string> notes;
  bool operator==(const UpdateTrainingSnapshotRequest&) const = default;
};
QM_RECORD(UpdateTrainingSnapshotRequest, "UpdateTrainingSnapshotRequest", QM_FIELD(status),
          QM_FIELD(label), QM_FIELD(notes))

// `req` of `create_training_experiment`.
struct CreateTrainingExperimentRequest {
  std::string snapshot_id;
  std::string name;
  std::string base_model;
  std::optional<std::string> base_model_digest;
  std::string recipe;
  std::string parameters_json;
  std::string target_profile;
  std::optional<std::string> output_dir;
  std::string runner_command;
  bool operator==(const CreateTrainingExperimentRequest&) const = default;
};
QM_RECORD(CreateTrainingExperimentRequest, "CreateTrainingExperimentRequest", QM_FIELD(snapshot_id),
          QM_FIELD(name), QM_FIELD(base_model), QM_FIELD(base_model_digest), QM_FIELD(recipe),
          QM_FIELD(parameters_json), QM_FIELD(target_profile), QM_FIELD(output_dir),
          QM_FIELD(runner_command))

// `req` of `update_training_experiment`, beside `experimentId`.
struct UpdateTrainingExperimentRequest {
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> notes;
  bool operator==(const UpdateTrainingExperimentRequest&) const = default;
};
QM_RECORD(UpdateTrainingExperimentRequest, "UpdateTrainingExperimentRequest", QM_FIELD(status),
          QM_FIELD(result_json), QM_FIELD(notes))

// `req` of `create_eval_suite_version`.
struct CreateEvalSuiteVersionRequest {
  std::string label;
  std::string cases_json;
  bool operator==(const CreateEvalSuiteVersionRequest&) const = default;
};
QM_RECORD(CreateEvalSuiteVersionRequest, "CreateEvalSuiteVersionRequest", QM_FIELD(label),
          QM_FIELD(cases_json))

// `req` of `create_quality_gate_report`. `decision` is required here although its column has a
// default.
struct CreateQualityGateReportRequest {
  std::string suite_version_id;
  std::optional<std::string> experiment_id;
  std::string baseline_model;
  std::string candidate_model;
  std::string report_json;
  bool passed = false;
  std::string decision;
  bool operator==(const CreateQualityGateReportRequest&) const = default;
};
QM_RECORD(CreateQualityGateReportRequest, "CreateQualityGateReportRequest",
          QM_FIELD(suite_version_id), QM_FIELD(experiment_id), QM_FIELD(baseline_model),
          QM_FIELD(candidate_model), QM_FIELD(report_json), QM_FIELD(passed), QM_FIELD(decision))

// `req` of `create_eval_correction`.
struct CreateEvalCorrectionRequest {
  std::string eval_result_id;
  std::string case_id;
  std::int64_t run_id = 0;
  std::string prompt;
  std::string failed_response;
  std::optional<std::string> notes;
  bool operator==(const CreateEvalCorrectionRequest&) const = default;
};
QM_RECORD(CreateEvalCorrectionRequest, "CreateEvalCorrectionRequest", QM_FIELD(eval_result_id),
          QM_FIELD(case_id), QM_FIELD(run_id), QM_FIELD(prompt), QM_FIELD(failed_response),
          QM_FIELD(notes))

// ---- rows and answers ------------------------------------------------------------------------

// One `training_dataset_state` row: state_key, value_json (as stored), updated_at.
struct TrainingStateValue {
  std::string state_key;
  std::string value_json;
  std::string updated_at;
  bool operator==(const TrainingStateValue&) const = default;
};
QM_RECORD(TrainingStateValue, "TrainingStateValue", QM_FIELD(state_key), QM_FIELD(value_json),
          QM_FIELD(updated_at))

// A dataset release without its dataset text. Columns snapshot_id, content_hash, report_json,
// train_count, eval_count, excluded_count, status, label, notes, created_at, updated_at.
struct TrainingSnapshot {
  std::string snapshot_id;
  std::string content_hash;
  std::string report_json;
  std::int64_t train_count = 0;
  std::int64_t eval_count = 0;
  std::int64_t excluded_count = 0;
  std::string status;
  std::optional<std::string> label;
  std::optional<std::string> notes;
  std::string created_at;
  std::optional<std::string> updated_at;  // null until the release is first updated
  bool operator==(const TrainingSnapshot&) const = default;
};
QM_RECORD(TrainingSnapshot, "TrainingSnapshot", QM_FIELD(snapshot_id), QM_FIELD(content_hash),
          QM_FIELD(report_json), QM_FIELD(train_count), QM_FIELD(eval_count),
          QM_FIELD(excluded_count), QM_FIELD(status), QM_FIELD(label), QM_FIELD(notes),
          QM_FIELD(created_at), QM_FIELD(updated_at))

// The release with its dataset text: one flat object, the TrainingSnapshot keys then
// `dataset_json`. Build it with `snapshot_detail`.
struct TrainingSnapshotDetail {
  std::string snapshot_id;
  std::string content_hash;
  std::string report_json;
  std::int64_t train_count = 0;
  std::int64_t eval_count = 0;
  std::int64_t excluded_count = 0;
  std::string status;
  std::optional<std::string> label;
  std::optional<std::string> notes;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::string dataset_json;
  bool operator==(const TrainingSnapshotDetail&) const = default;
};
QM_RECORD(TrainingSnapshotDetail, "TrainingSnapshotDetail", QM_FIELD(snapshot_id),
          QM_FIELD(content_hash), QM_FIELD(report_json), QM_FIELD(train_count),
          QM_FIELD(eval_count), QM_FIELD(excluded_count), QM_FIELD(status), QM_FIELD(label),
          QM_FIELD(notes), QM_FIELD(created_at), QM_FIELD(updated_at), QM_FIELD(dataset_json))

TrainingSnapshotDetail snapshot_detail(TrainingSnapshot snapshot, std::string dataset_json);

// One `training_experiments` row without its integer id. Columns experiment_id, snapshot_id,
// name, base_model, base_model_digest, recipe, parameters_json, target_profile, output_dir,
// runner_command, status, manifest_json, result_json, created_at, updated_at.
struct TrainingExperiment {
  std::string experiment_id;
  std::string snapshot_id;
  std::string name;
  std::string base_model;
  std::optional<std::string> base_model_digest;
  std::string recipe;
  std::string parameters_json;
  std::string target_profile;
  std::optional<std::string> output_dir;
  std::string runner_command;
  std::string status;
  std::optional<std::string> manifest_json;
  std::optional<std::string> result_json;
  std::string created_at;
  std::string updated_at;
  bool operator==(const TrainingExperiment&) const = default;
};
QM_RECORD(TrainingExperiment, "TrainingExperiment", QM_FIELD(experiment_id), QM_FIELD(snapshot_id),
          QM_FIELD(name), QM_FIELD(base_model), QM_FIELD(base_model_digest), QM_FIELD(recipe),
          QM_FIELD(parameters_json), QM_FIELD(target_profile), QM_FIELD(output_dir),
          QM_FIELD(runner_command), QM_FIELD(status), QM_FIELD(manifest_json),
          QM_FIELD(result_json), QM_FIELD(created_at), QM_FIELD(updated_at))

// One `training_experiment_events` row: id, experiment_id, event_type, status, notes,
// data_json, created_at.
struct TrainingExperimentEvent {
  std::int64_t id = 0;
  std::string experiment_id;
  std::string event_type;
  std::optional<std::string> status;
  std::optional<std::string> notes;
  std::optional<std::string> data_json;
  std::string created_at;
  bool operator==(const TrainingExperimentEvent&) const = default;
};
QM_RECORD(TrainingExperimentEvent, "TrainingExperimentEvent", QM_FIELD(id), QM_FIELD(experiment_id),
          QM_FIELD(event_type), QM_FIELD(status), QM_FIELD(notes), QM_FIELD(data_json),
          QM_FIELD(created_at))

// The answer of `prepare_training_package`: the experiment as read back, nested as an object,
// then the package's texts.
struct TrainingPackage {
  TrainingExperiment experiment;
  std::string manifest_json;
  std::string config_json;
  std::string dataset_json;
  std::string report_json;
  std::string train_jsonl;
  std::string eval_jsonl;
  std::string launch_command;
  bool operator==(const TrainingPackage&) const = default;
};
QM_RECORD(TrainingPackage, "TrainingPackage", QM_FIELD(experiment), QM_FIELD(manifest_json),
          QM_FIELD(config_json), QM_FIELD(dataset_json), QM_FIELD(report_json),
          QM_FIELD(train_jsonl), QM_FIELD(eval_jsonl), QM_FIELD(launch_command))

// One `eval_suite_versions` row: suite_version_id, label, version, content_hash, cases_json,
// created_at.
struct EvalSuiteVersion {
  std::string suite_version_id;
  std::string label;
  std::int64_t version = 0;
  std::string content_hash;
  std::string cases_json;
  std::string created_at;
  bool operator==(const EvalSuiteVersion&) const = default;
};
QM_RECORD(EvalSuiteVersion, "EvalSuiteVersion", QM_FIELD(suite_version_id), QM_FIELD(label),
          QM_FIELD(version), QM_FIELD(content_hash), QM_FIELD(cases_json), QM_FIELD(created_at))

// One `quality_gate_reports` row: report_id, suite_version_id, experiment_id, baseline_model,
// candidate_model, report_json, passed (an integer, true when not 0), decision, created_at.
struct QualityGateReport {
  std::string report_id;
  std::string suite_version_id;
  std::optional<std::string> experiment_id;
  std::string baseline_model;
  std::string candidate_model;
  std::string report_json;
  bool passed = false;
  std::string decision;
  std::string created_at;
  bool operator==(const QualityGateReport&) const = default;
};
QM_RECORD(QualityGateReport, "QualityGateReport", QM_FIELD(report_id), QM_FIELD(suite_version_id),
          QM_FIELD(experiment_id), QM_FIELD(baseline_model), QM_FIELD(candidate_model),
          QM_FIELD(report_json), QM_FIELD(passed), QM_FIELD(decision), QM_FIELD(created_at))

// One `eval_correction_candidates` row: id, eval_result_id, case_id, run_id, prompt,
// failed_response, suggested_response, notes, status, created_at, updated_at.
struct EvalCorrection {
  std::int64_t id = 0;
  std::string eval_result_id;
  std::string case_id;
  std::int64_t run_id = 0;
  std::string prompt;
  std::string failed_response;
  std::optional<std::string> suggested_response;
  std::optional<std::string> notes;
  std::string status;
  std::string created_at;
  std::string updated_at;
  bool operator==(const EvalCorrection&) const = default;
};
QM_RECORD(EvalCorrection, "EvalCorrection", QM_FIELD(id), QM_FIELD(eval_result_id),
          QM_FIELD(case_id), QM_FIELD(run_id), QM_FIELD(prompt), QM_FIELD(failed_response),
          QM_FIELD(suggested_response), QM_FIELD(notes), QM_FIELD(status), QM_FIELD(created_at),
          QM_FIELD(updated_at))

}  // namespace qm
