#pragma once
// Connections to a capsule database and the schema work that brings one up to date.
//
//   auto db = open_capsule_db(path);  // foreign keys off; the file must exist
//   auto db = open_runs_db(path);     // run and memory stores: foreign keys on
//   auto db = open_command_db(path);  // the one the open capsule's commands borrow
// All three refuse a database file that has vanished since the capsule was opened ("unable to open
// database file: {path}") instead of creating an empty one in its place. Only creating a capsule
// makes a new file, through init_db(path, DbFile::create_if_missing).

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/file_io.h"
#include "storage/sqlite.h"

namespace qm {

// What a write to the open capsule, and its copy-back, answer once the capsule's path no longer
// names the file that was opened, or its log.
inline constexpr std::string_view kCapsuleFileChangedText =
    "The capsule file was moved, replaced or deleted; open it again";

// A database file and its write-ahead log as a connection opened them. A connection keeps the
// files it opened whatever happens to their names: its commits would go into a deleted file, or
// beside the file that replaced it. Comparing device and inode tells whether the path still
// names them; while the connection holds them, their inodes cannot be given to other files.
struct OpenedFiles {
  std::filesystem::path db_path;
  std::optional<FileIdentity> database;
  std::optional<FileIdentity> log;  // none where the file keeps its rollback journal

  // What the path and its log's name name now.
  static OpenedFiles at(const std::filesystem::path& db_path);
  // A connection switched to the log makes the log with its first transaction; what is there
  // then, during that transaction, is its log.
  void note_log_once();
  // The database file alone: its identity is set once, when the files are noted.
  bool file_still_at_path() const;
  bool still_at_path() const;
};

enum class DbFile {
  must_exist,         // every connection to a capsule that is open or being opened
  create_if_missing,  // only the one that creates a capsule
};

// Read-write, URI names, no connection mutex, 5 s busy timeout, extended result codes; foreign
// keys stay off. A failure to open answers SQLite's message, ": " and the path.
Result<sql::Connection> open_capsule_db(const std::filesystem::path& db_path,
                                        DbFile file = DbFile::must_exist);

// A connection with "PRAGMA foreign_keys = ON" executed, for the run and memory stores.
Result<sql::Connection> open_runs_db(const std::filesystem::path& db_path);

// The connection an open capsule's commands share: open_runs_db's, with the file switched to the
// write-ahead log (a setting the file keeps) and full syncs asked for by name. A commit then
// waits for one sync of the log instead of the rollback journal's syncs and the file's; it is as
// durable. The log is copied back into the file shortly after each burst of commits, off the
// command's path (storage/wal_checkpoint.h), and when the last connection closes. A file that
// cannot take the log keeps its journal. Every commit first checks that the path still names the
// file and log it opened, and is refused with kCapsuleFileChangedText otherwise; `opened`, when
// given, is set to what the connection opened (its log noted with its first commit).
Result<sql::Connection> open_command_db(const std::filesystem::path& db_path,
                                        std::shared_ptr<const OpenedFiles>* opened = nullptr);

// Removes what SQLite keeps beside a database file (its rollback journal, write-ahead log and the
// log's index), each where present. Beside a removed file they would be taken for the journal or
// log of a new file made under the same name.
void remove_database_side_files(const std::filesystem::path& db_path);

// Opens its own connection, switches foreign keys on, runs the base batch and the ledger
// statement, then every dated migration the ledger does not record yet. Each statement commits
// by itself; a failed migration stays unrecorded and runs again from its first step next time.
Status init_db(const std::filesystem::path& db_path, DbFile file);

Result<bool> migration_applied(const sql::Connection& db, std::string_view id);
// INSERT OR IGNORE: an id already recorded keeps its first `applied_at`.
Status record_migration(const sql::Connection& db, std::string_view id);
// Whether `table` has a column named exactly `column` (case-sensitive); false for a missing
// table.
Result<bool> column_exists(const sql::Connection& db, std::string_view table,
                           std::string_view column);

}  // namespace qm
