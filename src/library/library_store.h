#pragma once
// The library's rows: projects hold threads, threads hold sessions, sessions hold messages.
//
// Every operation works on the open capsule's connection (foreign keys on, so an insert under a
// missing parent fails with "FOREIGN KEY constraint failed" and deletes cascade) and runs
// statement by statement, without a transaction of its own. The functions named as page commands
// are those commands; the rest are steps of the operations in work_service.h. A project's origin is
// 'manual' for an editable project and the importing provider for a library source; a thread's
// origin is 'manual' or 'import'. Only messages of manual threads may be edited or deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/library_records.h"
#include "storage/sqlite.h"

namespace qm {

// Projects newest first (no second key: equal times come back in the database's order).
Result<std::vector<Project>> list_projects(const sql::Connection& db);
// Stores the name as given; the page trims and refuses empty input.
Result<Project> create_project(const sql::Connection& db, const std::string& name);
// Trims the name; "Project name cannot be empty", "Project not found".
Status rename_project(const sql::Connection& db, std::int64_t project_id,
                      const std::string& new_name);
// "Project not found" when no row went.
Status remove_project_row(const sql::Connection& db, std::int64_t project_id);

// The project's threads newest first, each with the number of its messages.
Result<std::vector<Thread>> list_threads(const sql::Connection& db, std::int64_t project_id);
// The thread and its first session (no title, no kind), one clock reading for both.
Result<Thread> create_manual_thread(const sql::Connection& db, std::int64_t project_id,
                                    const std::string& title);
// Any title, also an empty one; an id without a row changes nothing and is no error.
Status rename_thread(const sql::Connection& db, std::int64_t thread_id,
                     const std::string& new_title);
Status remove_thread_row(const sql::Connection& db, std::int64_t thread_id);

// Every message of every session of the thread, oldest (lowest id) first.
Result<std::vector<Message>> get_thread_messages(const sql::Connection& db, std::int64_t thread_id);
// Newest session first.
Result<std::vector<Session>> list_sessions_for_thread(const sql::Connection& db,
                                                      std::int64_t thread_id);
Result<std::vector<Message>> list_messages_for_session(const sql::Connection& db,
                                                       std::int64_t session_id);

// Appends to the thread's newest session whose kind reads 'chat' (NULL counts as 'chat'), or to a
// new 'chat' session when it has none.
Result<Message> insert_thread_message(const sql::Connection& db, std::int64_t thread_id,
                                      const std::string& role, const std::string& content);
Result<Message> insert_session_message(const sql::Connection& db, std::int64_t session_id,
                                       const std::string& role, const std::string& content);

// True only when the message's thread has the origin "manual"; a NULL origin reads 'import', and
// a missing message or a failed read answers false.
bool fetch_message_thread_origin(const sql::Connection& db, std::int64_t message_id);
// "Only manual messages can be deleted." / "Only manual messages can be edited." otherwise.
Status remove_manual_message(const sql::Connection& db, std::int64_t message_id);
Status store_manual_message_content(const sql::Connection& db, std::int64_t message_id,
                                    const std::string& new_content);

// "Failed to get thread ID for message: " and the database's text on any failure.
Result<std::int64_t> get_message_thread_id(const sql::Connection& db, std::int64_t message_id);

// INSERT OR IGNORE: a pair already linked keeps its first note and tags.
Status add_message_to_project(const sql::Connection& db, std::int64_t project_id,
                              std::int64_t message_id, const std::optional<std::string>& note,
                              const std::optional<std::string>& tags);

}  // namespace qm
