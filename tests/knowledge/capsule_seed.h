#pragma once
// A real capsule database in a fresh temporary folder, seeded with projects, threads, sessions
// and messages by plain SQL (the library's own store is not needed for that), through one
// connection with foreign keys enforced: the one the program holds while a capsule is open, which
// the code under test borrows as `open()`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capsule/capsule_commands.h"
#include "knowledge/index_reader.h"
#include "knowledge/message_index.h"
#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm::testing {

// The capsule at `path` as a command borrows it: a connection of its own, opened the way the
// program opens a capsule's.
inline OpenCapsule open_capsule_at(const std::filesystem::path& path) {
  auto db = open_runs_db(path);
  if (!db) {
    ADD_FAILURE() << db.error();
    return {};
  }
  return {std::make_shared<const sql::Connection>(std::move(*db)), path};
}

// The inode of the folder at `path` (0 when none): a folder swapped in place has a new one.
inline ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

class SeededCapsule {
 public:
  explicit SeededCapsule(std::string file_name = "research.db") : path_(dir_ / file_name) {
    auto created = init_db(path_, DbFile::create_if_missing);
    if (!created) ADD_FAILURE() << created.error();
    reopen();
  }

  // Opens the file at the path again, as opening the capsule again would (a file renamed over the
  // path is seen only then); the connection before it goes.
  void reopen() { open_ = open_capsule_at(path_); }

  const OpenCapsule& open() const { return open_; }

  // A sync that writes its messages, and those a sync before kept beside the held index, into the
  // index itself: for tests of what the index's files hold.
  Status sync_into_index(const IndexChange& change = {}) {
    index_reader::lease(path_).want_recent_written();
    return sync_message_index(open_, change);
  }
  const std::string path() const { return path_.string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path index_dir() const { return dir_ / (path_.stem().string() + ".idx"); }
  const sql::Connection& db() const { return open_.db(); }

  // Runs one statement and answers the last inserted row id.
  std::int64_t exec(std::string_view statement, std::initializer_list<sql::Param> params = {}) {
    auto st = db().prepare(statement);
    EXPECT_TRUE(st) << st.error() << " in " << statement;
    if (!st) return 0;
    auto bound = st->bind_all(std::span<const sql::Param>(params.begin(), params.size()));
    EXPECT_TRUE(bound) << bound.error();
    auto ran = st->run();
    EXPECT_TRUE(ran) << ran.error() << " in " << statement;
    return db().last_insert_rowid();
  }

  std::int64_t scalar(std::string_view query, std::initializer_list<sql::Param> params = {}) {
    auto st = db().prepare(query);
    EXPECT_TRUE(st) << st.error();
    if (!st) return 0;
    auto row =
        sql::query_single_row(*st, std::span<const sql::Param>(params.begin(), params.size()),
                              [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
    EXPECT_TRUE(row) << row.error();
    return row ? *row : 0;
  }

  std::int64_t project(std::string_view name, std::optional<std::int64_t> id = std::nullopt) {
    if (id) {
      return exec(
          "INSERT INTO projects (id, name, created_at, origin) VALUES (?1, ?2, "
          "'2026-01-01T00:00:00Z', 'manual')",
          {*id, std::string(name)});
    }
    return exec(
        "INSERT INTO projects (name, created_at, origin) VALUES (?1, "
        "'2026-01-01T00:00:00Z', 'manual')",
        {std::string(name)});
  }

  // A thread with one session; answers the thread id (the session id is the thread's session()).
  std::int64_t thread(std::int64_t project_id, std::string_view title,
                      std::optional<std::int64_t> id = std::nullopt) {
    std::int64_t thread_id = 0;
    if (id) {
      thread_id = exec(
          "INSERT INTO threads (id, project_id, title, origin, created_at) VALUES "
          "(?1, ?2, ?3, 'manual', '2026-01-02T00:00:00Z')",
          {*id, project_id, std::string(title)});
    } else {
      thread_id = exec(
          "INSERT INTO threads (project_id, title, origin, created_at) VALUES "
          "(?1, ?2, 'manual', '2026-01-02T00:00:00Z')",
          {project_id, std::string(title)});
    }
    exec("INSERT INTO sessions (thread_id, started_at) VALUES (?1, '2026-01-02T00:00:00Z')",
         {thread_id});
    return thread_id;
  }

  std::int64_t session_of(std::int64_t thread_id) {
    return scalar("SELECT MIN(id) FROM sessions WHERE thread_id = ?1", {thread_id});
  }

  std::int64_t message(std::int64_t thread_id, std::string_view content,
                       std::string_view created_at = "2026-01-03T10:00:00Z",
                       std::optional<std::int64_t> id = std::nullopt) {
    const std::int64_t session = session_of(thread_id);
    if (id) {
      return exec(
          "INSERT INTO messages (id, session_id, role, content, created_at) VALUES "
          "(?1, ?2, 'user', ?3, ?4)",
          {*id, session, std::string(content), std::string(created_at)});
    }
    return exec(
        "INSERT INTO messages (session_id, role, content, created_at) VALUES "
        "(?1, 'user', ?2, ?3)",
        {session, std::string(content), std::string(created_at)});
  }

  // A message whose session row does not exist (foreign keys off for this one insert).
  std::int64_t orphan_message(std::string_view content) {
    EXPECT_TRUE(db().exec("PRAGMA foreign_keys = OFF;"));
    const std::int64_t id = exec(
        "INSERT INTO messages (session_id, role, content, created_at) VALUES "
        "(987654321, 'user', ?1, '2026-01-03T10:00:00Z')",
        {std::string(content)});
    EXPECT_TRUE(db().exec("PRAGMA foreign_keys = ON;"));
    return id;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  OpenCapsule open_;
};

}  // namespace qm::testing
