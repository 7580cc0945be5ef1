/*
 * Creates a capsule on disk and keeps one shared connection to it for the code under test, while
 * each seeding or reading helper opens a second connection, runs one statement and closes it
 * again. Seeds go through run, which returns the new row's id for use in later calls, and the
 * readers take column 0 of what they select. Both kinds of connection reach the same database
 * file, so a change made in a transaction still open on the shared one is not visible to the
 * helpers. Failures are thrown as std::runtime_error, so a test needs no checks of its own around
 * a helper.
 */
#pragma once
// A real capsule in a fresh data folder with the connection its commands borrow, and helpers that
// seed rows straight into its database on connections of their own, the way other writers (the
// import, the Lab's runs) leave them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "capsule/capsule_commands.h"
#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm::testing {

struct SeedItem {
  std::string key = "tone";
  std::string value = "Short answers";
  std::string type = "preference";
  std::string scope = "global";
  // Empty is stored as NULL, which suits the global default. Nothing here checks that scope and
  // scope_id fit together.
  std::optional<std::int64_t> scope_id;
  std::string status = "active";
  bool pinned = false;
  std::optional<double> confidence;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_confirmed_at;
  // Unlike the other optional fields, an empty value is not stored as NULL: the row gets the time
  // of the insert.
  std::optional<std::string> updated_at;
};

class MemoryCapsule {
 public:
  // The managed state lives only as long as this constructor, so the fixture opens a connection of
  // its own for the tests. A throw on the way still destroys dir_, which is already built by then.
  MemoryCapsule() {
    ManagedState state;
    auto status = create_capsule(AppHandle{dir_.path() / "data"}, state, "memory.db", "pw");
    if (!status || !status->path) throw std::runtime_error("capsule not created");
    path_ = *status->path;
    auto db = open_runs_db(path_);
    if (!db) throw std::runtime_error(db.error());
    db_ = std::make_shared<const sql::Connection>(std::move(*db));
  }

  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }
  // The connection the commands borrow while the capsule is open (foreign keys on).
  const sql::Connection& db() const { return *db_; }
  // The open capsule as the commands that also touch its files borrow it.
  OpenCapsule open() const { return OpenCapsule{db_, path_}; }

  sql::Connection connect() const {
    auto db = open_capsule_db(path_);
    if (!db) throw std::runtime_error(db.error());
    return std::move(*db);
  }

  void exec(std::string_view sql_text) const {
    auto db = connect();
    auto s = db.exec(sql_text);
    if (!s) throw std::runtime_error(s.error() + " in " + std::string(sql_text));
  }

  // The row id is read from the connection that ran the statement, because SQLite keeps it per
  // connection. It means something only after an INSERT.
  std::int64_t run(std::string_view sql_text, std::vector<sql::Param> params = {}) const {
    auto db = connect();
    auto st = db.prepare(sql_text);
    if (!st) throw std::runtime_error(st.error());
    if (auto b = st->bind_all(params); !b) throw std::runtime_error(b.error());
    if (auto r = st->run(); !r) throw std::runtime_error(r.error());
    return db.last_insert_rowid();
  }

  std::int64_t integer(std::string_view sql_text, std::vector<sql::Param> params = {}) const {
    auto db = connect();
    auto st = db.prepare(sql_text);
    if (!st) throw std::runtime_error(st.error());
    auto v = sql::query_single_row(*st, params,
                                   [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
    if (!v) throw std::runtime_error(v.error());
    return *v;
  }

  // A NULL column comes back as an empty optional, while a failed query throws, so the two cannot
  // be confused.
  std::optional<std::string> text(std::string_view sql_text,
                                  std::vector<sql::Param> params = {}) const {
    auto db = connect();
    auto st = db.prepare(sql_text);
    if (!st) throw std::runtime_error(st.error());
    auto v = sql::query_single_row(
        *st, params, [](sqlite3_stmt* row) { return sql::column_optional_text(row, 0); });
    if (!v) throw std::runtime_error(v.error());
    return *v;
  }

  std::vector<std::string> texts(std::string_view sql_text,
                                 std::vector<sql::Param> params = {}) const {
    auto db = connect();
    auto st = db.prepare(sql_text);
    if (!st) throw std::runtime_error(st.error());
    auto v = sql::query_rows(*st, params, [](sqlite3_stmt* row) -> Result<std::string> {
      auto t = sql::column_optional_text(row, 0);
      if (!t) return t.failure();
      // NULL becomes a visible marker, so the row keeps its place in the list. A column that
      // really holds this text would look the same.
      return t->value_or("<null>");
    });
    if (!v) throw std::runtime_error(v.error());
    return *v;
  }

  // An item as the import writes one: no conflict policy, no decision.
  std::int64_t seed_item(const SeedItem& item) const {
    // Both branches are spelled as sql::Param because an integer and nullptr share no common type
    // for the conditional operator.
    const auto opt_i = [](const std::optional<std::int64_t>& v) {
      return v ? sql::Param{*v} : sql::Param{nullptr};
    };
    const auto opt_d = [](const std::optional<double>& v) {
      return v ? sql::Param{*v} : sql::Param{nullptr};
    };
    const auto opt_t = [](const std::optional<std::string>& v) {
      return v ? sql::Param{*v} : sql::Param{nullptr};
    };
    // COALESCE fills in the current time in UTC with milliseconds when ?11 is NULL, in the same
    // form as 2026-03-01T10:00:00.000Z, so seeded and generated times compare correctly as text.
    return run(
        "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
        "source_kind, pinned, expires_at, last_confirmed_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, 'claude_import', ?8, ?9, ?10, "
        "COALESCE(?11, strftime('%Y-%m-%dT%H:%M:%fZ','now')))",
        {item.type, item.scope, opt_i(item.scope_id), item.key, item.value, opt_d(item.confidence),
         item.status, std::int64_t{item.pinned ? 1 : 0}, opt_t(item.expires_at),
         opt_t(item.last_confirmed_at), opt_t(item.updated_at)});
  }

  // Runs seeded with the default time share the same created_at, so a test about order by time has
  // to pass its own.
  std::int64_t seed_run(const std::optional<std::string>& request_json,
                        std::string created_at = "2026-03-01T10:00:00.000Z") const {
    return run(
        "INSERT INTO runs (mode, provider, model, status, request_json, created_at) "
        "VALUES ('chat', 'ollama', 'm', 'succeeded', ?1, ?2)",
        {request_json ? sql::Param{*request_json} : sql::Param{nullptr}, created_at});
  }

  // The status is written as given, so a test can start from an accepted proposal without a
  // review. The payload is not checked, which also allows malformed JSON.
  std::int64_t seed_proposal(std::string type, std::string status, std::string payload,
                             std::string scope = "global") const {
    return run(
        "INSERT INTO memory_proposals (proposal_type, target_scope, payload_json, status) "
        "VALUES (?1, ?2, ?3, ?4)",
        {type, scope, payload, status});
  }

  // The dereference relies on the item having a status that is not NULL.
  std::string item_status(std::int64_t id) const {
    return *text("SELECT status FROM saved_memory_items WHERE id = ?1", {id});
  }

  // "action data_json" of an item's decisions, oldest first.
  std::vector<std::string> decisions(std::int64_t item_id) const {
    // In SQL, joining text with NULL gives NULL, which would lose the action as well. With
    // COALESCE, an action "created" without data reads "created null".
    return texts(
        "SELECT action || ' ' || COALESCE(data_json, 'null') FROM saved_memory_decisions "
        "WHERE item_id = ?1 ORDER BY id",
        {item_id});
  }

 private:
  // Members are destroyed in reverse order, so db_ lets go of its connection before the folder
  // object goes. Keep dir_ first, and let no OpenCapsule from open() outlive the fixture.
  TempDir dir_;
  std::string path_;
  std::shared_ptr<const sql::Connection> db_;
};

}  // namespace qm::testing
