/*
 * Forwards each page command to one store operation, passing the database path and arguments on in
 * the same order and returning the answer as it comes. No state is kept between calls and no call
 * depends on an earlier one here. A rule or default added in this layer would bypass callers that
 * reach the store directly, so such changes belong in the called functions.
 */
#include "training/training_commands.h"

#include "training/training_package.h"
#include "training/training_state.h"

namespace qm {

// The optional inside the Result keeps two cases apart: a successful call without a value, and a
// failed call.
Result<std::optional<TrainingStateValue>> get_training_state(const std::string& db_path,
                                                             const std::string& state_key) {
  return load_training_state(db_path, state_key);
}

Result<TrainingStateValue> save_training_state(const std::string& db_path,
                                               const SaveTrainingStateRequest& req) {
  return store_training_state(db_path, req);
}

Result<TrainingSnapshot> create_training_snapshot(const std::string& db_path,
                                                  const CreateTrainingSnapshotRequest& req) {
  return insert_training_snapshot(db_path, req);
}

Result<TrainingSnapshotDetail> get_training_snapshot_detail(const std::string& db_path,
                                                            const std::string& snapshot_id) {
  return load_training_snapshot_detail(db_path, snapshot_id);
}

// `snapshot_id` and the request travel separately: the id selects the snapshot and the request
// carries the changes.
Result<TrainingSnapshot> update_training_snapshot(const std::string& db_path,
                                                  const std::string& snapshot_id,
                                                  const UpdateTrainingSnapshotRequest& req) {
  return apply_training_snapshot_update(db_path, snapshot_id, req);
}

Result<TrainingExperiment> create_training_experiment(const std::string& db_path,
                                                      const CreateTrainingExperimentRequest& req) {
  return insert_training_experiment(db_path, req);
}

// Goes to the store's transition operation, so a status change is a move that can be refused and
// not a plain overwrite.
Result<TrainingExperiment> update_training_experiment(const std::string& db_path,
                                                      const std::string& experiment_id,
                                                      const UpdateTrainingExperimentRequest& req) {
  return transition_training_experiment(db_path, experiment_id, req);
}

Result<std::vector<TrainingExperimentEvent>> list_training_experiment_events(
    const std::string& db_path, const std::string& experiment_id) {
  return load_training_experiment_events(db_path, experiment_id);
}

Result<TrainingPackage> prepare_training_package(const std::string& db_path,
                                                 const std::string& experiment_id) {
  return build_training_package(db_path, experiment_id);
}

// Overloads the function of the same name in eval_suites.h, which takes a `sql::Connection`. The
// type of the first argument picks between them; the next two functions are paired with their
// headers in the same way.
Result<EvalSuiteVersion> create_eval_suite_version(const std::string& db_path,
                                                   const CreateEvalSuiteVersionRequest& req) {
  return insert_eval_suite_version(db_path, req);
}

Result<QualityGateReport> create_quality_gate_report(const std::string& db_path,
                                                     const CreateQualityGateReportRequest& req) {
  return insert_quality_gate_report(db_path, req);
}

Result<EvalCorrection> create_eval_correction(const std::string& db_path,
                                              const CreateEvalCorrectionRequest& req) {
  return upsert_eval_correction(db_path, req);
}

}  // namespace qm
