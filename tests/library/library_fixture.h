#pragma once
// A real capsule database in a fresh temporary folder, with small helpers to write rows by hand,
// read them back as text and build zip archives with libzip. One connection (foreign keys on)
// serves the helpers and the code under test, as the program's open capsule does: `db()` where a
// function takes the connection, `capsule()` where it also takes the capsule's path.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capsule/capsule_commands.h"
#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm::testing {

using Rows = std::vector<std::vector<std::string>>;

class LibraryCapsule : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = (dir_ / "lib.db").string();
    auto made = init_db(db_path_, DbFile::create_if_missing);
    ASSERT_TRUE(made) << made.error();
    auto db = open_runs_db(db_path_);
    ASSERT_TRUE(db) << db.error();
    capsule_ = {std::make_shared<const sql::Connection>(std::move(*db)), db_path_};
  }

  const sql::Connection& db() const { return capsule_.db(); }
  const OpenCapsule& capsule() const { return capsule_; }
  const std::string& db_path() const { return db_path_; }
  const TempDir& dir() const { return dir_; }

  // Runs statements; fails the test on an error.
  void exec(const std::string& text) const {
    auto done = db().exec(text);
    ASSERT_TRUE(done) << done.error() << " in " << text;
  }
  std::int64_t insert(const std::string& text) const {
    exec(text);
    return db().last_insert_rowid();
  }
  // Every column of every row as text; NULL reads "<null>".
  Rows query(const std::string& text) const {
    Rows rows;
    auto st = db().prepare(text);
    EXPECT_TRUE(st) << st.error();
    if (!st) return rows;
    for (;;) {
      auto step = st->step();
      EXPECT_TRUE(step) << step.error();
      if (!step || !*step) break;
      std::vector<std::string> row;
      for (int i = 0; i < st->column_count(); ++i) {
        const auto* value = sqlite3_column_text(st->handle(), i);
        row.push_back(value ? reinterpret_cast<const char*>(value) : "<null>");
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::string scalar(const std::string& text) const {
    const Rows rows = query(text);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }
  std::int64_t count(const std::string& table) const {
    return std::stoll(scalar("SELECT COUNT(*) FROM " + table));
  }

  // A library source (origin `provider`) with one imported thread and one chat session.
  struct Source {
    std::int64_t project = 0;
    std::int64_t thread = 0;
    std::int64_t session = 0;
  };
  Source add_source(const std::string& provider = "chatgpt",
                    const std::string& title = "Imported") const {
    Source s;
    s.project = insert("INSERT INTO projects (name, created_at, origin) VALUES ('" + provider +
                       " import', '2026-01-01T00:00:00+00:00', '" + provider + "')");
    s.thread = insert("INSERT INTO threads (project_id, title, origin, created_at) VALUES (" +
                      std::to_string(s.project) + ", '" + title +
                      "', 'import', '2026-01-02T00:00:00+00:00')");
    s.session = insert("INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (" +
                       std::to_string(s.thread) + ", '2026-01-02T00:00:00+00:00', NULL, 'chat')");
    return s;
  }
  std::int64_t add_message(std::int64_t session, const std::string& role,
                           const std::string& content,
                           const std::string& created_at = "2026-01-03T00:00:00+00:00") const {
    auto st = db().prepare(
        "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(st);
    const std::vector<sql::Param> params{session, role, content, created_at};
    EXPECT_TRUE(st->bind_all(params));
    EXPECT_TRUE(st->run());
    return db().last_insert_rowid();
  }

 private:
  TempDir dir_;
  std::string db_path_;
  OpenCapsule capsule_;
};

// Writes a zip archive of (name, bytes) entries, stored or deflated, in the order given.
inline void write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries,
                      bool deflate = true) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << error;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

}  // namespace qm::testing
