#pragma once
// A real capsule, created and opened through the capsule command in a fresh data folder, with
// the library rows a run refers to seeded straight into its database with SQL, and page calls
// that answer parsed JSON.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/command_fixture.h"

namespace qm::testing {

class RunCapsule {
 public:
  RunCapsule() {
    auto created = fx_.call("create_capsule", {{"path", "runs.db"}, {"passphrase", "pw"}});
    if (!created.ok) throw std::runtime_error("create_capsule: " + created.text);
    db_path_ = nlohmann::json::parse(created.text).at("path").get<std::string>();
  }

  const std::string& db_path() const { return db_path_; }
  // The connection the open capsule holds, which every command borrows.
  const sql::Connection& db() { return *fx_.state().capsule.db; }
  CommandFixture& fixture() { return fx_; }

  // The answer of a call that must succeed, parsed.
  nlohmann::json ok(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = fx_.call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
  }

  // The rejection text of a call that must fail.
  std::string rejected(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = fx_.call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.text;
    return reply.ok ? std::string() : reply.text;
  }

  // ---- seeding and reading with plain SQL ----------------------------------------------------

  std::int64_t insert(std::string_view statement, std::initializer_list<sql::Param> params) {
    auto db = connection();
    auto st = db.prepare(statement);
    if (!st) throw std::runtime_error(st.error());
    if (auto bound = st->bind_all(params); !bound) throw std::runtime_error(bound.error());
    if (auto done = st->run(); !done) throw std::runtime_error(done.error());
    return db.last_insert_rowid();
  }

  std::int64_t project(const std::string& name) {
    return insert("INSERT INTO projects (name, created_at, origin) VALUES (?1, ?2, 'manual')",
                  {name, std::string("2026-01-01T00:00:00+00:00")});
  }
  std::int64_t thread(std::int64_t project_id, const std::string& title) {
    return insert(
        "INSERT INTO threads (project_id, title, origin, created_at) VALUES (?1, ?2, 'manual', ?3)",
        {project_id, title, std::string("2026-01-01T00:00:00+00:00")});
  }
  std::int64_t session(std::int64_t thread_id, std::optional<std::string> kind) {
    return insert(
        "INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (?1, ?2, NULL, ?3)",
        {thread_id, std::string("2026-01-01T00:00:00+00:00"),
         kind ? sql::Param{*kind} : sql::Param{nullptr}});
  }
  std::int64_t message(std::int64_t session_id, const std::string& content,
                       const std::string& created_at = "2026-01-02T03:04:05+00:00") {
    return insert(
        "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, 'user', ?2, ?3)",
        {session_id, content, created_at});
  }

  // Runs a statement on a connection with foreign keys on, as every store of the program does;
  // answers SQLite's text on failure, "" on success.
  std::string exec(std::string_view statement) {
    auto db = connection();
    auto done = db.exec(statement);
    return done ? std::string() : done.error();
  }

  std::int64_t count(std::string_view table) {
    auto db = connection();
    auto st = db.prepare("SELECT COUNT(*) FROM " + std::string(table));
    auto n =
        sql::query_single_row(*st, {}, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
    if (!n) throw std::runtime_error(n.error());
    return *n;
  }

  sql::Connection connection() {
    auto db = open_runs_db(db_path_);
    if (!db) throw std::runtime_error(db.error());
    return std::move(*db);
  }

 private:
  CommandFixture fx_;
  std::string db_path_;
};

}  // namespace qm::testing
