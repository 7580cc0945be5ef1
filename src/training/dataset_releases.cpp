/*
 * Stores dataset releases as rows of training_dataset_snapshots and reads them back through one
 * column list and one record mapping. Creating and updating both end by loading the row again, so
 * the caller receives what the table holds, including values the database filled in. The full
 * dataset text stays out of these reads and is fetched only for the detail view. A change to
 * approved first passes through the report stored with the row, which report_allows_approval
 * judges.
 */
#include "training/dataset_releases.h"

#include <array>

#include "base/echoed_text.h"
#include "platform/hashing.h"
#include "records/record.h"
#include "storage/record_rows.h"
#include "training/json_document.h"
#include "training/training_store.h"

namespace qm {
namespace {

// Shared by the list and the single-row load, so map_row receives the same columns from both.
// dataset_json is left out on purpose: a list of 100 releases would otherwise carry 100 whole
// datasets.
constexpr std::string_view kSnapshotColumns =
    "snapshot_id, content_hash, report_json, train_count, eval_count, excluded_count, status, "
    "label, notes, created_at, updated_at";

constexpr std::array<std::string_view, 4> kReleaseStatuses = {"draft", "approved", "invalid",
                                                              "superseded"};

// The match is exact and case-sensitive, so "Approved" is refused.
bool is_release_status(std::string_view status) {
  for (auto known : kReleaseStatuses) {
    if (known == status) return true;
  }
  return false;
}

// NULL tells the UPDATE below to keep the column. An empty string stays a non-null text, which is
// how a caller clears a label or notes.
sql::Param release_text_param(const std::optional<std::string>& text) {
  if (!text) return sql::Param{nullptr};
  return sql::Param{*text};
}

// Judges the report held in the row, never one supplied with the request. An unknown id fails here
// with the missing-row error of query_single_row, before the update's own "not found" text can be
// reached.
Status check_approval(const sql::Connection& db, const std::string& snapshot_id) {
  auto st = db.prepare("SELECT report_json FROM training_dataset_snapshots WHERE snapshot_id = ?1");
  if (!st) return st.failure();
  auto stored = sql::query_single_row(*st, {sql::Param{snapshot_id}},
                                      [](sqlite3_stmt* s) { return sql::column_text(s, 0); });
  if (!stored) return stored.failure();
  auto report = parse_json_document(*stored);
  if (!report) return fail("Stored dataset report is invalid: " + report.error());
  if (!report_allows_approval(*report)) {
    return fail(
        "Only snapshots with a passing quillnote.dataset_integrity.v1 report can be "
        "approved");
  }
  return {};
}

}  // namespace

bool report_allows_approval(const nlohmann::json& report) {
  if (!report.is_object()) return false;
  const auto integrity = report.find("integrity");
  if (integrity == report.end() || !integrity->is_object()) return false;
  const auto version = integrity->find("algorithm_version");
  // The type test must come before get_ref, which throws when the value is not a string.
  if (version == integrity->end() || !version->is_string() ||
      version->get_ref<const std::string&>() != kIntegrityAlgorithmVersion) {
    return false;
  }
  const auto blocking = integrity->find("blocking_count");
  if (blocking == integrity->end()) return false;
  // The JSON parser keeps a non-negative integer as unsigned and a negative one as signed, while a
  // document built in code may hold a signed 0; hence both branches. A parsed 0 passes in the
  // first, and -1 fails in the second.
  if (blocking->is_number_unsigned()) return blocking->get<std::uint64_t>() == 0;
  if (blocking->is_number_integer()) return blocking->get<std::int64_t>() == 0;
  return false;
}

Result<TrainingSnapshot> create_training_snapshot(const sql::Connection& db,
                                                  const CreateTrainingSnapshotRequest& request) {
  // Both texts need only be valid JSON at this point. A report with blocking findings is still
  // stored; it matters only when approval is asked for.
  if (auto valid = validate_json_text(request.dataset_json, "dataset snapshot JSON"); !valid) {
    return valid.failure();
  }
  if (auto valid = validate_json_text(request.report_json, "dataset report JSON"); !valid) {
    return valid.failure();
  }
  if (request.train_count < 0 || request.eval_count < 0 || request.excluded_count < 0) {
    return fail("Snapshot counts cannot be negative");
  }
  // Hashes the text exactly as given, so a change of spacing or key order alone gives a different
  // hash: {"a":1} and {"a": 1} do not match.
  const std::string content_hash = sha256_hex(request.dataset_json);
  auto snapshot_id = new_training_id("dataset-");
  if (!snapshot_id) return snapshot_id.failure();
  // Status, label, notes and the timestamps are not named here, so the table's definition decides
  // their first values and the load below reports them.
  auto inserted = execute(db,
                          "INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, "
                          "dataset_json, report_json, train_count, eval_count, excluded_count) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          {*snapshot_id, content_hash, request.dataset_json, request.report_json,
                           request.train_count, request.eval_count, request.excluded_count});
  if (!inserted) return inserted.failure();
  return load_training_snapshot(db, *snapshot_id);
}

Result<std::vector<TrainingSnapshot>> list_training_snapshots(const sql::Connection& db,
                                                              std::optional<std::int64_t> limit) {
  auto st = db.prepare("SELECT " + std::string(kSnapshotColumns) +
                       " FROM training_dataset_snapshots ORDER BY id DESC LIMIT ?1");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{clamp_list_limit(limit, 20, 100)}},
                         map_row<TrainingSnapshot>);
}

Result<TrainingSnapshot> load_training_snapshot(const sql::Connection& db,
                                                const std::string& snapshot_id) {
  auto st = db.prepare("SELECT " + std::string(kSnapshotColumns) +
                       " FROM training_dataset_snapshots WHERE snapshot_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{snapshot_id}}, map_row<TrainingSnapshot>);
}

Result<TrainingSnapshotDetail> get_training_snapshot_detail(const sql::Connection& db,
                                                            const std::string& snapshot_id) {
  auto snapshot = load_training_snapshot(db, snapshot_id);
  if (!snapshot) return snapshot.failure();
  auto st =
      db.prepare("SELECT dataset_json FROM training_dataset_snapshots WHERE snapshot_id = ?1");
  if (!st) return st.failure();
  auto dataset = sql::query_single_row(*st, {sql::Param{snapshot_id}},
                                       [](sqlite3_stmt* s) { return sql::column_text(s, 0); });
  if (!dataset) return dataset.failure();
  return snapshot_detail(std::move(*snapshot), std::move(*dataset));
}

Result<TrainingSnapshot> update_training_snapshot(const sql::Connection& db,
                                                  const std::string& snapshot_id,
                                                  const UpdateTrainingSnapshotRequest& request) {
  // Refused before any SQL runs, so an unknown status also leaves the label and notes of the same
  // request unapplied.
  if (request.status && !is_release_status(*request.status)) {
    return fail("Unsupported dataset release status: " + echoed(*request.status));
  }
  // Only entering approved has a condition here; the other known statuses may follow any stored
  // one.
  if (request.status && *request.status == "approved") {
    if (auto approved = check_approval(db, snapshot_id); !approved) return approved.failure();
  }
  // An absent field binds NULL and keeps its column. A given label or note is trimmed of spaces,
  // and one left empty becomes NULL: "  v2 " is stored as "v2", "   " clears the column.
  // updated_at moves even when no field is given.
  auto updated = execute(db,
                         "UPDATE training_dataset_snapshots SET status = COALESCE(?2, status), "
                         "label = CASE WHEN ?3 IS NULL THEN label ELSE NULLIF(TRIM(?3), '') END, "
                         "notes = CASE WHEN ?4 IS NULL THEN notes ELSE NULLIF(TRIM(?4), '') END, "
                         "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                         "WHERE snapshot_id = ?1",
                         {snapshot_id, release_text_param(request.status),
                          release_text_param(request.label), release_text_param(request.notes)});
  if (!updated) return updated.failure();
  // SQLite counts rows the UPDATE matched even if their values stayed the same, so 0 means that no
  // row has this id. The count must be read before another write on the connection replaces it.
  if (db.changes() == 0) return fail("Dataset release not found: " + echoed(snapshot_id));
  return load_training_snapshot(db, snapshot_id);
}

Result<std::string> load_snapshot_status(const sql::Connection& db,
                                         const std::string& snapshot_id) {
  auto st = db.prepare("SELECT status FROM training_dataset_snapshots WHERE snapshot_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{snapshot_id}},
                               [](sqlite3_stmt* s) { return sql::column_text(s, 0); });
}

}  // namespace qm
