/*
 * Lets one process at a time use a data directory, by an exclusive flock on a file under config,
 * and clears interrupted work once the lock is held. The lock belongs to the open descriptor, so a
 * leftover file blocks nobody, and the returned DataDirLock must live as long as the directory is
 * in use.
 */
#include "capsule/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "capsule/capsule_file.h"
#include "platform/file_io.h"
#include "platform/utf8.h"

namespace qm {
namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(20);

}  // namespace

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path data_dir_lock_path(const std::filesystem::path& data_dir) {
  return data_dir / "config" / "instance.lock";
}

Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir,
                                  std::chrono::milliseconds wait) {
  if (data_dir.empty()) return fail("Failed to resolve app data directory: unknown path");
  const std::filesystem::path path = data_dir_lock_path(data_dir);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return fail("Failed to create the app data directory: " +
                utf8_lossy(os_error_text(ec.value())));
  }
  // Close-on-exec: a child process (the web view's helpers) must not keep the lock after we die.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return fail("Failed to open the data directory's lock file: " + os_error_text(errno));
  }
  // Owns the descriptor from here, so each failure return below closes it.
  DataDirLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return fail("Failed to lock the data directory: " + os_error_text(errno));
    }
    // Tested after a failed attempt, so a zero wait still tries once; 50 ms allows about three
    // retries.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("Another quillmark process is using the data directory " +
                  utf8_lossy(data_dir.string()));
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
  // Needs the lock, since a running process may own these files; the notes are temporary files
  // too, so this must precede their removal.
  finish_interrupted_creates(data_dir);
  remove_temporary_files(data_dir);
  remove_temporary_files(data_dir / "config");
  return lock;
}

}  // namespace qm
