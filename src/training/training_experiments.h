#pragma once
// Training experiments: the plan of one fine-tuning run outside the program on an approved
// dataset release, its status moves and its append-only event log. `runner_command` is only
// stored and handed back as text; nothing here runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// Validates the request in the fixed order of its checks, then stores the experiment and its
// `created` event together.
Result<TrainingExperiment> create_training_experiment(
    const sql::Connection& db, const CreateTrainingExperimentRequest& request);

// Newest first by row id: 50 without a limit, else the limit within 1..200.
Result<std::vector<TrainingExperiment>> list_training_experiments(
    const sql::Connection& db, std::optional<std::int64_t> limit);

// Moves the experiment to the requested status when the transition table allows it, storing the
// status and its `status_updated` event together.
Result<TrainingExperiment> update_training_experiment(
    const sql::Connection& db, const std::string& experiment_id,
    const UpdateTrainingExperimentRequest& request);

// Whether `update_training_experiment` may move a stored status to a requested one (a request
// for the stored status itself always may). Both must be among the six statuses.
bool experiment_transition_allowed(std::string_view stored, std::string_view requested);
bool is_experiment_status(std::string_view status);

Result<TrainingExperiment> load_training_experiment(const sql::Connection& db,
                                                    const std::string& experiment_id);

// The 200 newest events of the experiment, newest first; none for an unknown id.
Result<std::vector<TrainingExperimentEvent>> list_training_experiment_events(
    const sql::Connection& db, const std::string& experiment_id);

Status insert_experiment_created_event(const sql::Connection& db, const std::string& experiment_id);

}  // namespace qm
