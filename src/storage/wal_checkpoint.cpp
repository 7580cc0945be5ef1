#include "storage/wal_checkpoint.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "base/thread_safety.h"
#include "storage/db.h"

namespace qm::wal_checkpoint {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The commits of one chat turn come within a few tens of milliseconds of each other: they share
// one copy-back. A backup started within this time of a commit may miss that commit.
constexpr auto kCheckpointDelay = std::chrono::milliseconds(250);

struct Log {
  OpenedFiles files;  // what the committing connection opened
  std::uint64_t committed = 0;
  std::uint64_t copied = 0;  // the commits up to this count are in the database file
  Clock::time_point last_commit{};
};

enum class CopyBack { whole, later, no_file };

// Copies the whole log back into the database file and syncs the file. Later when part of the
// log could not be copied (a reader still on an older state, a checkpoint already running); no
// file when the path no longer names the file and log that were opened.
CopyBack copy_back(const OpenedFiles& files) {
  auto db = open_capsule_db(files.db_path);
  if (!db) return CopyBack::no_file;
  // Checked after the open: until its first read the connection has not touched the log, and
  // while the committing connection holds the files their inodes cannot pass to others.
  if (!files.still_at_path()) return CopyBack::no_file;
  if (!db->exec("PRAGMA synchronous = FULL;")) return CopyBack::later;
  int log_frames = -1;
  int copied_frames = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                           &log_frames, &copied_frames);
  return rc == SQLITE_OK && log_frames == copied_frames ? CopyBack::whole : CopyBack::later;
}

class Checkpointer {
 public:
  // Copies back what is pending at once, then ends the thread; a later commit starts it again.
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

  // The log's record lives as long as the process: the connection's hook keeps its address.
  const fs::path* track(const OpenedFiles& files) QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto& [path, log] = *logs_.try_emplace(files.db_path).first;
    log.files = files;
    return &path;
  }

  void committed(const fs::path& path) QM_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      Log& log = logs_[path];
      log.files.note_log_once();
      ++log.committed;
      log.last_commit = Clock::now();
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  void checkpoint_pending() QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!thread_.joinable()) return;
    ++hurry_;
    wake_.notify_all();
    const std::uint64_t round = rounds_ + 2;  // a round that started before this call may be stale
    while (rounds_ < round && !nothing_due()) idle_.wait(lock.native());
    --hurry_;
  }

 private:
  bool nothing_due() const QM_REQUIRES(mutex_) {
    for (const auto& [path, log] : logs_) {
      if (log.committed != log.copied) return false;
    }
    return true;
  }

  void run() QM_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      const fs::path* due = nullptr;
      Clock::time_point when = Clock::time_point::max();
      for (const auto& [path, log] : logs_) {
        if (log.committed != log.copied && log.last_commit + kCheckpointDelay < when) {
          when = log.last_commit + kCheckpointDelay;
          due = &path;
        }
      }
      if (due == nullptr) {
        ++rounds_;
        idle_.notify_all();
        if (stopping_) return;
        wake_.wait(lock.native());
        continue;
      }
      if (!stopping_ && hurry_ == 0 && Clock::now() < when) {
        wake_.wait_until(lock.native(), when);
        continue;
      }
      Log& log = logs_[*due];
      const std::uint64_t counted = log.committed;
      const OpenedFiles files = log.files;
      lock.unlock();
      const CopyBack result = copy_back(files);
      lock.lock();
      if (result == CopyBack::whole) {
        log.copied = counted;
      } else if (result == CopyBack::no_file) {
        log.copied = log.committed;  // nothing left to copy into
      } else {
        // Tried again after the next pause; the connection's own close copies back the rest.
        log.last_commit = Clock::now();
        if (stopping_) log.copied = log.committed;
      }
      ++rounds_;
      idle_.notify_all();
    }
  }

  Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<fs::path, Log> logs_ QM_GUARDED_BY(mutex_);
  std::thread thread_ QM_GUARDED_BY(mutex_);
  std::uint64_t rounds_ QM_GUARDED_BY(mutex_) = 0;
  int hurry_ QM_GUARDED_BY(mutex_) = 0;
  bool stopping_ QM_GUARDED_BY(mutex_) = false;
};

// Never destroyed: connections' hooks keep addresses into it, and no exit path may take it from
// under its thread (the program's owner ends the thread with stop() before it ends).
Checkpointer& checkpointer() {
  static auto* instance = new Checkpointer;
  return *instance;
}

std::atomic<void (*)()> commit_probe{nullptr};

// Called by SQLite after each commit through the log: nothing may be thrown through it. The
// commit has been made whatever happens here, so a failure to note it never fails the statement;
// the log is then copied back after a later commit or when the connection closes.
int on_commit(void* tracked, sqlite3*, const char*, int log_pages) {
  try {
    if (auto probe = commit_probe.load()) probe();
    if (log_pages > 0) checkpointer().committed(*static_cast<const fs::path*>(tracked));
  } catch (...) {
  }
  return SQLITE_OK;
}

}  // namespace

void follow_commits(const sql::Connection& db, const OpenedFiles& files) {
  const fs::path* tracked = checkpointer().track(files);
  sqlite3_wal_hook(db.handle(), on_commit, const_cast<fs::path*>(tracked));
}

void checkpoint_pending() {
  checkpointer().checkpoint_pending();
}

void stop() {
  checkpointer().stop();
}
namespace testing {
void set_commit_probe(void (*probe)()) {
  commit_probe.store(probe);
}
}  // namespace testing

}  // namespace qm::wal_checkpoint
