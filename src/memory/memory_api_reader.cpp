#include "memory/memory_api_reader.h"

#include <string_view>

#include "memory/memory_export.h"
#include "memory/memory_health.h"
#include "memory/memory_json.h"
#include "storage/db.h"

namespace qm::memory_api {
namespace {

constexpr std::string_view kSavedMemoryRows =
    "SELECT id, type, scope, scope_id, key, value, confidence, status, source_kind, source_id, "
    "tags, expires_at, pinned, created_at, updated_at, last_confirmed_at FROM saved_memory_items "
    "ORDER BY status, pinned DESC, updated_at DESC";
constexpr std::string_view kProposalRows =
    "SELECT id, proposal_type, source_run_id, target_scope, payload_json, status, created_at, "
    "reviewed_at FROM memory_proposals ORDER BY created_at DESC, id DESC";

Response rows_response(const sql::Connection& db, const char* member, std::string_view query) {
  auto rows = query_rows_as_json(db, query);
  if (!rows) return failure_response(rows.error());
  return http_response("200 OK", nlohmann::json{{member, std::move(*rows)}});
}

// A write-ahead log's own header; its frames follow.
constexpr std::uintmax_t kLogHeaderBytes = 32;

}  // namespace

Response CapsuleReader::answer(const std::string& path) {
  // As with a connection per request, the database is reached before routing: a capsule file
  // that cannot be opened answers 500 whatever the path.
  if (auto ready = refresh(); !ready) return failure_response(ready.error());
  if (path == "/health") return health();
  if (path == "/memory") {
    return kept(memory_, [&] { return rows_response(*db_, "saved_memory", kSavedMemoryRows); });
  }
  if (path == "/proposals") {
    return kept(proposals_, [&] { return rows_response(*db_, "memory_proposals", kProposalRows); });
  }
  if (path == "/export-status") {
    // Process state, not the capsule's: read afresh each time.
    const auto last = read_last_export();
    return http_response("200 OK", nlohmann::json{{"last_export", last ? to_json_value(*last)
                                                                       : nlohmann::json(nullptr)}});
  }
  return not_found_response();
}

void CapsuleReader::forget_answers() {
  health_.reset();
  memory_.reset();
  proposals_.reset();
}

// Connects when there is no connection or the path now names another file (a missing file fails
// as opening it does, without creating it); then drops the kept answers if the database changed
// since they were built.
Status CapsuleReader::refresh() {
  const auto identity = identity_of(db_path_);
  bool connected = false;
  if (!db_ || !identity || *identity != identity_) {
    disconnect();
    // Another file at the path, beside a log that still holds changes of the file read before:
    // that log is the old file's, and read through it the new file would show the old one's
    // pages. Reopening the capsule removes it.
    const bool another_file = identity && *identity != identity_;
    if (another_file && log_ && identity_of(log_path()) == log_ && log_holds_changes()) {
      return fail(std::string(kCapsuleFileChangedText));
    }
    auto db = open_capsule_db(db_path_);
    if (!db) return db.failure();
    // Only reads go through this connection, and its close never copies a log into the file.
    if (auto read_only = db->exec("PRAGMA query_only = ON;"); !read_only) return read_only;
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db_ = std::move(*db);
    identity_ = identity ? *identity : identity_of(db_path_).value_or(FileIdentity{});
    data_version_.reset();
    connected = true;
  }
  auto version = read_data_version();
  if (!version) {
    disconnect();
    return version.failure();
  }
  if (connected) log_ = identity_of(log_path());  // made or opened by the first read
  if (data_version_ != *version) {
    forget_answers();
    data_version_ = *version;
  }
  return {};
}

std::filesystem::path CapsuleReader::log_path() const {
  return db_path_.string() + "-wal";
}

// More than the log's header: frames a reader would take for its file's pages.
bool CapsuleReader::log_holds_changes() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path(), ec);
  return !ec && size > kLogHeaderBytes;
}

void CapsuleReader::disconnect() {
  data_version_query_.reset();  // finalised before its connection closes
  db_.reset();
  forget_answers();
}

// Asked before every answer, so the statement stays prepared; reset at once, so the connection
// holds no read lock between requests.
Result<std::int64_t> CapsuleReader::read_data_version() {
  if (!data_version_query_) {
    auto st = db_->prepare("PRAGMA data_version");
    if (!st) return st.failure();
    data_version_query_ = std::move(*st);
  }
  sql::Statement& st = *data_version_query_;
  auto row = st.step();
  if (!row) return row.failure();
  const std::int64_t version = *row ? sqlite3_column_int64(st.handle(), 0) : -1;
  st.reset();
  if (!*row) return fail("PRAGMA data_version answered no row");
  return version;
}

Response CapsuleReader::health() {
  if (health_ && health_->next_to_grow_old) {
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (second != threshold_second_) {
      threshold_ = old_unconfirmed_threshold(now);
      threshold_second_ = second;
    }
    if (threshold_ > *health_->next_to_grow_old) health_.reset();
  }
  if (health_) return health_->response;
  auto next_to_grow_old = next_item_to_grow_old(*db_);
  if (!next_to_grow_old) return failure_response(next_to_grow_old.error());
  auto computed = get_memory_health(*db_);
  if (!computed) return failure_response(computed.error());
  Response response = http_response(
      "200 OK", nlohmann::json{{"memory", memory_health_value(*computed)}, {"status", "ok"}});
  health_ = KeptHealth{response, std::move(*next_to_grow_old)};
  return response;
}

}  // namespace qm::memory_api
