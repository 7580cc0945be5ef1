#include "storage/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/schema.h"
#include "storage/wal_checkpoint.h"

namespace qm {
namespace {

// A URI file name, so that "mode=rw" can forbid SQLite to create the file. Every byte but the
// unreserved ones and "/" is percent-encoded, which keeps "?", "#" and "%" in a name literal.
std::string file_uri(const std::filesystem::path& path, DbFile file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  uri += file == DbFile::must_exist ? "?mode=rw" : "?mode=rwc";
  return uri;
}

Status run_statements(const sql::Connection& db, std::span<const std::string_view> statements) {
  for (std::string_view statement : statements) {
    if (auto done = db.exec(statement); !done) return done;
  }
  return {};
}

Status apply_migration(const sql::Connection& db, const schema::Migration& migration) {
  using schema::MigrationKind;
  if (migration.kind == MigrationKind::add_columns) {
    for (const auto& column : migration.columns) {
      auto exists = column_exists(db, column.table, column.column);
      if (!exists) return exists.failure();
      if (*exists) continue;
      if (auto added = db.exec(column.alter_statement); !added) return added;
    }
  }
  if (auto done = run_statements(db, migration.statements); !done) return done;
  if (migration.kind == MigrationKind::batch_backfill) return db.exec(schema::kFragmentBackfill);
  return {};
}

// Flushes a file's contents to the disk.
Status sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("sync: ") + std::strerror(errno) + ": " + path.string());
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(std::string("sync: ") + std::strerror(saved) + ": " + path.string());
  return {};
}

// The six steps: foreign keys, the base batch, the ledger, then each migration not yet recorded.
Status apply_schema(sql::Connection& connection) {
  auto* db = &connection;
  if (auto on = db->exec("PRAGMA foreign_keys = ON;"); !on) return on;
  if (auto base = run_statements(*db, schema::base_statements()); !base) return base;
  if (auto ledger = db->exec(schema::kCreateSchemaMigrations); !ledger) return ledger;
  for (const auto& migration : schema::migrations()) {
    auto applied = migration_applied(*db, migration.id);
    if (!applied) return applied.failure();
    if (*applied) continue;
    if (auto done = apply_migration(*db, migration); !done) return done;
    if (auto recorded = record_migration(*db, migration.id); !recorded) return recorded;
  }
  return {};
}

// Asks for the write-ahead log; false where the file keeps its rollback journal.
bool switch_to_write_ahead_log(const sql::Connection& db) {
  auto mode = db.prepare("PRAGMA journal_mode = WAL;");
  if (!mode) return false;
  auto row = mode->step();
  if (!row || !*row) return false;
  auto name = sql::column_text(mode->handle(), 0);
  return name && *name == "wal";
}

}  // namespace

Result<sql::Connection> open_capsule_db(const std::filesystem::path& db_path, DbFile file) {
  auto db = sql::Connection::open(file_uri(db_path, file));
  if (!db) return fail(db.error() + ": " + db_path.string());
  return db;
}

Result<sql::Connection> open_runs_db(const std::filesystem::path& db_path) {
  auto db = open_capsule_db(db_path);
  if (!db) return db;
  if (auto on = db->exec("PRAGMA foreign_keys = ON;"); !on) return on.failure();
  return db;
}

OpenedFiles OpenedFiles::at(const std::filesystem::path& db_path) {
  return {db_path, identity_of(db_path), identity_of(db_path.string() + "-wal")};
}

void OpenedFiles::note_log_once() {
  if (!log) log = identity_of(db_path.string() + "-wal");
}

bool OpenedFiles::file_still_at_path() const {
  return database && identity_of(db_path) == database;
}

bool OpenedFiles::still_at_path() const {
  if (!file_still_at_path()) return false;
  return !log || identity_of(db_path.string() + "-wal") == log;
}

Result<sql::Connection> open_command_db(const std::filesystem::path& db_path,
                                        std::shared_ptr<const OpenedFiles>* opened) {
  auto db = open_runs_db(db_path);
  if (!db) return db;
  // Where the log cannot be made (a file name with no room left for the log's own name, a file
  // system without shared memory) the file keeps its rollback journal: slower commits, as durable.
  const bool logged = switch_to_write_ahead_log(*db);
  auto files = std::make_shared<OpenedFiles>(OpenedFiles::at(db_path));
  if (logged) wal_checkpoint::follow_commits(*db, *files);
  if (auto full = db->exec("PRAGMA synchronous = FULL;"); !full) return full.failure();
  db->guard_commits([files, logged]() -> std::optional<std::string> {
    if (logged) files->note_log_once();
    if (files->still_at_path()) return std::nullopt;
    return std::string(kCapsuleFileChangedText);
  });
  if (opened != nullptr) *opened = files;
  return db;
}

void remove_database_side_files(const std::filesystem::path& db_path) {
  std::error_code ignored;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::remove(db_path.string() + suffix, ignored);
  }
}

Status init_db(const std::filesystem::path& db_path, DbFile file) {
  // New when SQLite is to make it, or when the caller made it empty (a capsule is built in an
  // empty staging file it created itself).
  std::error_code size_error;
  const auto size = std::filesystem::file_size(db_path, size_error);
  const bool creating = size_error ? file == DbFile::create_if_missing : size == 0;
  {
    auto db = open_capsule_db(db_path, file);
    if (!db) return db.failure();
    // A new file holds nothing yet: its schema statements need not each wait for the disk. The
    // whole file is flushed once at the end instead.
    if (creating) {
      if (auto fast = db->exec("PRAGMA synchronous = OFF;"); !fast) return fast;
    }
    if (auto done = apply_schema(*db); !done) return done;
  }
  if (creating) return sync_file(db_path);
  return {};
}

Result<bool> migration_applied(const sql::Connection& db, std::string_view id) {
  auto st = db.prepare("SELECT 1 FROM schema_migrations WHERE id = ?1 LIMIT 1");
  if (!st) return st.failure();
  if (auto bound = st->bind(1, id); !bound) return bound.failure();
  return st->step();
}

Status record_migration(const sql::Connection& db, std::string_view id) {
  auto st = db.prepare("INSERT OR IGNORE INTO schema_migrations (id) VALUES (?1)");
  if (!st) return st.failure();
  if (auto bound = st->bind(1, id); !bound) return bound;
  return st->run();
}

Result<bool> column_exists(const sql::Connection& db, std::string_view table,
                           std::string_view column) {
  // The table-valued form of table_info takes the table name as a bound value.
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!st) return st.failure();
  if (auto bound = st->bind(1, table); !bound) return bound.failure();
  for (;;) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return false;
    auto name = sql::column_text(st->handle(), 0);
    if (!name) return name.failure();
    if (*name == column) return true;
  }
}

}  // namespace qm
