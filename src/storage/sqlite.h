#pragma once
// A thin RAII layer over SQLite: one connection per operation, statements prepared per call and
// finalised with it, parameters bound by position, columns read strictly by storage class.
//
//   auto db = sql::Connection::open(path);           // READWRITE|CREATE|URI|NOMUTEX, 5 s busy
//   if (!db) return db.failure();
//   auto st = db->prepare("SELECT id, name FROM projects WHERE id = ?1");
//   if (!st) return st.failure();
//   auto row = sql::query_single_row(*st, {sql::Param{id}}, map_row<Project>);
//
// Every error is already its display text ("Query returned no rows", "Invalid column type Null
// at index: 0, name: id", SQLite's own message, ...); a missing row and a repeated unique key
// also carry their code (not_found, constraint_unique).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "base/result.h"

namespace qm::sql {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

struct Blob {
  std::vector<unsigned char> bytes;
};

// One positional parameter. An absent optional value binds as NULL.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

class Statement;

// What a module above keeps for one connection alone, for as long as it is open: rows it read,
// with what tells it whether they are still the stored ones. Freed before the connection closes.
// Like the connection, used by one thread at a time.
class ConnectionMemo {
 public:
  ConnectionMemo() = default;
  ConnectionMemo(const ConnectionMemo&) = delete;
  ConnectionMemo& operator=(const ConnectionMemo&) = delete;
  virtual ~ConnectionMemo() = default;
};

// What a connection asks before each commit: nothing to let it happen, or the text it is refused
// with. Runs inside SQLite's commit callback.
using CommitCheck = std::function<std::optional<std::string>()>;
struct CommitGuard {
  CommitCheck check;
  std::string refusal;  // the text of the latest refused commit
};

class Connection {
 public:
  // Opens read-write, creating the file when missing, URI names accepted, no connection mutex;
  // busy timeout 5000 ms and extended result codes. Foreign keys stay as the caller sets them.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        guard_(std::move(other.guard_)),
        memos_(std::move(other.memos_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

  // Runs one or more statements without parameters ("PRAGMA foreign_keys = ON", DDL).
  Status exec(std::string_view sql) const;
  Result<Statement> prepare(std::string_view sql) const;
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string error_message() const;

  // From now on every commit first asks `check`: a text refuses it, the transaction rolls back
  // and the statement that would have committed fails with that text.
  void guard_commits(CommitCheck check);

  // The `Memo` (a ConnectionMemo) this connection keeps, made empty on first use. A cache of
  // what was read through it, hence offered by a const connection.
  template <class Memo>
  Memo& memo() const;

 private:
  // Never read or written: its address tells one kind of memo from another (a variable that is
  // not const, so that no constant merging gives two kinds one address).
  template <class Memo>
  static inline char memo_tag_ = 0;

  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<CommitGuard> guard_;  // its address is the commit callback's, kept over moves
  mutable std::vector<std::pair<const void*, std::unique_ptr<ConnectionMemo>>> memos_;
};

template <class Memo>
Memo& Connection::memo() const {
  static_assert(std::is_base_of_v<ConnectionMemo, Memo>);
  const void* const tag = &memo_tag_<Memo>;
  for (const auto& [kept_tag, kept] : memos_) {
    if (kept_tag == tag) return static_cast<Memo&>(*kept);
  }
  return static_cast<Memo&>(*memos_.emplace_back(tag, std::make_unique<Memo>()).second);
}

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), guard_(other.guard_) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* handle() const { return stmt_; }
  int parameter_count() const;
  int column_count() const;

  Status bind(int position, const Param& value);
  Status bind(int position, std::int64_t value);
  Status bind(int position, double value);
  Status bind(int position, bool value);  // INTEGER 1 or 0
  Status bind(int position, std::string_view text);
  Status bind(int position, const char* text) { return bind(position, std::string_view(text)); }
  Status bind(int position, const std::string& text) {
    return bind(position, std::string_view(text));
  }
  Status bind(int position, std::nullptr_t);
  template <class T>
  Status bind(int position, const std::optional<T>& value) {
    return value ? bind(position, *value) : bind(position, nullptr);
  }
  // Binds positions 1..n and checks the count against the statement's parameters, as a
  // single-row query does ("Wrong number of parameters passed to query. Got G, needed N").
  Status bind_all(std::span<const Param> params);

  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  void reset();
  // Steps to the end, for statements that change data; SQLite's message on failure.
  Status run();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, const CommitGuard* guard) : stmt_(stmt), guard_(guard) {}
  std::string error_message() const;
  sqlite3_stmt* stmt_ = nullptr;
  const CommitGuard* guard_ = nullptr;
};

// A deferred transaction that rolls back unless committed. Begun inside another transaction on
// the same connection (one operation made of others) it is a savepoint of the outer one: its
// commit keeps its work for the outer transaction to commit, and its rollback takes back only
// its own work.
class Transaction {
 public:
  static Result<Transaction> begin(const Connection& db);
  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  Transaction(const Connection* db, bool nested) : db_(db), nested_(nested) {}
  const Connection* db_;
  bool nested_;
};

// ---- column reads: strictly by storage class ---------------------------------------------
// Each returns false and sets `error` to the display text on failure.
bool read_column(sqlite3_stmt* stmt, int index, std::int64_t& out, std::string& error);
bool read_column(sqlite3_stmt* stmt, int index, bool& out, std::string& error);
bool read_column(sqlite3_stmt* stmt, int index, double& out, std::string& error);
bool read_column(sqlite3_stmt* stmt, int index, std::string& out, std::string& error);
template <class T>
bool read_column(sqlite3_stmt* stmt, int index, std::optional<T>& out, std::string& error);

// Result-returning forms for hand-written mappings.
Result<std::int64_t> column_i64(sqlite3_stmt* stmt, int index);
Result<std::optional<std::int64_t>> column_optional_i64(sqlite3_stmt* stmt, int index);
Result<bool> column_bool(sqlite3_stmt* stmt, int index);
Result<std::string> column_text(sqlite3_stmt* stmt, int index);
Result<std::optional<std::string>> column_optional_text(sqlite3_stmt* stmt, int index);
Result<std::optional<double>> column_optional_f64(sqlite3_stmt* stmt, int index);

// "Invalid column index: {i}" unless the index is below the column count; the type check text.
bool check_column_index(sqlite3_stmt* stmt, int index, std::string& error);
std::string invalid_column_type_text(sqlite3_stmt* stmt, int index);
std::string_view storage_class_name(int sqlite_type);

// ---- queries -------------------------------------------------------------------------------
// Binds, steps once and maps the first row; "Query returned no rows" (code not_found) when
// there is none. The statement is reset on every way out. `map` takes the sqlite3_stmt* and
// returns Result<T>.
template <class Map>
auto query_single_row(Statement& stmt, std::span<const Param> params, Map&& map)
    -> decltype(map(stmt.handle()));
template <class Map>
auto query_single_row(Statement& stmt, std::initializer_list<Param> params, Map&& map)
    -> decltype(map(stmt.handle())) {
  return query_single_row(stmt, std::span<const Param>(params.begin(), params.size()),
                          std::forward<Map>(map));
}

// Turns a missing row (code not_found) into none and passes a value, or any other error,
// unchanged.
template <class T>
Result<std::optional<T>> optional_row(Result<T> row) {
  if (row) return std::optional<T>(std::move(*row));
  if (row.code() == FailureCode::not_found) return std::optional<T>();
  return row.failure();
}

// Binds, then maps every row; the first failing column of the first failing row ends it.
template <class Map>
auto query_rows(Statement& stmt, std::span<const Param> params, Map&& map)
    -> Result<std::vector<typename decltype(map(stmt.handle()))::value_type>>;
template <class Map>
auto query_rows(Statement& stmt, std::initializer_list<Param> params, Map&& map) {
  return query_rows(stmt, std::span<const Param>(params.begin(), params.size()),
                    std::forward<Map>(map));
}

// ---- template definitions ----------------------------------------------------------------

template <class T>
bool read_column(sqlite3_stmt* stmt, int index, std::optional<T>& out, std::string& error) {
  if (!check_column_index(stmt, index, error)) return false;
  if (sqlite3_column_type(stmt, index) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_column(stmt, index, value, error)) return false;
  out = std::move(value);
  return true;
}

template <class Map>
auto query_single_row(Statement& stmt, std::span<const Param> params, Map&& map)
    -> decltype(map(stmt.handle())) {
  if (auto bound = stmt.bind_all(params); !bound) return bound.failure();
  auto step = stmt.step();
  if (!step) return step.failure();
  if (!*step) {
    stmt.reset();
    return fail(std::string(kNoRowsText), FailureCode::not_found);
  }
  auto mapped = map(stmt.handle());
  stmt.reset();
  return mapped;
}

template <class Map>
auto query_rows(Statement& stmt, std::span<const Param> params, Map&& map)
    -> Result<std::vector<typename decltype(map(stmt.handle()))::value_type>> {
  using Row = typename decltype(map(stmt.handle()))::value_type;
  if (auto bound = stmt.bind_all(params); !bound) return bound.failure();
  std::vector<Row> rows;
  for (;;) {
    auto step = stmt.step();
    if (!step) return step.failure();
    if (!*step) break;
    auto mapped = map(stmt.handle());
    if (!mapped) {
      stmt.reset();
      return mapped.failure();
    }
    rows.push_back(std::move(*mapped));
  }
  stmt.reset();
  return rows;
}

}  // namespace qm::sql
