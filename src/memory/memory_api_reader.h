#pragma once
// The memory API server's one connection to its capsule and the answers built from it, by path:
//
//   /health         {"memory": <health>, "status": "ok"}
//   /memory         {"saved_memory": [<item rows>]}
//   /proposals      {"memory_proposals": [<proposal rows>]}
//   /export-status  {"last_export": <last export result> | null}
//
// any other path 404. The connection is opened without creating the file and used only to read.
// An answer is kept until another connection changes the database (its data version moves) or
// the file at the path is another one; the health also until the clock makes another item count
// as unconfirmed for long. Failures are never kept. Used by the server's thread alone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "memory/memory_api_response.h"
#include "platform/file_io.h"
#include "storage/sqlite.h"

namespace qm::memory_api {

class CapsuleReader {
 public:
  explicit CapsuleReader(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  Response answer(const std::string& path);

 private:
  struct KeptHealth {
    Response response;
    // The kept answer holds while the clock's threshold has not passed this age.
    std::optional<std::string> next_to_grow_old;
  };

  void forget_answers();
  Status refresh();
  std::filesystem::path log_path() const;
  bool log_holds_changes() const;
  void disconnect();
  Result<std::int64_t> read_data_version();
  Response health();

  template <class Build>
  Response kept(Response& slot, Build build) {
    if (slot) return slot;
    Response response = build();
    if (is_success(response)) slot = response;
    return response;
  }

  std::filesystem::path db_path_;
  std::optional<sql::Connection> db_;
  std::optional<sql::Statement> data_version_query_;  // on db_, declared after it
  FileIdentity identity_;
  std::optional<FileIdentity> log_;  // the log beside the file last connected to
  std::optional<std::int64_t> data_version_;
  std::optional<KeptHealth> health_;
  std::chrono::sys_seconds threshold_second_{};
  std::string threshold_;
  Response memory_;
  Response proposals_;
};

}  // namespace qm::memory_api
