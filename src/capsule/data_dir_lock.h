#pragma once
// One process at a time on a data directory. Every process that writes the directory (the
// desktop program, the test harness) holds an exclusive lock on a file in it for its whole life;
// the lock is the kernel's (flock), so a process that dies never leaves it held.

#include <chrono>
#include <filesystem>

#include "base/result.h"

namespace qm {

class DataDirLock {
 public:
  explicit DataDirLock(int fd) : fd_(fd) {}
  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&&) = delete;
  DataDirLock(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  int fd_;
};

// {data dir}/config/instance.lock
std::filesystem::path data_dir_lock_path(const std::filesystem::path& data_dir);

// Creates the data directory, takes its lock and then clears up after a process that died there:
// the meta file of a create it had not finished, and its temporary files. While another process
// holds the lock, retries for up to `wait` and then fails with "Another quillmark process is using
// the data directory {path}".
Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(0));

}  // namespace qm
