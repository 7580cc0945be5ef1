#pragma once
// The command functions of the training and evaluation area, named in the command table
// (commands/command_table.h). Each takes the inputs of its row, in the row's order: the open
// capsule's database path, then the page's arguments. None of them checks, trims or defaults an
// argument: that is the training store's work, whose result or error text is answered unchanged.
// The five list commands call the store's list operations directly (dataset_releases.h,
// training_experiments.h, eval_suites.h, quality_gates.h, eval_corrections.h).

#include <optional>
#include <string>
#include <vector>

#include "records/result.h"
#include "training/dataset_releases.h"      // list_training_snapshots
#include "training/eval_corrections.h"      // list_eval_corrections
#include "training/eval_suites.h"           // list_eval_suite_versions
#include "training/quality_gates.h"         // list_quality_gate_reports
#include "training/training_experiments.h"  // list_training_experiments
#include "training/training_records.h"

namespace qm {

Result<std::optional<TrainingStateValue>> get_training_state(const std::string& db_path,
                                                             const std::string& state_key);
Result<TrainingStateValue> save_training_state(const std::string& db_path,
                                               const SaveTrainingStateRequest& req);

Result<TrainingSnapshot> create_training_snapshot(const std::string& db_path,
                                                  const CreateTrainingSnapshotRequest& req);
Result<TrainingSnapshotDetail> get_training_snapshot_detail(const std::string& db_path,
                                                            const std::string& snapshot_id);
Result<TrainingSnapshot> update_training_snapshot(const std::string& db_path,
                                                  const std::string& snapshot_id,
                                                  const UpdateTrainingSnapshotRequest& req);

Result<TrainingExperiment> create_training_experiment(const std::string& db_path,
                                                      const CreateTrainingExperimentRequest& req);
Result<TrainingExperiment> update_training_experiment(const std::string& db_path,
                                                      const std::string& experiment_id,
                                                      const UpdateTrainingExperimentRequest& req);
Result<std::vector<TrainingExperimentEvent>> list_training_experiment_events(
    const std::string& db_path, const std::string& experiment_id);
Result<TrainingPackage> prepare_training_package(const std::string& db_path,
                                                 const std::string& experiment_id);

Result<EvalSuiteVersion> create_eval_suite_version(const std::string& db_path,
                                                   const CreateEvalSuiteVersionRequest& req);
Result<QualityGateReport> create_quality_gate_report(const std::string& db_path,
                                                     const CreateQualityGateReportRequest& req);
Result<EvalCorrection> create_eval_correction(const std::string& db_path,
                                              const CreateEvalCorrectionRequest& req);

}  // namespace qm
