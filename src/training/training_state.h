#pragma once
// The training state: the Improve pages' working documents, one JSON text under each of five
// fixed keys, stored exactly as the page sent it.
//
//   check_training_state_key("eval_cases")       -> ok
//   get_training_state(db, "eval_cases")         -> none until the first save
//   save_training_state(db, {key, value_json})   -> the row as stored

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// "Unsupported training state key: {key}" unless the key is one of the five, byte for byte.
Status check_training_state_key(std::string_view key);

Result<std::optional<TrainingStateValue>> get_training_state(const sql::Connection& db,
                                                             const std::string& key);

// Both checks run before the database is touched; every save sets `updated_at`.
Result<TrainingStateValue> save_training_state(const sql::Connection& db,
                                               const SaveTrainingStateRequest& request);

}  // namespace qm
