#pragma once
// The memory API's listener on 127.0.0.1 and its one thread, which serves many connections at
// once from a poll loop without blocking on any of them. Destroying the server wakes the thread,
// waits for it and closes the listener, so a new server can bind the same port at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/result.h"
#include "platform/file_descriptor.h"

namespace qm::memory_api {

class MemoryApiServer {
 public:
  // Binds 127.0.0.1 at `port` (0 picks a free port) and serves `db_path`. A failed bind answers
  // the system's text.
  static Result<std::unique_ptr<MemoryApiServer>> start(const std::filesystem::path& db_path,
                                                        std::uint16_t port);
  ~MemoryApiServer();
  MemoryApiServer(const MemoryApiServer&) = delete;
  MemoryApiServer& operator=(const MemoryApiServer&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  std::uint16_t port() const { return port_; }
  // False once stopping, or when the thread could not even begin serving.
  bool running() const { return running_.load(); }

 private:
  MemoryApiServer() = default;
  void serve();

  std::filesystem::path db_path_;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  FileDescriptor listener_;
  FileDescriptor wake_read_;
  FileDescriptor wake_write_;
  std::thread thread_;  // last: joined before anything it uses goes
};

}  // namespace qm::memory_api
