/*
 * Wraps SQLite's C interface so that failures come back as Result or Status values carrying a
 * message. Connection::open yields a connection, prepare compiles a statement, values are bound
 * from position 1, step moves through the rows, and the column functions read them from index 0
 * with strict type checks. Transaction drives BEGIN, COMMIT and savepoints through
 * Connection::exec. A connection and its statements share one commit guard, whose refusal text
 * replaces SQLite's own message when the guard stops a commit.
 */
#include "storage/sqlite.h"

#include <climits>

#include "platform/utf8.h"

namespace qm::sql {
namespace {

// Serves failures for which the connection holds no message. SQLITE_TOOBIG, for example, gives
// "Error code 18: string or blob too big".
std::string code_text(int extended_code) {
  return "Error code " + std::to_string(extended_code) + ": " + sqlite3_errstr(extended_code);
}

// The code of the connection's latest failure. SQLite words a repeated unique column, primary
// key and rowid alike ("UNIQUE constraint failed: ..."), so all three are one code here.
FailureCode failure_code_of(sqlite3* db) {
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
      return FailureCode::constraint_unique;
    // Here none means no special category, not success: a NOT NULL or foreign key failure also
    // lands here.
    default:
      return FailureCode::none;
  }
}

// SQLite's own message, or the guard's text where the guard refused the commit.
std::string message_of(sqlite3* db, const CommitGuard* guard) {
  // The refusal text stays in the guard after a refused commit, so the error code must be tested
  // too; otherwise a later, unrelated failure would be reported with the old refusal.
  if (guard != nullptr && sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK &&
      !guard->refusal.empty()) {
    return guard->refusal;
  }
  return sqlite3_errmsg(db);
}

// SQLite's commit callback: non-zero turns the commit into a rollback. Nothing may be thrown
// through it; a check that throws refuses the commit.
int check_commit(void* guard_address) {
  auto& guard = *static_cast<CommitGuard*>(guard_address);
  try {
    auto refusal = guard.check();
    if (!refusal) return 0;
    guard.refusal = std::move(*refusal);
  } catch (...) {
    guard.refusal = "the commit could not be checked";
  }
  return 1;
}

}  // namespace

// ---- Connection ------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection lock, so two threads must not use one connection at the
  // same time. With URI on, a path starting with "file:" is read as a URI.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. The message must be copied out of
  // it before the close, which also accepts null.
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : code_text(rc);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  // exec compares its return code with SQLITE_CONSTRAINT_COMMITHOOK, an extended code that SQLite
  // returns only with this switched on.
  sqlite3_extended_result_codes(db, 1);
  // Lets a call wait up to 5000 ms for another connection's lock before it fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The order matters: memos_ is emptied while the old handle is still open, and the old guard
    // is replaced only after the close because the commit hook holds its address.
    memos_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    // Moving the pointer leaves the guard at the same heap address, so the hook registered with
    // SQLite stays valid.
    guard_ = std::move(other.guard_);
    memos_ = std::move(other.memos_);
  }
  return *this;
}

Connection::~Connection() {
  memos_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::string Connection::error_message() const {
  return message_of(db_, guard_.get());
}

void Connection::guard_commits(CommitCheck check) {
  // The guard lives on the heap because SQLite and the statements keep its raw address. Install it
  // before preparing statements: each one keeps the address that prepare gave it.
  guard_ = std::make_unique<CommitGuard>(CommitGuard{std::move(check), {}});
  sqlite3_commit_hook(db_, check_commit, guard_.get());
}

Status Connection::exec(std::string_view sql) const {
  char* message = nullptr;
  // sqlite3_exec needs terminated text, which a string_view does not promise. It runs several
  // statements in one call and stops at the first that fails; the savepoint undo relies on this.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string error = rc == SQLITE_CONSTRAINT_COMMITHOOK ? message_of(db_, guard_.get())
                        : message != nullptr               ? std::string(message)
                                                           : code_text(rc);
    sqlite3_free(message);
    return fail(std::move(error), failure_code_of(db_));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    std::string message = sqlite3_errmsg(db_);
    const int offset = sqlite3_error_offset(db_);
    // The low byte is the primary code. The offset is negative when the error points at no token.
    // "SELECT nope" gives "no such column: nope in SELECT nope at offset 7".
    if ((rc & 0xFF) == SQLITE_ERROR && offset >= 0) {
      message.append(" in ").append(sql).append(" at offset ").append(std::to_string(offset));
    }
    return fail(std::move(message));
  }
  // Empty text or a lone comment compiles without error but produces no statement.
  if (stmt == nullptr) return fail("the statement text holds no statement");
  return Statement(stmt, guard_.get());
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

// ---- Statement -------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    // The guard is borrowed from the connection, so it is copied and never freed here.
    guard_ = other.guard_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

std::string Statement::error_message() const {
  return message_of(sqlite3_db_handle(stmt_), guard_);
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}
int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

Status Statement::bind(int position, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, position, value) != SQLITE_OK) return fail(error_message());
  return {};
}

Status Statement::bind(int position, double value) {
  if (sqlite3_bind_double(stmt_, position, value) != SQLITE_OK) return fail(error_message());
  return {};
}

Status Statement::bind(int position, bool value) {
  // Stored as integer 1 or 0. The cast selects the 64-bit overload; a plain int would be ambiguous
  // between the numeric ones.
  return bind(position, static_cast<std::int64_t>(value ? 1 : 0));
}

Status Statement::bind(int position, std::string_view text) {
  // SQLite takes the length as an int, so larger sizes are refused before the cast below could
  // change them.
  if (text.size() >= static_cast<std::size_t>(INT_MAX)) return fail(code_text(SQLITE_TOOBIG));
  // An empty text binds as an empty text, never as NULL: give SQLite a non-null pointer.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away once this
  // returns.
  if (sqlite3_bind_text(stmt_, position, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return fail(error_message());
  }
  return {};
}

Status Statement::bind(int position, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, position) != SQLITE_OK) return fail(error_message());
  return {};
}

Status Statement::bind(int position, const Param& value) {
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Blob>) {
          if (v.bytes.size() >= static_cast<std::size_t>(INT_MAX)) {
            return fail(code_text(SQLITE_TOOBIG));
          }
          // A null data pointer would bind NULL, and an empty container may return one. A
          // zero-length zeroblob keeps the value a blob.
          const int rc = v.bytes.empty() ? sqlite3_bind_zeroblob(stmt_, position, 0)
                                         : sqlite3_bind_blob(stmt_, position, v.bytes.data(),
                                                             static_cast<int>(v.bytes.size()),
                                                             SQLITE_TRANSIENT);
          if (rc != SQLITE_OK) return fail(error_message());
          return {};
        } else if constexpr (std::is_same_v<V, std::string>) {
          // A std::string converts both to string_view and to Param, so the explicit view picks
          // the text overload.
          return bind(position, std::string_view(v));
        } else {
          return bind(position, v);
        }
      },
      value);
}

Status Statement::bind_all(std::span<const Param> params) {
  const int needed = parameter_count();
  int given = 0;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const int position = static_cast<int>(k) + 1;
    // Stops at the first surplus value, so the reported count is capped. With 2 needed, 5 values
    // give "Got 3, needed 2", while 1 value gives "Got 1, needed 2". Values before the mismatch
    // are already bound by then.
    if (position == needed + 1) {
      given = needed + 1;
      break;
    }
    if (auto bound = bind(position, params[k]); !bound) return bound;
    given = position;
  }
  if (given != needed) {
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(given) +
                ", needed " + std::to_string(needed));
  }
  return {};
}

Result<bool> Statement::step() {
  // True means a row is ready to read, false means the statement has finished. After false the
  // caller must reset before binding again, as SQLite refuses to bind a statement that has been
  // stepped and not reset.
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Message and code are taken before the reset, while the connection's error state still belongs
  // to this step.
  std::string message = error_message();
  const FailureCode code = failure_code_of(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return fail(std::move(message), code);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

Status Statement::run() {
  // Rows are discarded, but stepping goes on to the end so that the statement completes. A failed
  // step has already reset itself; the bound values survive a reset.
  for (;;) {
    auto stepped = step();
    if (!stepped) return stepped.failure();
    if (!*stepped) break;
  }
  reset();
  return {};
}

// ---- Transaction -----------------------------------------------------------------------------

namespace {
// One name serves every depth because SQLite matches the most recent savepoint of that name.
// Nested transactions must therefore end in reverse order.
constexpr std::string_view kSavepoint = "SAVEPOINT qm_nested";
constexpr std::string_view kReleaseSavepoint = "RELEASE qm_nested";
// ROLLBACK TO undoes the changes but leaves the savepoint in place; the RELEASE removes it.
constexpr std::string_view kUndoSavepoint = "ROLLBACK TO qm_nested; RELEASE qm_nested";
}  // namespace

Result<Transaction> Transaction::begin(const Connection& db) {
  // Autocommit is off exactly while a transaction is open, so zero means this one must be a
  // savepoint inside it.
  const bool nested = sqlite3_get_autocommit(db.handle()) == 0;
  if (auto s = db.exec(nested ? kSavepoint : "BEGIN DEFERRED"); !s) return s.failure();
  // Keeps the connection's address, so the connection must outlive the transaction and stay where
  // it is.
  return Transaction(&db, nested);
}

Transaction::~Transaction() {
  // Runs when commit was never called. The result is dropped because a destructor cannot return
  // it.
  if (db_ != nullptr) (void)db_->exec(nested_ ? kUndoSavepoint : "ROLLBACK");
}

Status Transaction::commit() {
  // Clearing db_ first makes a second commit fail and leaves the destructor nothing to undo,
  // whatever the outcome below.
  const Connection* db = std::exchange(db_, nullptr);
  if (db == nullptr) return fail("transaction already ended");
  // A COMMIT that fails as busy leaves the transaction open, hence the explicit rollback; s
  // already holds the original error. Releasing a nested savepoint does not run the commit guard,
  // which waits for the outer COMMIT.
  if (auto s = db->exec(nested_ ? kReleaseSavepoint : "COMMIT"); !s) {
    (void)db->exec(nested_ ? kUndoSavepoint : "ROLLBACK");
    return s;
  }
  return {};
}

// ---- columns ---------------------------------------------------------------------------------

std::string_view storage_class_name(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

bool check_column_index(sqlite3_stmt* stmt, int index, std::string& error) {
  if (index < 0 || index >= sqlite3_column_count(stmt)) {
    error = "Invalid column index: " + std::to_string(index);
    return false;
  }
  return true;
}

std::string invalid_column_type_text(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  std::string s = "Invalid column type ";
  s.append(storage_class_name(sqlite3_column_type(stmt, index)));
  s.append(" at index: ").append(std::to_string(index));
  s.append(", name: ").append(name != nullptr ? name : "");
  return s;
}

bool read_column(sqlite3_stmt* stmt, int index, std::int64_t& out, std::string& error) {
  if (!check_column_index(stmt, index, error)) return false;
  // SQLite would silently convert other types, turning text "12" into 12 and NULL into 0. Testing
  // the stored type first makes both an error and leaves out untouched.
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) {
    error = invalid_column_type_text(stmt, index);
    return false;
  }
  out = sqlite3_column_int64(stmt, index);
  return true;
}

bool read_column(sqlite3_stmt* stmt, int index, bool& out, std::string& error) {
  std::int64_t value = 0;
  if (!read_column(stmt, index, value, error)) return false;
  // Any non-zero integer counts as true, so 2 does as well.
  out = value != 0;
  return true;
}

bool read_column(sqlite3_stmt* stmt, int index, double& out, std::string& error) {
  if (!check_column_index(stmt, index, error)) return false;
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_FLOAT:
      out = sqlite3_column_double(stmt, index);
      return true;
    case SQLITE_INTEGER:
      // Whole numbers may be stored as integers, so 3 reads as 3.0. Beyond 2^53 the conversion can
      // round.
      out = static_cast<double>(sqlite3_column_int64(stmt, index));
      return true;
    default:
      error = invalid_column_type_text(stmt, index);
      return false;
  }
}

bool read_column(sqlite3_stmt* stmt, int index, std::string& out, std::string& error) {
  if (!check_column_index(stmt, index, error)) return false;
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) {
    error = invalid_column_type_text(stmt, index);
    return false;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // The size is asked for after the text, so it counts the bytes of the UTF-8 form just fetched.
  // It also keeps text with embedded zero bytes whole.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
  const std::string_view text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
  // SQLite does not verify that stored text is valid UTF-8, so it is checked before leaving this
  // layer.
  if (const auto check = utf8_check(text); !check.valid) {
    error = "Conversion error from type Text at index: " + std::to_string(index) + ", " +
            utf8_error_detail(check);
    return false;
  }
  // Copies the text, since SQLite's buffer lasts only until the statement is stepped, reset or
  // finalized.
  out.assign(text);
  return true;
}

namespace {
template <class T>
Result<T> column_as(sqlite3_stmt* stmt, int index) {
  T value{};
  std::string error;
  // T selects the read_column overload, which gives each wrapper below its type rules and error
  // texts.
  if (!read_column(stmt, index, value, error)) return fail(std::move(error));
  return value;
}
}  // namespace

Result<std::int64_t> column_i64(sqlite3_stmt* s, int i) {
  return column_as<std::int64_t>(s, i);
}
Result<std::optional<std::int64_t>> column_optional_i64(sqlite3_stmt* s, int i) {
  return column_as<std::optional<std::int64_t>>(s, i);
}
Result<bool> column_bool(sqlite3_stmt* s, int i) {
  return column_as<bool>(s, i);
}
Result<std::string> column_text(sqlite3_stmt* s, int i) {
  return column_as<std::string>(s, i);
}
Result<std::optional<std::string>> column_optional_text(sqlite3_stmt* s, int i) {
  return column_as<std::optional<std::string>>(s, i);
}
Result<std::optional<double>> column_optional_f64(sqlite3_stmt* s, int i) {
  return column_as<std::optional<double>>(s, i);
}

}  // namespace qm::sql
