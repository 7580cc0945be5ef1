/*
 * Keeps planned training runs, moves them through a fixed set of statuses and logs what happened
 * to them. Creation validates the request, requires an approved dataset release and writes the
 * experiment with its first event. An update checks the requested status against the stored one
 * using a transition table, then writes the new status and an event. Both writers put their two
 * statements in one transaction and reload the experiment after the commit.
 */
#include "training/training_experiments.h"

#include <algorithm>
#include <array>

#include "base/echoed_text.h"
#include "records/record.h"
#include "storage/record_rows.h"
#include "training/dataset_releases.h"
#include "training/json_document.h"
#include "training/training_parameters.h"
#include "training/training_store.h"

namespace qm {
namespace {

constexpr std::string_view kExperimentColumns =
    "experiment_id, snapshot_id, name, base_model, base_model_digest, recipe, parameters_json, "
    "target_profile, output_dir, runner_command, status, manifest_json, result_json, created_at, "
    "updated_at";

// A status's position here is its row and column in `kAllowed`, so adding or reordering a status
// means changing both tables together.
constexpr std::array<std::string_view, 6> kStatuses = {"planned",   "packaged", "running",
                                                       "completed", "failed",   "cancelled"};

// Rows: the stored status; columns: the requested one, both in the order of kStatuses.
constexpr bool kAllowed[6][6] = {
    // planned packaged running completed failed cancelled
    {true, true, false, false, false, true},    // planned
    {false, true, true, true, true, true},      // packaged
    {false, false, true, true, true, true},     // running
    {false, false, false, true, false, false},  // completed
    {false, false, true, false, true, false},   // failed
    {false, false, false, false, false, true},  // cancelled
};

// The position in `kStatuses`, or 6, the size of the array, for an unknown status. Callers must
// check for that before using the result as an index.
std::size_t status_index(std::string_view status) {
  return static_cast<std::size_t>(std::find(kStatuses.begin(), kStatuses.end(), status) -
                                  kStatuses.begin());
}

// For optional fields where blank means not given: absent, empty and all-space text become NULL,
// and " out " is stored as "out".
sql::Param trimmed_or_null(const std::optional<std::string>& text) {
  if (!text) return sql::Param{nullptr};
  std::string value = trim_whitespace(*text);
  if (value.empty()) return sql::Param{nullptr};
  return sql::Param{std::move(value)};
}

// Unlike `trimmed_or_null`, this keeps given text exactly, so an empty string stays an empty
// string and only an absent value becomes NULL.
sql::Param experiment_text_param(const std::optional<std::string>& text) {
  if (!text) return sql::Param{nullptr};
  return sql::Param{*text};
}

}  // namespace

bool is_experiment_status(std::string_view status) {
  return status_index(status) < kStatuses.size();
}

// Looks up one cell of the table. "planned" to "running" is row 0, column 2, which is false, so a
// plan has to be packaged first. "failed" to "running" is row 4, column 2, which is true, so a
// failed run can be resumed.
bool experiment_transition_allowed(std::string_view stored, std::string_view requested) {
  const std::size_t from = status_index(stored);
  const std::size_t to = status_index(requested);
  // Keeps the index 6 of an unknown status from reading outside the 6 by 6 table.
  if (from >= kStatuses.size() || to >= kStatuses.size()) return false;
  return kAllowed[from][to];
}

Result<TrainingExperiment> create_training_experiment(
    const sql::Connection& db, const CreateTrainingExperimentRequest& request) {
  const std::string name = trim_whitespace(request.name);
  const std::string base_model = trim_whitespace(request.base_model);
  if (name.empty() || base_model.empty()) {
    return fail("Experiment name and base model are required");
  }
  // Recipe and target profile are compared as sent, without the trimming that the name and base
  // model get, so " lora" is refused.
  if (request.recipe != "lora" && request.recipe != "qlora") {
    return fail("Recipe must be lora or qlora");
  }
  if (request.target_profile != "portable" && request.target_profile != "dgx") {
    return fail("Target profile must be portable or dgx");
  }
  // The text is read twice: this pass checks the syntax, and the parse below builds the tree that
  // `validate_training_parameters` needs. The tree serves only for checking; the INSERT stores the
  // original text.
  if (auto valid = validate_json_text(request.parameters_json, "training parameters JSON");
      !valid) {
    return valid.failure();
  }
  auto parameters = parse_json_document(request.parameters_json);
  if (!parameters) return fail("Invalid training parameters JSON: " + parameters.error());
  if (auto checked = validate_training_parameters(*parameters); !checked) {
    return checked.failure();
  }
  const std::string runner_command = trim_whitespace(request.runner_command);
  if (runner_command.empty()) return fail("Runner command is required");

  // The database is first consulted here, after the request has passed its own checks. A failed
  // lookup is returned unchanged, and any status other than exactly "approved" is refused.
  auto release_status = load_snapshot_status(db, request.snapshot_id);
  if (!release_status) return release_status.failure();
  if (*release_status != "approved") {
    return fail("Training experiments require an approved dataset release");
  }
  auto experiment_id = new_training_id("experiment-");
  if (!experiment_id) return experiment_id.failure();

  // One transaction covers the experiment and its `created` event, so that the log of a committed
  // experiment starts with its creation.
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  // The INSERT names no status, so the table's definition supplies it. The `created` event writes
  // "planned" itself, so the two have to agree.
  auto inserted =
      execute(db,
              "INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, "
              "base_model_digest, recipe, parameters_json, target_profile, output_dir, "
              "runner_command) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              {*experiment_id, request.snapshot_id, name, base_model,
               trimmed_or_null(request.base_model_digest), request.recipe, request.parameters_json,
               request.target_profile, trimmed_or_null(request.output_dir), runner_command});
  if (!inserted) return inserted.failure();
  if (auto event = insert_experiment_created_event(db, *experiment_id); !event) {
    return event.failure();
  }
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  return load_training_experiment(db, *experiment_id);
}

Result<std::vector<TrainingExperiment>> list_training_experiments(
    const sql::Connection& db, std::optional<std::int64_t> limit) {
  auto st = db.prepare("SELECT " + std::string(kExperimentColumns) +
                       " FROM training_experiments ORDER BY id DESC LIMIT ?1");
  if (!st) return st.failure();
  // The limit is brought into range before it is bound, because SQLite treats a negative LIMIT as
  // no limit.
  return sql::query_rows(*st, {sql::Param{clamp_list_limit(limit, 50, 200)}},
                         map_row<TrainingExperiment>);
}

Result<TrainingExperiment> update_training_experiment(
    const sql::Connection& db, const std::string& experiment_id,
    const UpdateTrainingExperimentRequest& request) {
  // Checked before any read, so an unknown status gets its own message instead of being reported
  // as an invalid transition.
  if (!is_experiment_status(request.status)) {
    return fail("Unsupported experiment status: " + echoed(request.status));
  }
  // An absent result skips these checks. A given one must be an object, so the text `null` is
  // valid JSON but still refused.
  if (request.result_json) {
    if (auto valid = validate_json_text(*request.result_json, "experiment result JSON"); !valid) {
      return valid.failure();
    }
    auto result = parse_json_document(*request.result_json);
    if (!result) return fail("Invalid experiment result JSON: " + result.error());
    if (!result->is_object()) return fail("Experiment result JSON must be an object");
  }
  // The stored row supplies both the current status for the transition check and any result
  // imported earlier.
  auto stored = load_training_experiment(db, experiment_id);
  if (!stored) return stored.failure();
  // Asking for the current status passes, since the table's diagonal is true. Such a call still
  // updates `updated_at` and adds an event, which allows notes to be logged without a move.
  if (!experiment_transition_allowed(stored->status, request.status)) {
    return fail("Invalid experiment transition: " + stored->status + " to " +
                echoed(request.status));
  }
  // A result counts whether it comes with this request or was stored by an earlier one, for
  // example while the run was still "running".
  if (request.status == "completed" && !request.result_json && !stored->result_json) {
    return fail("Completed experiments require imported result metadata");
  }

  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  // COALESCE keeps the stored result when the request has none, so an update can replace a result
  // but not clear it.
  auto updated =
      execute(db,
              "UPDATE training_experiments SET status = ?2, "
              "result_json = COALESCE(?3, result_json), "
              "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
              "WHERE experiment_id = ?1",
              {experiment_id, request.status, experiment_text_param(request.result_json)});
  if (!updated) return updated.failure();
  // The event records what this request carried. If completion relies on a result stored earlier,
  // `data_json` is NULL here although the experiment has a result.
  auto event = execute(db,
                       "INSERT INTO training_experiment_events (experiment_id, event_type, "
                       "status, notes, data_json) VALUES (?1, 'status_updated', ?2, ?3, ?4)",
                       {experiment_id, request.status, experiment_text_param(request.notes),
                        experiment_text_param(request.result_json)});
  if (!event) return event.failure();
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  // Reloaded because `updated_at` is computed inside the UPDATE and a kept result is not in the
  // request.
  return load_training_experiment(db, experiment_id);
}

Result<TrainingExperiment> load_training_experiment(const sql::Connection& db,
                                                    const std::string& experiment_id) {
  auto st = db.prepare("SELECT " + std::string(kExperimentColumns) +
                       " FROM training_experiments WHERE experiment_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{experiment_id}}, map_row<TrainingExperiment>);
}

Result<std::vector<TrainingExperimentEvent>> list_training_experiment_events(
    const sql::Connection& db, const std::string& experiment_id) {
  // Ordered by row id rather than `created_at`, so events with equal timestamps still have a
  // definite order.
  auto st = db.prepare(
      "SELECT id, experiment_id, event_type, status, notes, data_json, created_at "
      "FROM training_experiment_events WHERE experiment_id = ?1 ORDER BY id DESC LIMIT 200");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{experiment_id}}, map_row<TrainingExperimentEvent>);
}

// Opens no transaction of its own. `create_training_experiment` calls it between its insert and
// its commit, which is what ties the event to the new row.
Status insert_experiment_created_event(const sql::Connection& db,
                                       const std::string& experiment_id) {
  return execute(db,
                 "INSERT INTO training_experiment_events (experiment_id, event_type, status, "
                 "notes) VALUES (?1, 'created', 'planned', 'Experiment created')",
                 {experiment_id});
}

}  // namespace qm
