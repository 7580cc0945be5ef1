/*
 * Stores numbered versions of evaluation suites and reads them back. Creating one trims the label,
 * checks that the cases are a non-empty JSON array, hashes the text, takes the next version number
 * for that label and inserts the row. It then returns the row through the same load function that
 * callers use for a single id.
 */
#include "training/eval_suites.h"

#include "platform/hashing.h"
#include "records/record.h"
#include "storage/record_rows.h"
#include "training/json_document.h"
#include "training/training_store.h"

namespace qm {
namespace {

// Shared by the list and load queries so that both hand `map_row` the same columns.
constexpr std::string_view kSuiteColumns =
    "suite_version_id, label, version, content_hash, cases_json, created_at";

}  // namespace

Result<EvalSuiteVersion> create_eval_suite_version(const sql::Connection& db,
                                                   const CreateEvalSuiteVersionRequest& request) {
  // The trimmed label is both counted and stored, so " A " continues the numbering of "A".
  const std::string label = trim_whitespace(request.label);
  if (label.empty()) return fail("Eval suite label is required");
  auto cases = parse_json_document(request.cases_json);
  if (!cases) return fail("Invalid eval cases JSON: " + cases.error());
  // Only the outer shape is checked: `{}` and `[]` are refused, while `[null]` passes.
  if (!cases->is_array() || cases->empty()) {
    return fail("An eval suite must contain at least one case");
  }
  // The hash covers the raw text, not the parsed tree, so `[1]` and `[ 1 ]` give different hashes.
  const std::string content_hash = sha256_hex(request.cases_json);

  // MAX over no rows is NULL, which COALESCE turns into 0, so a new label starts at 1; a label
  // with versions 1 and 2 gets 3.
  auto next =
      db.prepare("SELECT COALESCE(MAX(version), 0) + 1 FROM eval_suite_versions WHERE label = ?1");
  if (!next) return next.failure();
  auto version = sql::query_single_row(*next, {sql::Param{label}},
                                       [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
  if (!version) return version.failure();
  auto suite_version_id = new_training_id("eval-suite-");
  if (!suite_version_id) return suite_version_id.failure();
  auto inserted = execute(db,
                          "INSERT INTO eval_suite_versions (suite_version_id, label, version, "
                          "content_hash, cases_json) VALUES (?1, ?2, ?3, ?4, ?5)",
                          {*suite_version_id, label, *version, content_hash, request.cases_json});
  if (!inserted) return inserted.failure();
  // Read back so that the result carries `created_at`, which the INSERT leaves to the database.
  return load_eval_suite_version(db, *suite_version_id);
}

Result<std::vector<EvalSuiteVersion>> list_eval_suite_versions(const sql::Connection& db,
                                                               std::optional<std::int64_t> limit) {
  auto st = db.prepare("SELECT " + std::string(kSuiteColumns) +
                       " FROM eval_suite_versions ORDER BY id DESC LIMIT ?1");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{clamp_list_limit(limit, 50, 200)}},
                         map_row<EvalSuiteVersion>);
}

Result<EvalSuiteVersion> load_eval_suite_version(const sql::Connection& db,
                                                 const std::string& suite_version_id) {
  auto st = db.prepare("SELECT " + std::string(kSuiteColumns) +
                       " FROM eval_suite_versions WHERE suite_version_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{suite_version_id}}, map_row<EvalSuiteVersion>);
}

}  // namespace qm
