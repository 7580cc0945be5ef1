/*
 * Writes and reads runs, their log lines and their sources through prepared statements on a
 * borrowed connection. Each operation returns at the first step that fails, and rows become
 * records by column position, so a SELECT list and its record must change together. Creating a run
 * and attaching sources take several writes, so these two open a transaction and reach the commit
 * only when every write has succeeded.
 */
#include "runs/run_store.h"

#include <string_view>
#include <utility>

#include "memory/compact_trace.h"
#include "records/record.h"
#include "runs/optional_param.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// Shared by get_run and list_runs, which append their own clauses; the text ends without a space,
// so whatever is appended must begin with one.
constexpr std::string_view kRunColumns =
    "SELECT id, created_at, updated_at, project_id, thread_id, session_id, mode, provider, model, "
    "status, title, request_json, context_pack, retrieval_json, output_text, output_json, "
    "error_text, duration_ms, tokens_in, tokens_out FROM runs";

}  // namespace

Result<std::int64_t> create_run(const sql::Connection& db, const CreateRunRequest& req) {
  // The run and its compact trace, all or nothing.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();
  auto st = db.prepare(
      "INSERT INTO runs (project_id, thread_id, session_id, mode, provider, model, status, title, "
      "request_json, context_pack, retrieval_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!st) return st.failure();
  // Binds by field order: project_id goes to ?1 and retrieval_json to ?11, so the column list
  // above must follow the order of CreateRunRequest.
  if (auto bound = bind_fields(*st, req); !bound) return bound.failure();
  if (auto done = st->run(); !done) return done.failure();
  // Taken before the trace is stored, because any later insert on this connection could change the
  // last row id.
  const std::int64_t run_id = db.last_insert_rowid();
  // Needs the new run's id, hence after the insert; a failure here returns before the commit, so
  // the run is not kept without its trace.
  if (auto traced = store_compact_trace(db, run_id); !traced) return traced.failure();
  if (auto committed = tx->commit(); !committed) return committed.failure();
  return run_id;
}

Status finish_run(const sql::Connection& db, std::int64_t run_id, const FinishRunRequest& req) {
  auto st = db.prepare(
      "UPDATE runs SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now'), status = ?1, "
      "output_text = ?2, output_json = ?3, error_text = ?4, duration_ms = ?5, tokens_in = ?6, "
      "tokens_out = ?7 WHERE id = ?8");
  if (!st) return st.failure();
  if (auto bound = bind_fields(*st, req); !bound) return bound;
  // The seven request fields occupy ?1 to ?7, which leaves 8 for the id; a field added to
  // FinishRunRequest would move this number.
  if (auto bound = st->bind(8, run_id); !bound) return bound;
  return st->run();
}

Result<std::optional<ModelRun>> get_run(const sql::Connection& db, std::int64_t run_id) {
  auto st = db.prepare(std::string(kRunColumns) + " WHERE id = ?1");
  if (!st) return st.failure();
  // optional_row turns the missing row into an empty optional, so an unknown id is an answer and
  // not a failure.
  return sql::optional_row(sql::query_single_row(*st, {sql::Param{run_id}}, map_row<ModelRun>));
}

// Assembles the query from fixed fragments and binds every value. With project_id 3 and status
// "failed" it reads "WHERE project_id = ? AND status = ?", and the parameters are 3, "failed", 50,
// 0 when no limit or offset is given.
Result<std::vector<ModelRun>> list_runs(const sql::Connection& db, const ListRunsRequest& req) {
  std::vector<std::string_view> conditions;
  std::vector<sql::Param> params;
  // Adds a condition and its value together: the plain ? marks are numbered from left to right, so
  // both lists must keep the same order.
  const auto filter = [&](std::string_view condition, sql::Param value) {
    conditions.push_back(condition);
    params.push_back(std::move(value));
  };
  if (req.project_id) filter("project_id = ?", *req.project_id);
  if (req.thread_id) filter("thread_id = ?", *req.thread_id);
  if (req.session_id) filter("session_id = ?", *req.session_id);
  if (req.status) filter("status = ?", *req.status);

  std::string query(kRunColumns);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query += i == 0 ? " WHERE " : " AND ";
    query += conditions[i];
  }
  // Equal creation times (several runs in one millisecond) come newest id first, so a page of
  // the list is the same on every call.
  query += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  // Limit and offset go in after all the filters, in this order, because their marks stand last in
  // the text.
  params.emplace_back(req.limit.value_or(kDefaultListLimit));
  params.emplace_back(req.offset.value_or(kDefaultListOffset));

  auto st = db.prepare(query);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<ModelRun>);
}

Result<std::int64_t> append_run_log(const sql::Connection& db, std::int64_t run_id,
                                    const std::string& level, const std::string& message,
                                    const std::optional<std::string>& data_json) {
  auto st = db.prepare(
      "INSERT INTO run_logs (run_id, level, message, data_json) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.failure();
  const sql::Param params[] = {run_id, level, message, optional_param(data_json)};
  if (auto bound = st->bind_all(params); !bound) return bound.failure();
  if (auto done = st->run(); !done) return done.failure();
  // The id belongs to the connection's latest insert, so nothing else may be inserted between the
  // run above and this call.
  return db.last_insert_rowid();
}

Result<std::vector<RunLog>> list_run_logs(const sql::Connection& db, std::int64_t run_id) {
  auto st = db.prepare(
      "SELECT id, run_id, created_at, level, message, data_json FROM run_logs "
      "WHERE run_id = ?1 ORDER BY created_at ASC, id ASC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{run_id}}, map_row<RunLog>);
}

Status attach_run_sources(const sql::Connection& db, std::int64_t run_id,
                          const std::vector<SourceTriple>& sources) {
  // An empty list still begins and commits, and writes nothing.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();
  auto st = db.prepare(
      "INSERT OR REPLACE INTO run_sources (run_id, message_id, score, rank) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.failure();
  // One statement serves every triple, with all four values bound anew each time. If message 7
  // comes first with score 0.25 and rank 1, then with 0.75 and rank 2, the second pair is what
  // stays.
  for (const SourceTriple& source : sources) {
    // The score was narrowed to single precision when read; the REAL keeps that value exactly.
    const sql::Param params[] = {run_id, source.message_id, static_cast<double>(source.score),
                                 source.rank};
    if (auto bound = st->bind_all(params); !bound) return bound;
    if (auto done = st->run(); !done) return done;
  }
  return tx->commit();
}

// Reaches the thread through the message's session, and the project through the thread. SQLite
// sorts NULL first in ascending order, so sources without a rank lead the list.
Result<std::vector<RunSource>> list_run_sources(const sql::Connection& db, std::int64_t run_id) {
  auto st = db.prepare(
      "SELECT rs.run_id, rs.message_id, rs.score, rs.rank, t.id AS thread_id, "
      "p.id AS project_id, p.name AS project_name, t.title AS thread_title, m.created_at "
      "FROM run_sources rs "
      "JOIN messages m ON m.id = rs.message_id "
      "JOIN sessions s ON s.id = m.session_id "
      "JOIN threads t ON t.id = s.thread_id "
      "JOIN projects p ON p.id = t.project_id "
      "WHERE rs.run_id = ?1 ORDER BY rs.rank ASC, rs.message_id ASC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{run_id}}, map_row<RunSource>);
}

// Searches the text without parsing it, so the key matches at any depth of the document. A NULL
// request_json makes instr NULL, which fails the comparison and leaves the run out.
Result<std::vector<RunRequestDocument>> fetch_runs_with_activation_trace(
    const sql::Connection& db) {
  // instr, not LIKE: LIKE would read the underscore as a wildcard and ignore letter case.
  auto st = db.prepare(
      "SELECT id, created_at, request_json FROM runs "
      "WHERE instr(request_json, '\"activation_trace\"') > 0 ORDER BY id ASC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {}, map_row<RunRequestDocument>);
}

// Two kinds of absence reach the caller: an empty result means no such run, while a record whose
// request_json is none means the run exists with NULL in that column.
Result<std::optional<RunRequestDocument>> fetch_run_request(const sql::Connection& db,
                                                            std::int64_t run_id) {
  auto st = db.prepare("SELECT id, created_at, request_json FROM runs WHERE id = ?1");
  if (!st) return st.failure();
  return sql::optional_row(
      sql::query_single_row(*st, {sql::Param{run_id}}, map_row<RunRequestDocument>));
}

}  // namespace qm
