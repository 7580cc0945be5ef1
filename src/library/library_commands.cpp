/*
 * Runs each library command against a database path: the store commands open a connection, hand it
 * to one store function and close it when the result is returned. A failed open comes back as the
 * command's own failure, and the store function is then not called. The import differs, because it
 * works in two stages: it writes through its own connection, then passes the new message ids to
 * the index by path. The media commands pass the path straight on and open nothing here.
 */
#include "library/library_commands.h"

#include "knowledge/message_index.h"
#include "library/import_writer.h"
#include "library/library_store.h"
#include "library/source_assets.h"
#include "storage/db.h"

namespace qm {
namespace {

// Opens the capsule with foreign keys on and runs one store operation on it.
template <class Operation>
auto with_library_db(const std::string& db_path, Operation&& operation)
    -> decltype(operation(std::declval<const sql::Connection&>())) {
  // The connection lives in this local, so it closes when the call returns; an operation must
  // answer values that do not refer to the connection.
  auto db = open_runs_db(db_path);
  // The return type is taken from the operation, so this one line has to convert to every Result
  // and Status used below.
  if (!db) return db.failure();
  return operation(*db);
}

}  // namespace

Result<std::vector<Project>> list_projects(const std::string& db_path) {
  return with_library_db(db_path, [](const sql::Connection& db) { return fetch_projects(db); });
}

Result<Project> create_project(const std::string& db_path, const std::string& name) {
  // Capturing by reference is enough because the operation runs before with_library_db returns; it
  // must not be stored for later.
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return insert_manual_project(db, name); });
}

Status rename_project(const std::string& db_path, std::int64_t project_id,
                      const std::string& new_name) {
  return with_library_db(db_path, [&](const sql::Connection& db) {
    return store_project_name(db, project_id, new_name);
  });
}

Result<std::vector<Thread>> list_threads(const std::string& db_path, std::int64_t project_id) {
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return fetch_project_threads(db, project_id); });
}

Result<Thread> create_manual_thread(const std::string& db_path, std::int64_t project_id,
                                    const std::string& title) {
  return with_library_db(db_path, [&](const sql::Connection& db) {
    return insert_manual_thread(db, project_id, title);
  });
}

Status rename_thread(const std::string& db_path, std::int64_t thread_id,
                     const std::string& new_title) {
  return with_library_db(db_path, [&](const sql::Connection& db) {
    return store_thread_title(db, thread_id, new_title);
  });
}

Result<std::vector<Message>> get_thread_messages(const std::string& db_path,
                                                 std::int64_t thread_id) {
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return fetch_thread_messages(db, thread_id); });
}

Result<std::vector<Session>> list_sessions_for_thread(const std::string& db_path,
                                                      std::int64_t thread_id) {
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return fetch_thread_sessions(db, thread_id); });
}

Result<std::vector<Message>> list_messages_for_session(const std::string& db_path,
                                                       std::int64_t session_id) {
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return fetch_session_messages(db, session_id); });
}

Result<std::int64_t> get_message_thread_id(const std::string& db_path, std::int64_t message_id) {
  return with_library_db(
      db_path, [&](const sql::Connection& db) { return fetch_message_thread_id(db, message_id); });
}

Status add_message_to_project(const std::string& db_path, std::int64_t project_id,
                              std::int64_t message_id, const std::optional<std::string>& note,
                              const std::optional<std::string>& tags) {
  return with_library_db(db_path, [&](const sql::Connection& db) {
    return insert_project_message_ref(db, project_id, message_id, note, tags);
  });
}

Result<std::string> import_ai_export(const std::string& db_path, const std::string& provider,
                                     const std::string& path) {
  // Both are declared outside the block because they are needed after the connection and the
  // outcome are gone.
  IndexChange change;
  std::string summary;
  {
    // The block ends this connection's life before the index sync starts, since the sync is given
    // only the path and not this connection.
    auto db = open_runs_db(db_path);
    if (!db) return db.failure();
    auto outcome = ingest_ai_export(*db, db_path, provider, path);
    // Leaving here skips the sync, so a refused or failed import does not touch the index.
    if (!outcome) return outcome.failure();
    summary = std::move(outcome->summary);
    change.message_ids = std::move(outcome->message_ids);
  }
  // On failure the summary is dropped and the sync's text is answered, so an error from this
  // command does not prove that nothing was imported.
  if (auto synced = sync_message_index(db_path, change); !synced) return synced.failure();
  return summary;
}

Result<std::vector<SourceAsset>> list_source_assets_command(
    const std::string& db_path, const std::optional<std::string>& source_provider,
    const std::optional<std::int64_t>& limit, const std::optional<std::int64_t>& offset) {
  return list_source_assets(db_path, source_provider, limit, offset);
}

Result<std::string> get_source_asset_data_url_command(const std::string& db_path,
                                                      std::int64_t asset_id) {
  return get_source_asset_data_url(db_path, asset_id);
}

}  // namespace qm
