/*
 * Reads and writes single rows of `training_dataset_state`, found by their key. Reading and saving
 * both pass the key through one check before any SQL runs. A save also validates the JSON text,
 * writes the row and reads it back through the query that plain reads use, so the caller gets what
 * the table holds, including the time the database set.
 */
#include "training/training_state.h"

#include <algorithm>
#include <array>

#include "base/echoed_text.h"
#include "records/record.h"
#include "storage/record_rows.h"
#include "training/json_document.h"
#include "training/training_store.h"

namespace qm {
namespace {

// The size is written out: raising it without adding a name would leave an empty entry, and an
// empty key would then pass the check.
constexpr std::array<std::string_view, 5> kStateKeys = {
    "eval_cases", "eval_results", "dataset_decisions", "dataset_overrides", "active_eval_suite"};

Result<std::optional<TrainingStateValue>> select_state(const sql::Connection& db,
                                                       const std::string& key) {
  auto st = db.prepare(
      "SELECT state_key, value_json, updated_at FROM training_dataset_state WHERE state_key = ?1");
  if (!st) return st.failure();
  return sql::optional_row(
      sql::query_single_row(*st, {sql::Param{key}}, map_row<TrainingStateValue>));
}

}  // namespace

Status check_training_state_key(std::string_view key) {
  if (std::find(kStateKeys.begin(), kStateKeys.end(), key) != kStateKeys.end()) return {};
  return fail("Unsupported training state key: " + echoed(key));
}

Result<std::optional<TrainingStateValue>> get_training_state(const sql::Connection& db,
                                                             const std::string& key) {
  if (auto checked = check_training_state_key(key); !checked) return checked.failure();
  return select_state(db, key);
}

Result<TrainingStateValue> save_training_state(const sql::Connection& db,
                                               const SaveTrainingStateRequest& request) {
  if (auto checked = check_training_state_key(request.state_key); !checked) {
    return checked.failure();
  }
  if (auto valid = validate_json_text(request.value_json, "training state JSON"); !valid) {
    return valid.failure();
  }
  // One upsert covers first and later saves; `excluded` is the row the insert tried to add.
  // SQLite's clock gives the time, in UTC with milliseconds.
  auto stored = execute(db,
                        "INSERT INTO training_dataset_state (state_key, value_json, updated_at) "
                        "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
                        "ON CONFLICT(state_key) DO UPDATE SET value_json = excluded.value_json, "
                        "updated_at = excluded.updated_at",
                        {request.state_key, request.value_json});
  if (!stored) return stored.failure();
  auto row = select_state(db, request.state_key);
  if (!row) return row.failure();
  // `row` is a result holding an optional: the test above catches a failed query, this one an
  // absent row.
  if (!*row) return fail("Training state was saved but could not be reloaded");
  return std::move(**row);
}

}  // namespace qm
