/*
 * Keeps one correction candidate per evaluation result and lists the candidates newest first.
 * Creating one again for the same result refreshes the existing row, which is then read back with
 * the columns the list uses.
 */
#include "training/eval_corrections.h"

#include "records/record.h"
#include "storage/record_rows.h"
#include "training/training_store.h"

namespace qm {
namespace {

constexpr std::string_view kCorrectionColumns =
    "id, eval_result_id, case_id, run_id, prompt, failed_response, suggested_response, notes, "
    "status, created_at, updated_at";

}  // namespace

Result<EvalCorrection> create_eval_correction(const sql::Connection& db,
                                              const CreateEvalCorrectionRequest& request) {
  // Trimming serves only this test; the texts are stored with their surrounding whitespace.
  if (trim_whitespace(request.prompt).empty() || trim_whitespace(request.failed_response).empty()) {
    return fail("Correction candidates require the original prompt and failed response");
  }
  // On a repeated eval_result_id only notes and updated_at change: the first prompt, failed
  // response, case and run stay, as do the status and any suggested response. Absent notes bind
  // NULL and so erase earlier ones.
  auto stored = execute(
      db,
      "INSERT INTO eval_correction_candidates (eval_result_id, case_id, run_id, prompt, "
      "failed_response, notes, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT(eval_result_id) DO UPDATE SET "
      "notes = excluded.notes, updated_at = excluded.updated_at",
      {request.eval_result_id, request.case_id, request.run_id, request.prompt,
       request.failed_response, request.notes ? sql::Param{*request.notes} : sql::Param{nullptr}});
  if (!stored) return stored.failure();
  // Looked up by eval_result_id because the conflict path inserts no row, which leaves
  // last_insert_rowid pointing at some earlier insert.
  auto st = db.prepare("SELECT " + std::string(kCorrectionColumns) +
                       " FROM eval_correction_candidates WHERE eval_result_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{request.eval_result_id}}, map_row<EvalCorrection>);
}

Result<std::vector<EvalCorrection>> list_eval_corrections(const sql::Connection& db) {
  auto st = db.prepare("SELECT " + std::string(kCorrectionColumns) +
                       " FROM eval_correction_candidates ORDER BY id DESC LIMIT 1000");
  if (!st) return st.failure();
  return sql::query_rows(*st, {}, map_row<EvalCorrection>);
}

}  // namespace qm
