/*
 * Records the outcome of comparing two models on an evaluation suite and reads such reports back.
 * Creation first checks the request's own values, then looks up the suite and any linked
 * experiment, and only then opens a transaction. The report and, for a linked experiment, its log
 * event are written before the single commit, and the finished report is loaded afterwards.
 */
#include "training/quality_gates.h"

#include <array>

#include "base/echoed_text.h"
#include "records/record.h"
#include "storage/record_rows.h"
#include "training/json_document.h"
#include "training/training_store.h"

namespace qm {
namespace {

// Used by both SELECT statements, so a field added to the report record has one column list to
// extend here.
constexpr std::string_view kReportColumns =
    "report_id, suite_version_id, experiment_id, baseline_model, candidate_model, report_json, "
    "passed, decision, created_at";

// Compared exactly, without trimming or case folding, so "Deploy" is refused.
constexpr std::array<std::string_view, 5> kDecisions = {"pending", "retrain", "accepted",
                                                        "rejected", "deploy"};

bool is_decision(std::string_view decision) {
  for (auto known : kDecisions) {
    if (known == decision) return true;
  }
  return false;
}

// Succeeds when the statement finds a row for `id`. The statement must take the id as `?1` and
// select an integer first; that value is read and then dropped, since only the presence of a row
// matters.
Status row_exists(const sql::Connection& db, std::string_view statement, const std::string& id) {
  auto st = db.prepare(statement);
  if (!st) return st.failure();
  auto found = sql::query_single_row(*st, {sql::Param{id}},
                                     [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
  if (!found) return found.failure();
  return {};
}

}  // namespace

Status training_experiment_exists(const sql::Connection& db, const std::string& experiment_id) {
  return row_exists(db, "SELECT 1 FROM training_experiments WHERE experiment_id = ?1",
                    experiment_id);
}

Result<QualityGateReport> create_quality_gate_report(
    const sql::Connection& db, const CreateQualityGateReportRequest& request) {
  if (!is_decision(request.decision)) {
    return fail("Unsupported gate decision: " + echoed(request.decision));
  }
  // Only this pairing is refused. A passed gate may still be "rejected" or "retrain", and a failed
  // one may be "accepted".
  if (request.decision == "deploy" && !request.passed) {
    return fail("A failed quality gate cannot be approved for deployment");
  }
  // The report is checked for syntax only, so any JSON value is accepted, and the text is stored
  // as it was sent.
  if (auto valid = validate_json_text(request.report_json, "quality gate report JSON"); !valid) {
    return valid.failure();
  }
  if (auto suite = row_exists(db, "SELECT 1 FROM eval_suite_versions WHERE suite_version_id = ?1",
                              request.suite_version_id);
      !suite) {
    return fail("Eval suite version not found: " + suite.error());
  }
  // Without an experiment the lookup is skipped and NULL is stored. An empty string counts as an
  // id and is looked up.
  if (request.experiment_id) {
    if (auto experiment = training_experiment_exists(db, *request.experiment_id); !experiment) {
      return fail("Training experiment not found: " + experiment.error());
    }
  }
  auto report_id = new_training_id("quality-gate-");
  if (!report_id) return report_id.failure();
  // Both branches are wrapped in `sql::Param` because a string and `nullptr` have no common type
  // for the conditional operator.
  const sql::Param experiment_param =
      request.experiment_id ? sql::Param{*request.experiment_id} : sql::Param{nullptr};

  // Everything that can be refused beforehand has been checked by now. A failure in either insert
  // returns before the commit, so a report is not committed without its event.
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  auto inserted = execute(db,
                          "INSERT INTO quality_gate_reports (report_id, suite_version_id, "
                          "experiment_id, baseline_model, candidate_model, report_json, passed, "
                          "decision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                          {*report_id, request.suite_version_id, experiment_param,
                           request.baseline_model, request.candidate_model, request.report_json,
                           std::int64_t{request.passed ? 1 : 0}, request.decision});
  if (!inserted) return inserted.failure();
  if (request.experiment_id) {
    // The event's status is NULL because a gate decision does not move the experiment. `data_json`
    // receives the report id, which leads from the log entry to the report.
    auto event =
        execute(db,
                "INSERT INTO training_experiment_events (experiment_id, event_type, "
                "status, notes, data_json) VALUES (?1, 'quality_gate_recorded', NULL, "
                "?2, ?3)",
                {*request.experiment_id, "Quality gate decision: " + request.decision, *report_id});
    if (!event) return event.failure();
  }
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  // Loaded after the commit, so the caller gets the row as stored, including `created_at`.
  return load_quality_gate_report(db, *report_id);
}

Result<std::vector<QualityGateReport>> list_quality_gate_reports(
    const sql::Connection& db, std::optional<std::int64_t> limit) {
  auto st = db.prepare("SELECT " + std::string(kReportColumns) +
                       " FROM quality_gate_reports ORDER BY id DESC LIMIT ?1");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{clamp_list_limit(limit, 100, 500)}},
                         map_row<QualityGateReport>);
}

// An id without a row is a failure from `query_single_row`, not an empty result.
Result<QualityGateReport> load_quality_gate_report(const sql::Connection& db,
                                                   const std::string& report_id) {
  auto st = db.prepare("SELECT " + std::string(kReportColumns) +
                       " FROM quality_gate_reports WHERE report_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{report_id}}, map_row<QualityGateReport>);
}

}  // namespace qm
