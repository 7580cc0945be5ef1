/*
 * Runs the SQL for projects, threads, sessions and messages on a connection the caller owns;
 * nothing here opens one or begins a transaction, so a caller can group several calls. Changes go
 * through run_change, whose row count tells some callers that an id was unknown, and lists go
 * through rows_of, which fills records by column position. A message belongs to a session and a
 * session to a thread, so thread-level reads and writes of messages pass through sessions. Editing
 * or deleting a message first checks that its thread is manual.
 */
#include "library/library_store.h"

#include <string_view>

#include "platform/time_text.h"
#include "platform/utf8.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// Prepares, binds and runs a statement that changes rows; answers how many it changed.
Result<std::int64_t> run_change(const sql::Connection& db, std::string_view text,
                                std::initializer_list<sql::Param> params) {
  auto st = db.prepare(text);
  if (!st) return st.failure();
  // The values bind in list order to ?1, ?2 and so on; the span only views the list, which lives
  // until the caller's full expression ends.
  if (auto bound = st->bind_all(std::span<const sql::Param>(params.begin(), params.size()));
      !bound) {
    return bound.failure();
  }
  if (auto ran = st->run(); !ran) return ran.failure();
  // This has to be read before another statement changes rows on the connection. An UPDATE counts
  // the rows it matched, even if the new value equals the old one, and 0 means that no row
  // matched.
  return db.changes();
}

// Maps each row by position, so the SELECT must list T's fields in declaration order. No matching
// row gives an empty list, not a failure.
template <class T>
Result<std::vector<T>> rows_of(const sql::Connection& db, std::string_view text,
                               std::initializer_list<sql::Param> params) {
  auto st = db.prepare(text);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<T>);
}

// These follow the field order of Message; a query using them must name the messages table m.
constexpr std::string_view kMessageColumns = "m.id, m.role, m.content, m.created_at";

}  // namespace

Result<std::vector<Project>> list_projects(const sql::Connection& db) {
  return rows_of<Project>(db,
                          "SELECT id, name, description, created_at, origin, 0 AS message_count "
                          "FROM projects ORDER BY created_at DESC",
                          {});
}

// The name is stored as given, without the trimming that a rename does. The answer is built from
// the values just written instead of being read back, so it must be kept in step with the INSERT.
Result<Project> create_project(const sql::Connection& db, const std::string& name) {
  const std::string now = now_rfc3339_offset();
  auto changed = run_change(
      db, "INSERT INTO projects (name, created_at, origin) VALUES (?1, ?2, 'manual')", {name, now});
  if (!changed) return changed.failure();
  return Project{db.last_insert_rowid(), name, std::nullopt, now, "manual", 0};
}

Status rename_project(const sql::Connection& db, std::int64_t project_id,
                      const std::string& new_name) {
  // Surrounding white space is dropped before the check, so "  Notes " is stored as "Notes" and a
  // name of spaces is refused before any SQL runs.
  const std::string trimmed(trim_white_space(new_name));
  if (trimmed.empty()) return fail("Project name cannot be empty");
  auto changed =
      run_change(db, "UPDATE projects SET name = ?1 WHERE id = ?2", {trimmed, project_id});
  if (!changed) return changed.failure();
  // Saving the name a project already has still counts one row, so 0 can only mean that the id is
  // unknown.
  if (*changed == 0) return fail("Project not found");
  return {};
}

Status remove_project_row(const sql::Connection& db, std::int64_t project_id) {
  auto changed = run_change(db, "DELETE FROM projects WHERE id = ?1", {project_id});
  if (!changed) return changed.failure();
  if (*changed == 0) return fail("Project not found");
  return {};
}

// Sums the counts of a thread's sessions: two sessions with 3 and 5 messages give 8. SUM over no
// rows is NULL, which COALESCE turns into 0 because message_count cannot be null.
Result<std::vector<Thread>> list_threads(const sql::Connection& db, std::int64_t project_id) {
  // A stored origin that is not text reads as null rather than failing the whole list.
  return rows_of<Thread>(
      db,
      "SELECT t.id AS id, t.title AS title, t.created_at AS created_at, "
      "CASE WHEN typeof(t.origin) = 'text' THEN t.origin END AS origin, "
      // Each session's count is kept by triggers (session_message_counts): a project of a
      // million messages lists in the time of its threads.
      "COALESCE((SELECT SUM(c.messages) FROM sessions s JOIN session_message_counts c "
      "ON c.session_id = s.id WHERE s.thread_id = t.id), 0) AS message_count FROM threads t "
      "WHERE t.project_id = ?1 ORDER BY t.created_at DESC",
      {project_id});
}

// Writes the thread together with a first session, so a message can be added at once. That session
// gets no kind, which insert_thread_message treats as 'chat'.
Result<Thread> create_manual_thread(const sql::Connection& db, std::int64_t project_id,
                                    const std::string& title) {
  const std::string now = now_rfc3339_offset();
  auto thread = run_change(db,
                           "INSERT INTO threads (project_id, title, created_at, origin) "
                           "VALUES (?1, ?2, ?3, 'manual')",
                           {project_id, title, now});
  if (!thread) return thread.failure();
  // Read before the session is inserted, because that insert replaces the connection's last row
  // id.
  const std::int64_t thread_id = db.last_insert_rowid();
  auto session = run_change(db, "INSERT INTO sessions (thread_id, started_at) VALUES (?1, ?2)",
                            {thread_id, now});
  if (!session) return session.failure();
  return Thread{thread_id, title, now, std::string("manual"), 0};
}

// Unlike a project rename, this stores the title untrimmed, accepts an empty one and answers
// success when no thread has the id.
Status rename_thread(const sql::Connection& db, std::int64_t thread_id,
                     const std::string& new_title) {
  auto changed =
      run_change(db, "UPDATE threads SET title = ?1 WHERE id = ?2", {new_title, thread_id});
  if (!changed) return changed.failure();
  return {};
}

// Deleting an id that does not exist counts as success here, whereas remove_project_row reports
// it.
Status remove_thread_row(const sql::Connection& db, std::int64_t thread_id) {
  auto changed = run_change(db, "DELETE FROM threads WHERE id = ?1", {thread_id});
  if (!changed) return changed.failure();
  return {};
}

// Messages of all the thread's sessions come in one list by id, so sessions that were written to
// in turn appear interleaved.
Result<std::vector<Message>> get_thread_messages(const sql::Connection& db,
                                                 std::int64_t thread_id) {
  // Sessions first, then their messages through the messages' session index: a join here lets
  // the planner walk the whole messages table in id order instead.
  return rows_of<Message>(db,
                          "SELECT " + std::string(kMessageColumns) +
                              " FROM messages m WHERE m.session_id IN "
                              "(SELECT id FROM sessions WHERE thread_id = ?1) ORDER BY m.id ASC",
                          {thread_id});
}

// The highest id comes first, the same order in which insert_thread_message looks for a session to
// write to.
Result<std::vector<Session>> list_sessions_for_thread(const sql::Connection& db,
                                                      std::int64_t thread_id) {
  return rows_of<Session>(db,
                          "SELECT id, thread_id, started_at, title, kind FROM sessions "
                          "WHERE thread_id = ?1 ORDER BY id DESC",
                          {thread_id});
}

Result<std::vector<Message>> list_messages_for_session(const sql::Connection& db,
                                                       std::int64_t session_id) {
  return rows_of<Message>(db,
                          "SELECT " + std::string(kMessageColumns) +
                              " FROM messages m WHERE m.session_id = ?1 ORDER BY m.id ASC",
                          {session_id});
}

// Adds to the thread's newest chat session and creates one if there is none. With sessions 4 (no
// kind), 7 ('chat') and 9 (another kind), the message goes into 7; without 7 it would go into 4.
Result<Message> insert_thread_message(const sql::Connection& db, std::int64_t thread_id,
                                      const std::string& role, const std::string& content) {
  const std::string created_at = now_rfc3339_offset();
  auto st = db.prepare(
      "SELECT id FROM sessions WHERE thread_id = ?1 AND COALESCE(kind, 'chat') = 'chat' "
      "ORDER BY id DESC LIMIT 1");
  if (!st) return st.failure();
  // A missing row becomes an empty optional, while a real query failure stays a failure; without
  // this step a thread with no chat session could not be told from a database error.
  auto found = sql::optional_row(sql::query_single_row(
      *st, {thread_id}, [](sqlite3_stmt* s) { return sql::column_i64(s, 0); }));
  if (!found) return found.failure();
  std::int64_t session_id = 0;
  if (*found) {
    // The first star unwraps the Result, the second the optional inside it.
    session_id = **found;
  } else {
    auto made = run_change(db,
                           "INSERT INTO sessions (thread_id, started_at, title, kind) "
                           "VALUES (?1, ?2, NULL, 'chat')",
                           {thread_id, now_rfc3339_offset()});
    if (!made) return made.failure();
    session_id = db.last_insert_rowid();
  }
  auto inserted = run_change(db,
                             "INSERT INTO messages (session_id, role, content, created_at) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             {session_id, role, content, created_at});
  if (!inserted) return inserted.failure();
  return Message{db.last_insert_rowid(), role, content, created_at};
}

// Writes to exactly the session named, whatever its kind, without looking for or creating another.
Result<Message> insert_session_message(const sql::Connection& db, std::int64_t session_id,
                                       const std::string& role, const std::string& content) {
  const std::string created_at = now_rfc3339_offset();
  auto inserted = run_change(db,
                             "INSERT INTO messages (session_id, role, content, created_at) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             {session_id, role, content, created_at});
  if (!inserted) return inserted.failure();
  return Message{db.last_insert_rowid(), role, content, created_at};
}

// Answers whether the message's thread has the origin 'manual', not the origin itself. A null
// origin counts as 'import', and an unknown message or a failed query also gives false, so callers
// refuse when in doubt.
bool fetch_message_thread_origin(const sql::Connection& db, std::int64_t message_id) {
  auto st = db.prepare(
      "SELECT COALESCE(t.origin, 'import') FROM messages m "
      "JOIN sessions s ON s.id = m.session_id JOIN threads t ON t.id = s.thread_id "
      "WHERE m.id = ?1");
  if (!st) return false;
  auto origin = sql::query_single_row(*st, {message_id},
                                      [](sqlite3_stmt* s) { return sql::column_text(s, 0); });
  return origin && *origin == "manual";
}

Status remove_manual_message(const sql::Connection& db, std::int64_t message_id) {
  // The same refusal text therefore also covers a message that does not exist.
  if (!fetch_message_thread_origin(db, message_id)) {
    return fail("Only manual messages can be deleted.");
  }
  auto changed = run_change(db, "DELETE FROM messages WHERE id = ?1", {message_id});
  if (!changed) return changed.failure();
  return {};
}

Status store_manual_message_content(const sql::Connection& db, std::int64_t message_id,
                                    const std::string& new_content) {
  if (!fetch_message_thread_origin(db, message_id)) {
    return fail("Only manual messages can be edited.");
  }
  auto changed =
      run_change(db, "UPDATE messages SET content = ?1 WHERE id = ?2", {new_content, message_id});
  if (!changed) return changed.failure();
  return {};
}

// Does not use optional_row, so an unknown message is a failure; the prefix is put before both
// prepare and query errors.
Result<std::int64_t> get_message_thread_id(const sql::Connection& db, std::int64_t message_id) {
  constexpr std::string_view kPrefix = "Failed to get thread ID for message: ";
  auto st = db.prepare(
      "SELECT s.thread_id FROM messages m JOIN sessions s ON s.id = m.session_id WHERE m.id = ?1");
  if (!st) return fail(std::string(kPrefix) + st.error());
  auto id = sql::query_single_row(*st, {message_id},
                                  [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
  if (!id) return fail(std::string(kPrefix) + id.error());
  return *id;
}

Status add_message_to_project(const sql::Connection& db, std::int64_t project_id,
                              std::int64_t message_id, const std::optional<std::string>& note,
                              const std::optional<std::string>& tags) {
  // The explicit return type is needed because the two branches return different types. An absent
  // value becomes NULL, while an empty string stays an empty string.
  const auto text_or_null = [](const std::optional<std::string>& v) -> sql::Param {
    if (v) return *v;
    return nullptr;
  };
  // OR IGNORE skips a row that would break a uniqueness rule and still answers success, so the
  // existing row keeps its note and tags. SQLite does not apply it to foreign key violations,
  // which still fail.
  auto changed = run_change(
      db,
      "INSERT OR IGNORE INTO project_message_refs "
      "(project_id, message_id, note, tags, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      {project_id, message_id, text_or_null(note), text_or_null(tags), now_rfc3339_offset()});
  if (!changed) return changed.failure();
  return {};
}

}  // namespace qm
