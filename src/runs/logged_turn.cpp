/*
 * Writes one chat turn as linked rows: a session, a message, a run, its sources and an optional
 * log line. Control runs top down in one transaction, and each step passes its row id to the next,
 * so the order follows the references between rows. The helpers take the same connection and open
 * no transaction of their own, so their writes stand or fall with the caller's commit. Errors
 * travel up as failed results, and the first one ends the turn.
 */
#include "runs/logged_turn.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "memory/compact_trace.h"
#include "platform/time_text.h"
#include "runs/optional_param.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// Binds, runs and answers the new row id.
Result<std::int64_t> insert_row(const sql::Connection& db, std::string_view statement,
                                std::span<const sql::Param> params) {
  auto st = db.prepare(statement);
  if (!st) return st.failure();
  if (auto bound = st->bind_all(params); !bound) return bound.failure();
  if (auto done = st->run(); !done) return done.failure();
  // The row id belongs to the connection, not to the statement, so it has to be read before
  // anything else inserts on the same connection.
  return db.last_insert_rowid();
}

// Newest means the highest id; started_at plays no part. A thread without a session of this kind
// gives an empty optional, which the caller takes as the signal to create one, while a database
// error stays a failure.
Result<std::optional<std::int64_t>> newest_session_of_kind(const sql::Connection& db,
                                                           std::int64_t thread_id,
                                                           const std::string& kind) {
  auto st = db.prepare(
      "SELECT id FROM sessions WHERE thread_id = ?1 AND COALESCE(kind, 'chat') = ?2 "
      "ORDER BY id DESC LIMIT 1");
  if (!st) return st.failure();
  return sql::optional_row(
      sql::query_single_row(*st, {sql::Param{thread_id}, sql::Param{kind}},
                            [](sqlite3_stmt* row) { return sql::column_i64(row, 0); }));
}

// A given session must be one of the turn's thread, or its message would land in another thread
// than the run names. A session that does not exist is left to the message's foreign key.
Status check_session_thread(const sql::Connection& db, std::int64_t session_id,
                            std::int64_t thread_id) {
  auto st = db.prepare("SELECT thread_id FROM sessions WHERE id = ?1");
  if (!st) return st.failure();
  auto owner = sql::optional_row(sql::query_single_row(
      *st, {sql::Param{session_id}}, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); }));
  if (!owner) return owner.failure();
  // The outer optional is empty when no such session exists, and that case passes. Only a session
  // found under another thread is refused: with session 12 stored under thread 3, a request for
  // thread 4 fails here.
  if (*owner && **owner != thread_id) {
    return fail("Session " + std::to_string(session_id) + " does not belong to thread " +
                std::to_string(thread_id));
  }
  return {};
}

// Settles the session id in falling priority: the given id, then the newest of the kind, then a
// fresh row. The requested title and kind are stored only with a fresh row; a reused session keeps
// its own.
Result<std::int64_t> choose_session(const sql::Connection& db,
                                    const SendMessageAndLogRunRequest& req) {
  if (req.session_id) {
    if (auto checked = check_session_thread(db, *req.session_id, req.thread_id); !checked) {
      return checked.failure();
    }
    return *req.session_id;
  }
  const std::string kind = req.session_kind.value_or(std::string(kDefaultSessionKind));
  // An absent flag counts as false, so reuse is the default. Setting it skips the lookup
  // altogether and goes straight to the insert.
  if (!req.force_new_session.value_or(false)) {
    auto newest = newest_session_of_kind(db, req.thread_id, kind);
    if (!newest) return newest.failure();
    if (*newest) return **newest;
  }
  const sql::Param params[] = {req.thread_id, now_rfc3339_offset(),
                               optional_param(req.session_title), kind};
  return insert_row(db,
                    "INSERT INTO sessions (thread_id, started_at, title, kind) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    params);
}

// Stores the sources in list order through one prepared statement that is bound anew for each.
// REPLACE means an entry that collides with a stored row on a unique key takes its place instead
// of failing the turn. An empty list writes nothing.
Status attach_sources(const sql::Connection& db, std::int64_t run_id,
                      const std::vector<RunSourceInput>& sources) {
  auto st = db.prepare(
      "INSERT OR REPLACE INTO run_sources (run_id, message_id, score, rank) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.failure();
  std::int64_t position = 0;
  for (const RunSourceInput& source : sources) {
    // Counts every source, including those that bring their own rank, so a default rank is the
    // 1-based place in the list. Ranks of absent, 7, absent are stored as 1, 7, 3.
    ++position;
    // A missing score is stored as 0.0, not NULL, so later reads cannot tell it from a real zero.
    const sql::Param params[] = {run_id, source.message_id,
                                 static_cast<double>(source.score.value_or(0.0F)),
                                 source.rank.value_or(position)};
    if (auto bound = st->bind_all(params); !bound) return bound;
    if (auto done = st->run(); !done) return done;
  }
  return {};
}

}  // namespace

// Fills the result id by id as the rows are written. The ids mean something to the caller only
// once the commit has succeeded, which is why the result is returned nowhere earlier.
Result<LoggedMessageResult> log_message_and_run(const sql::Connection& db,
                                                const SendMessageAndLogRunRequest& req) {
  // Every way out before the commit rolls the whole turn back.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  LoggedMessageResult result;
  auto session = choose_session(db, req);
  if (!session) return session.failure();
  result.session_id = *session;

  // The message needs the session id settled above, and it takes its own timestamp, so it may
  // differ slightly from the started_at of a session created in the same turn.
  const sql::Param message[] = {result.session_id, req.role, req.content, now_rfc3339_offset()};
  auto message_id = insert_row(
      db, "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)",
      message);
  if (!message_id) return message_id.failure();
  result.message_id = *message_id;

  // The values bind by position, so this order must match the column list of the insert below:
  // project_id is ?1, the status is ?7 and tokens_out is ?17. Adding a column means changing the
  // array, the column list and the placeholders together.
  const sql::Param run[] = {optional_param(req.project_id),
                            req.thread_id,
                            result.session_id,
                            req.mode,
                            optional_param(req.provider),
                            optional_param(req.model),
                            req.finish_status.value_or(std::string(kDefaultTurnStatus)),
                            optional_param(req.title),
                            optional_param(req.request_json),
                            optional_param(req.context_pack),
                            optional_param(req.retrieval_json),
                            optional_param(req.output_text),
                            optional_param(req.output_json),
                            optional_param(req.error_text),
                            optional_param(req.duration_ms),
                            optional_param(req.tokens_in),
                            optional_param(req.tokens_out)};
  auto run_id = insert_row(
      db,
      "INSERT INTO runs (project_id, thread_id, session_id, mode, provider, model, status, title, "
      "request_json, context_pack, retrieval_json, output_text, output_json, error_text, "
      "duration_ms, tokens_in, tokens_out) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      run);
  if (!run_id) return run_id.failure();
  result.run_id = *run_id;
  // The trace step receives only the run id, so the run row has to be inserted first. Its failure
  // undoes the message and the run too.
  if (auto traced = store_compact_trace(db, result.run_id); !traced) return traced.failure();

  if (req.sources) {
    if (auto attached = attach_sources(db, result.run_id, *req.sources); !attached) {
      return attached.failure();
    }
  }

  // Without a message there is no log line, whatever level or data came with it.
  if (req.log_message) {
    const sql::Param log[] = {result.run_id, req.log_level.value_or(std::string(kDefaultLogLevel)),
                              *req.log_message, optional_param(req.log_data_json)};
    auto logged = insert_row(
        db, "INSERT INTO run_logs (run_id, level, message, data_json) VALUES (?1, ?2, ?3, ?4)",
        log);
    if (!logged) return logged.failure();
  }

  // A failed commit is reported like any other failure, so a caller never receives ids for a turn
  // that was not stored.
  if (auto committed = tx->commit(); !committed) return committed.failure();
  return result;
}

}  // namespace qm
