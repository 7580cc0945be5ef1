/*
 * Runs the library commands that change projects, threads and messages, plus two read-only
 * queries. A changing command does its database work first through the capsule's connection, and a
 * failure there returns at once with the index untouched. Only after success does control pass to
 * index_follows, which signals the message index and hands back the command's own result. Copying
 * a thread is the one command that opens a transaction here, and it signals the index only after
 * the commit. The queries take a bare connection because they change nothing the index would have
 * to follow.
 */
#include "library/work_service.h"

#include <array>
#include <vector>

#include "knowledge/message_index.h"
#include "library/import_writer.h"
#include "library/library_store.h"
#include "library/library_text.h"
#include "platform/time_text.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// The rows are committed: the write answers its result, and the index follows on the capsule's
// worker (the journal names what changed). An index that cannot follow stays behind, which its
// status says; it never turns a committed write into a failure.
template <class T>
Result<T> index_follows(const OpenCapsule& capsule, T value) {
  // Callers must get here only after their store step has succeeded; a signal sent from inside an
  // open transaction would announce rows that a rollback could still take away.
  index_follows_commit(capsule);
  return value;
}

// The form for commands that answer no value: the empty Status is success, and the same rule of
// calling it after the write applies.
Status index_follows(const OpenCapsule& capsule) {
  index_follows_commit(capsule);
  return {};
}

// Prepares, binds and runs one statement that lives only for this call, which suits single writes;
// the copy loops keep their own prepared statements instead. Values travel as parameters, so a
// quote inside a title is never parsed as SQL.
Status run_params(const sql::Connection& db, std::string_view text,
                  const std::vector<sql::Param>& params) {
  auto st = db.prepare(text);
  if (!st) return st.failure();
  if (auto bound = st->bind_all(params); !bound) return bound;
  return st->run();
}

// What the copy needs from its source: the title for the default name, and the other two for the
// lineage row. The origin is that of the source's project, not of the thread row.
struct SourceThread {
  std::int64_t project_id = 0;
  std::string title;
  std::string origin;
};

// The thread to copy; only threads of an imported (not manual) project can be copied.
Result<SourceThread> read_copy_source(const sql::Connection& db, std::int64_t source_thread_id) {
  // The origin is taken from the joined project, because that is what decides whether the thread
  // may be copied. A thread id that matches nothing yields no row, so it ends in the failure below
  // and never in an empty SourceThread.
  auto source_st = db.prepare(
      "SELECT t.project_id, t.title, p.origin FROM threads t "
      "JOIN projects p ON p.id = t.project_id WHERE t.id = ?1");
  if (!source_st) return source_st.failure();
  auto source = sql::query_single_row(
      *source_st, {source_thread_id}, [](sqlite3_stmt* s) -> Result<SourceThread> {
        // Columns are read by position, so these indexes must follow the order of the SELECT list.
        // One unreadable column fails the whole row.
        auto project = sql::column_i64(s, 0);
        if (!project) return project.failure();
        auto thread_title = sql::column_text(s, 1);
        if (!thread_title) return thread_title.failure();
        auto origin = sql::column_text(s, 2);
        if (!origin) return origin.failure();
        return SourceThread{*project, std::move(*thread_title), std::move(*origin)};
      });
  if (!source) return source.failure();
  // Only the exact text "manual" is refused here; any other origin passes and is later stored as
  // the lineage row's source_provider.
  if (source->origin == "manual") {
    return fail("Only Library/source threads can be copied into Projects.");
  }
  return source;
}

// Copies land only in projects the user edits.
Status check_copy_target(const sql::Connection& db, std::int64_t target_project_id) {
  auto target_st = db.prepare("SELECT origin FROM projects WHERE id = ?1");
  if (!target_st) return target_st.failure();
  auto target_origin = sql::query_single_row(
      *target_st, {target_project_id}, [](sqlite3_stmt* s) { return sql::column_text(s, 0); });
  if (!target_origin) return target_origin.failure();
  // The mirror of the source check: here only "manual" passes. Together the two checks also rule
  // out copying a thread into its own project, since one origin cannot satisfy both.
  if (*target_origin != "manual") {
    return fail("Target project must be an editable manual project.");
  }
  return {};
}

// Every session of the source thread, in order, with its messages, under the new thread.
Status copy_thread_sessions(const sql::Connection& db, std::int64_t source_thread_id,
                            std::int64_t copy_id) {
  // Opens no transaction of its own: a failure halfway leaves the rows written so far to the
  // caller's transaction, so this must run inside one. Reading by id and inserting in that order
  // keeps the sequence of the source.
  auto sessions_st = db.prepare(
      "SELECT id, started_at, title, kind FROM sessions WHERE thread_id = ?1 ORDER BY id");
  if (!sessions_st) return sessions_st.failure();
  // The whole list is in memory before the first insert, so no SELECT is still stepping through
  // sessions while rows are added to the same table. The messages of each session are handled the
  // same way.
  auto sessions = sql::query_rows(*sessions_st, {source_thread_id}, map_row<CopiedSessionRow>);
  if (!sessions) return sessions.failure();
  // This statement and the two inserts are prepared once and bound again for each row, which
  // spares a long thread from parsing the same SQL for every message.
  auto messages_st = db.prepare(
      "SELECT role, content, created_at FROM messages WHERE session_id = ?1 ORDER BY id");
  if (!messages_st) return messages_st.failure();
  auto insert_session = db.prepare(
      "INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (?1, ?2, ?3, ?4)");
  if (!insert_session) return insert_session.failure();
  auto insert_message = db.prepare(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!insert_message) return insert_message.failure();
  // A session's title and kind may be absent. They are bound as nullptr then, so that the copy
  // does not turn a missing value into an empty string.
  const auto optional_param = [](const std::optional<std::string>& v) -> sql::Param {
    if (v) return *v;
    return nullptr;
  };
  for (const CopiedSessionRow& session : *sessions) {
    const std::vector<sql::Param> session_params = {
        copy_id, session.started_at, optional_param(session.title), optional_param(session.kind)};
    if (auto bound = insert_session->bind_all(session_params); !bound) return bound.failure();
    if (auto ran = insert_session->run(); !ran) return ran.failure();
    // Must be read before the message inserts below, because each insert on this connection
    // replaces the last rowid. For example, if source session 7 is copied as session 20, its
    // messages are looked up under 7 and inserted under 20.
    const std::int64_t new_session = db.last_insert_rowid();
    auto messages = sql::query_rows(*messages_st, {session.id}, map_row<CopiedMessageRow>);
    if (!messages) return messages.failure();
    for (const CopiedMessageRow& message : *messages) {
      const std::vector<sql::Param> params = {new_session, message.role, message.content,
                                              message.created_at};
      if (auto bound = insert_message->bind_all(params); !bound) return bound.failure();
      if (auto ran = insert_message->run(); !ran) return ran.failure();
    }
  }
  return {};
}

}  // namespace

// The capsule's progress and cancel members go along with the import, and of its outcome only the
// summary is answered. A failed import returns before the index is signalled.
Result<std::string> import_ai_export(const OpenCapsule& capsule, const std::string& provider,
                                     const std::filesystem::path& path) {
  auto outcome = ingest_ai_export(capsule.db(), capsule.db_path, provider, path,
                                  {capsule.progress, capsule.cancel});
  if (!outcome) return outcome.failure();
  return index_follows(capsule, std::move(outcome->summary));
}

// The store step's failure is passed on unchanged. The other deletes and the content update below
// follow the same pattern: change the row, stop on failure, then let the index follow.
Status delete_project(const OpenCapsule& capsule, std::int64_t project_id) {
  if (auto removed = remove_project_row(capsule.db(), project_id); !removed) return removed;
  return index_follows(capsule);
}

Status delete_thread(const OpenCapsule& capsule, std::int64_t thread_id) {
  if (auto removed = remove_thread_row(capsule.db(), thread_id); !removed) return removed;
  return index_follows(capsule);
}

Status delete_message(const OpenCapsule& capsule, std::int64_t message_id) {
  if (auto removed = remove_manual_message(capsule.db(), message_id); !removed) return removed;
  return index_follows(capsule);
}

Status update_message_content(const OpenCapsule& capsule, std::int64_t message_id,
                              const std::string& new_content) {
  if (auto edited = store_manual_message_content(capsule.db(), message_id, new_content); !edited) {
    return edited;
  }
  return index_follows(capsule);
}

// On failure the store's Result is returned as it is, since the types match; on success the stored
// message is moved through index_follows to the caller.
Result<Message> append_message_to_thread(const OpenCapsule& capsule, std::int64_t thread_id,
                                         const std::string& role, const std::string& content) {
  auto message = insert_thread_message(capsule.db(), thread_id, role, content);
  if (!message) return message;
  return index_follows(capsule, std::move(*message));
}

Result<Message> append_message_to_session(const OpenCapsule& capsule, std::int64_t session_id,
                                          const std::string& role, const std::string& content) {
  auto message = insert_session_message(capsule.db(), session_id, role, content);
  if (!message) return message;
  return index_follows(capsule, std::move(*message));
}

Result<Thread> copy_library_thread_to_project(const OpenCapsule& capsule,
                                              std::int64_t source_thread_id,
                                              std::int64_t target_project_id,
                                              const std::optional<std::string>& title) {
  // Declared outside the block so that it outlives the transaction, which the closing brace ends
  // before the index is signalled.
  Thread copy;
  {
    const sql::Connection& db = capsule.db();
    // Begun before the checks, so that they and the writes belong to one unit. Every early return
    // in this block leaves without a commit.
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return transaction.failure();

    auto source = read_copy_source(db, source_thread_id);
    if (!source) return source.failure();
    if (auto target = check_copy_target(db, target_project_id); !target) return target.failure();

    // Trimming only decides whether the title is blank; a title that is used keeps its spaces.
    // With a source called "Trip", a title of "  " or none gives "Copy of Trip", while " Notes "
    // is stored as " Notes ".
    const bool titled = title && !trim_unicode(*title).empty();
    copy.title = titled ? *title : "Copy of " + source->title;
    // The new thread carries the time of copying, unlike its sessions and messages, which keep
    // their own times.
    copy.created_at = now_rfc3339_offset();
    copy.origin = "manual";
    // The origin is a literal in this SQL and is also set on the returned Thread above; both must
    // change together, or the answer would differ from the stored row.
    if (auto made = run_params(db,
                               "INSERT INTO threads (project_id, title, origin, created_at) "
                               "VALUES (?1, ?2, 'manual', ?3)",
                               {target_project_id, copy.title, copy.created_at});
        !made) {
      return made.failure();
    }
    // Taken before any session is inserted, since those inserts would replace the value. The
    // sessions and the lineage row both depend on this id.
    copy.id = db.last_insert_rowid();

    if (auto copied = copy_thread_sessions(db, source_thread_id, copy.id); !copied) {
      return copied.failure();
    }
    // The copy remembers where it came from, so it can show its source.
    if (auto lineage = run_params(
            db,
            "INSERT INTO project_thread_sources (project_id, thread_id, "
            "source_project_id, source_thread_id, source_provider) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            {target_project_id, copy.id, source->project_id, source_thread_id, source->origin});
        !lineage) {
      return lineage.failure();
    }
    // The thread, its contents and its lineage become lasting together here; a failed commit is
    // answered as a failure and the index is not signalled.
    if (auto committed = transaction->commit(); !committed) return committed.failure();
  }
  return index_follows(capsule, std::move(copy));
}

Result<std::optional<ThreadSourceInfo>> get_thread_source_info(const sql::Connection& db,
                                                               std::int64_t thread_id) {
  // The inner join on the source thread drops the row when that thread is gone, while the left
  // join keeps it when only the project is missing, just without a name. If two rows share a
  // copied_at, the higher id wins: of ids 4 and 9, the answer is 9.
  auto st = db.prepare(
      "SELECT pts.project_id AS project_id, pts.thread_id AS thread_id, "
      "pts.source_project_id AS source_project_id, sp.name AS source_project_name, "
      "pts.source_thread_id AS source_thread_id, st.title AS source_thread_title, "
      "pts.source_provider AS source_provider, pts.copied_at AS copied_at "
      "FROM project_thread_sources pts JOIN threads st ON st.id = pts.source_thread_id "
      "LEFT JOIN projects sp ON sp.id = pts.source_project_id "
      "WHERE pts.thread_id = ?1 ORDER BY pts.copied_at DESC, pts.id DESC LIMIT 1");
  if (!st) return st.failure();
  // Having no lineage row is a normal answer here, so it becomes an empty optional instead of an
  // error.
  return sql::optional_row(sql::query_single_row(*st, {thread_id}, map_row<ThreadSourceInfo>));
}

Result<ProjectWorkspaceOverview> get_project_workspace_overview(const sql::Connection& db,
                                                                std::int64_t project_id) {
  constexpr std::string_view kProjectThreads = "SELECT id FROM threads WHERE project_id = ?1";
  // The order of these queries is the order of the result's fields below. Each uses only ?1, also
  // inside the spliced subquery, so one bound id serves them all. SUM over no rows is NULL, hence
  // the COALESCE to 0 for a project without sessions. The proposal count uses CASE because SQLite
  // does not promise to evaluate the sides of an AND in order, while CASE reaches json_extract
  // only for valid JSON.
  const std::array<std::string, 7> counts = {
      "SELECT COUNT(*) FROM threads WHERE project_id = ?1",
      "SELECT COUNT(*) FROM project_thread_sources WHERE project_id = ?1",
      // The sessions' kept counts (session_message_counts) instead of every message.
      "SELECT COALESCE(SUM(c.messages), 0) FROM threads t JOIN sessions s ON s.thread_id = t.id "
      "JOIN session_message_counts c ON c.session_id = s.id WHERE t.project_id = ?1",
      "SELECT COUNT(*) FROM annotations WHERE target_type = 'project' AND target_id = ?1",
      "SELECT COUNT(*) FROM annotations WHERE project_id = ?1 AND target_type = 'thread'",
      "SELECT COUNT(*) FROM saved_memory_items WHERE status = 'active' AND "
      "((scope = 'project' AND scope_id = ?1) OR (scope = 'thread' AND scope_id IN (" +
          std::string(kProjectThreads) + ")))",
      // A payload that is not JSON names nothing; json_extract would fail the whole count.
      "SELECT COUNT(*) FROM memory_proposals WHERE status = 'pending' AND "
      "CASE WHEN json_valid(payload_json) THEN "
      "json_extract(payload_json, '$.target_project_id') = ?1 OR "
      "json_extract(payload_json, '$.memory_item.scope_id') IN (" +
          std::string(kProjectThreads) + ") ELSE 0 END",
  };
  std::array<std::int64_t, 7> values{};
  // The first query that fails ends the call, so a caller never sees an overview with some counts
  // left at zero by an error.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto st = db.prepare(counts[i]);
    if (!st) return st.failure();
    auto value = sql::query_single_row(*st, {project_id},
                                       [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
    if (!value) return value.failure();
    values[i] = *value;
  }
  // Filled by position: a query added, removed or moved above needs the same change here and in
  // the record's field order.
  return ProjectWorkspaceOverview{project_id, values[0], values[1], values[2],
                                  values[3],  values[4], values[5], values[6]};
}

}  // namespace qm
