#include "knowledge/index_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_safety.h"
#include "knowledge/index_files.h"
#include "platform/file_io.h"

namespace qm::index_flush {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The syncs of one change (a chat turn makes two, a model call apart) share one flush when they
// come close together; a machine that stops within this time costs a rebuild, nothing more.
constexpr auto kFlushDelay = std::chrono::milliseconds(250);

// The state file holds one fixed-size record, rewritten in place: the folder itself (and so its
// modification time, which the status reports) changes only when the file is first made.
constexpr std::size_t kStateSize = 64;
constexpr std::string_view kDirty = "dirty ";
constexpr std::string_view kClean = "clean ";

std::optional<std::string> read_boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!std::getline(in, id)) return std::nullopt;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty() || id.size() + kDirty.size() >= kStateSize) return std::nullopt;
  return id;
}

// Never destroyed: the flusher's thread may read it while the process ends.
const std::optional<std::string>& boot_id() {
  static const auto* id = new std::optional<std::string>(read_boot_id());
  return *id;
}

std::string state_record(std::string_view state) {
  std::string record(state);
  record += *boot_id();
  record.resize(kStateSize, ' ');
  record.back() = '\n';
  return record;
}

fs::path state_path(const fs::path& dir) {
  return dir / kStateFileName;
}

// Writes the record and waits for the disk; a file made by this write is made durable too.
Status write_state(const fs::path& dir, std::string_view state) {
  const fs::path path = state_path(dir);
  bool made = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    made = fd >= 0;
  }
  if (fd < 0) return fail(os_error_text(errno));
  const std::string record = state_record(state);
  const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
  int saved = errno;
  int rc = written == static_cast<ssize_t>(record.size()) ? ::fdatasync(fd) : -1;
  if (rc != 0 && written == static_cast<ssize_t>(record.size())) saved = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(record.size())) {
    return fail(written < 0 ? os_error_text(saved) : std::string("short write of the flush state"));
  }
  if (rc != 0) return fail(os_error_text(saved));
  return made ? index_files::fsync_path(dir, /*directory=*/true) : Status{};
}

enum class OnDisk { clean, dirty_this_boot, torn };

OnDisk read_state(const fs::path& dir) {
  const int fd = ::open(state_path(dir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? OnDisk::clean : OnDisk::torn;
  char buffer[kStateSize];
  const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(kStateSize)) return OnDisk::torn;
  const std::string_view record(buffer, kStateSize);
  // A clean record is whole whichever boot wrote it: every commit before it was flushed.
  if (record.starts_with(kClean)) return OnDisk::clean;
  if (!record.starts_with(kDirty) || !boot_id()) return OnDisk::torn;
  const std::string_view id = record.substr(kDirty.size(), boot_id()->size());
  const bool padded =
      record.substr(kDirty.size() + id.size()).find_first_not_of(" \n") == std::string_view::npos;
  return id == *boot_id() && padded ? OnDisk::dirty_this_boot : OnDisk::torn;
}

struct Folder {
  std::optional<FileIdentity> identity;
  bool dirty = false;  // the state file says dirty
  std::uint64_t committed = 0;
  std::uint64_t flushed = 0;
  Clock::time_point last_commit{};
  bool failed = false;  // a flush failed: what the disk holds is unknown
};

class Flusher {
 public:
  // Flushes what is pending at once, then ends the thread; a later commit starts it again.
  void stop() QM_EXCLUDES(mutex_) {
    std::thread thread;
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
    MutexLock lock(mutex_);
    stopping_ = false;
  }

  Status commit(const fs::path& dir, const std::function<void()>& commit) QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    Folder& folder = current(dir);
    if (!folder.dirty) {
      if (auto marked = write_state(dir, kDirty); !marked) return marked;
      folder.dirty = true;
    }
    // A commit that throws may still have written blocks: flushed and cleaned like any other.
    try {
      commit();
    } catch (...) {
      count_commit(folder);
      throw;
    }
    count_commit(folder);
    return {};
  }

  bool torn(const fs::path& dir) QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto known = folders_.find(dir);
    const auto identity = identity_of(dir);
    if (known != folders_.end() && known->second.identity == identity && known->second.failed) {
      return true;
    }
    switch (read_state(dir)) {
      case OnDisk::clean:
        return false;
      case OnDisk::torn:
        return true;
      case OnDisk::dirty_this_boot:
        // Left by a process of this boot that ended before its flush: the kernel holds what it
        // wrote. Flush it now, so that it is not taken for torn after the next start.
        if (known == folders_.end() || known->second.identity != identity) {
          Folder& folder = current(dir);
          folder.dirty = true;
          ++folder.committed;
          start();
          wake_.notify_all();
        }
        return false;
    }
    return true;
  }

  void flush_pending() QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!thread_.joinable()) return;
    hurry_ = true;
    wake_.notify_all();
    while (!all_flushed()) idle_.wait(lock.native());
    hurry_ = false;
  }

 private:
  bool all_flushed() const QM_REQUIRES(mutex_) {
    for (const auto& [dir, folder] : folders_) {
      if (folder.committed != folder.flushed) return false;
    }
    return true;
  }

  void count_commit(Folder& folder) QM_REQUIRES(mutex_) {
    ++folder.committed;
    folder.last_commit = Clock::now();
    start();
    wake_.notify_all();
  }

  // The record of the folder now at `dir`; a folder swapped in at the path starts afresh.
  Folder& current(const fs::path& dir) QM_REQUIRES(mutex_) {
    Folder& folder = folders_[dir];
    const auto identity = identity_of(dir);
    if (folder.identity != identity) {
      folder = Folder{};
      folder.identity = identity;
    }
    return folder;
  }

  void start() QM_REQUIRES(mutex_) {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  void run() QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      const fs::path* due = nullptr;
      Clock::time_point when = Clock::time_point::max();
      for (const auto& [dir, folder] : folders_) {
        if (folder.committed != folder.flushed && folder.last_commit + kFlushDelay < when) {
          when = folder.last_commit + kFlushDelay;
          due = &dir;
        }
      }
      if (due == nullptr) {
        idle_.notify_all();
        if (stopping_) return;
        wake_.wait(lock.native());
        continue;
      }
      if (!stopping_ && !hurry_ && Clock::now() < when) {
        wake_.wait_until(lock.native(), when);
        continue;
      }
      const fs::path dir = *due;
      const auto identity = folders_[dir].identity;
      const std::uint64_t upto = folders_[dir].committed;
      lock.unlock();
      const Status flushed = index_files::flush_tree(dir);
      lock.lock();
      Folder& folder = folders_[dir];
      // Another folder took the path meanwhile (a full build): it was flushed whole before.
      if (folder.identity != identity || identity_of(dir) != identity) {
        folder.flushed = folder.identity == identity ? upto : folder.flushed;
        idle_.notify_all();
        continue;
      }
      if (!flushed) {
        folder.failed = true;
      } else if (folder.committed == upto && write_state(dir, kClean)) {
        folder.dirty = false;
      }
      folder.flushed = upto;
      idle_.notify_all();
    }
  }

  Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<fs::path, Folder> folders_ QM_GUARDED_BY(mutex_);
  bool stopping_ QM_GUARDED_BY(mutex_) = false;
  bool hurry_ QM_GUARDED_BY(mutex_) = false;
  std::thread thread_ QM_GUARDED_BY(mutex_);  // joined by stop()
};

// Never destroyed, so no exit path can take it from under its thread: the program's owner ends
// the thread with stop() before it ends.
Flusher& flusher() {
  static auto* instance = new Flusher;
  return *instance;
}

}  // namespace

bool unflushed_commits_possible() {
  return boot_id().has_value();
}

Status commit_unflushed(const fs::path& dir, const std::function<void()>& commit) {
  return flusher().commit(dir, commit);
}

bool torn(const fs::path& dir) {
  return flusher().torn(dir);
}

void flush_pending() {
  flusher().flush_pending();
}

void stop() {
  flusher().stop();
}

}  // namespace qm::index_flush
