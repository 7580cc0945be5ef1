#pragma once
// The background worker of one open capsule's message index: the one writer of that index. A
// write command commits its rows and wakes it; it applies what the capsule's change journal holds
// (index_journal.h), one job at a time, through a connection of its own (the file's write-ahead
// log lets it read beside the command thread). A full build asked for by the page runs here too,
// and its command waits for it.
//
//   state.capsule.index_follower = IndexWorker::start(db_path, state.progress);
//   worker->rows_committed();                    // after a write: returns at once
//   worker->wait_until_caught_up(2s);            // a search that wants the latest rows
//   worker->rebuild(cancel);                     // the page's Rebuild: waits for the build
//   worker->stop();                              // at a safe point; joins the thread
//
// A sync of a few messages keeps them beside the held index (index_recent.h); once the worker has
// been idle for a while it writes them into the index, in one commit, as idle work that no search
// or status waits for.
//
// Between jobs, once idle, it removes the folders a build set aside (index_files.h), those left by
// an earlier run first; new work or a stop interrupts the removal between two entries, and what
// is left is removed at its next idle turn.
//
// It reports through the program's progress sink, task "index": phase "catching_up" while it
// applies changes (done/total: messages), "rebuilding" during a full build, and one event with
// done == total once it is idle again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/progress.h"
#include "base/result.h"
#include "base/thread_safety.h"
#include "capsule/capsule_commands.h"
#include "capsule/runtime_state.h"

namespace qm {

class IndexWorker final : public CapsuleFollower {
 public:
  static constexpr std::chrono::milliseconds kKeptMessagesWrittenAfter{3000};
  // Starts the worker of the capsule at `db_path`; it catches up at once (a missing, damaged or
  // stale index is brought in step).
  struct Hooks {
    // Called on the worker's thread before each entry of a set-aside folder is removed (tests
    // stop the worker there).
    std::function<void()> before_removing_entry;
    // How long the worker is idle before it writes the messages its syncs kept beside the index
    // into it (tests shorten it); unset: kKeptMessagesWrittenAfter.
    std::optional<std::chrono::milliseconds> kept_messages_written_after;
  };
  // `opened`, when given, is what the capsule's own connection opened: the worker reads only while
  // the path still names that file.
  static std::shared_ptr<IndexWorker> start(const std::filesystem::path& db_path,
                                            ProgressSink progress, Hooks hooks = {},
                                            std::shared_ptr<const OpenedFiles> opened = nullptr);
  IndexWorker(std::filesystem::path db_path, ProgressSink progress, Hooks hooks = {},
              std::shared_ptr<const OpenedFiles> opened = nullptr);
  ~IndexWorker() override;

  void rows_committed() noexcept override QM_EXCLUDES(mutex_);
  void stop() noexcept override QM_EXCLUDES(mutex_, join_mutex_);

  // Builds the index anew on the worker and waits for the build; stops, keeping the old index,
  // once `cancel` is set or the worker stops ("Index rebuild cancelled").
  Status rebuild(std::shared_ptr<const CancelFlag> cancel) QM_EXCLUDES(mutex_);

  // Asks for a full build without waiting (a search met an index it cannot read).
  void rebuild_soon() noexcept QM_EXCLUDES(mutex_);

  // Waits until nothing is left to do or `most` has passed; answers whether it is idle.
  bool wait_until_caught_up(std::chrono::milliseconds most) QM_EXCLUDES(mutex_);

  struct Activity {
    bool catching_up = false;  // applying committed changes, or about to
    bool rebuilding = false;   // a full build runs
    // The last job's failure; the next wake tries again.
    std::optional<std::string> last_failure;
  };
  Activity activity() QM_EXCLUDES(mutex_);

 private:
  struct Rebuild {
    std::shared_ptr<const CancelFlag> cancel;
    std::promise<Status> done;
  };

  void run() QM_EXCLUDES(mutex_);
  bool idle_locked() const QM_REQUIRES(mutex_);
  // Removes the set-aside folders until done, or until a stop or new work asks for the thread.
  void remove_discarded() QM_EXCLUDES(mutex_);
  // Writes the kept messages into the index (stops with the worker, leaving them kept).
  void write_kept() QM_EXCLUDES(mutex_);
  bool kept_write_due_locked() const QM_REQUIRES(mutex_);
  // The worker's own connection on the capsule, opened on first need (thread of the worker only).
  Result<const OpenCapsule*> capsule();
  // Another file, or none, is at the capsule's path since the capsule was opened.
  bool file_left_the_path() const;
  // Lets the worker's connection go; one whose file has left the path closes without touching
  // what the path names now.
  void close_capsule();

  const std::filesystem::path db_path_;
  const ProgressSink progress_;
  const Hooks hooks_;
  const std::shared_ptr<const OpenedFiles> opened_;
  const std::shared_ptr<CancelFlag> stopping_ = std::make_shared<CancelFlag>();
  std::optional<OpenCapsule> capsule_;  // used by the worker's thread only
  // The work reported something since the worker last looked (set from the work's own events).
  std::atomic<bool> work_reported_{false};

  Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool catch_up_wanted_ QM_GUARDED_BY(mutex_) = true;
  bool rebuild_wanted_ QM_GUARDED_BY(mutex_) = false;
  bool working_ QM_GUARDED_BY(mutex_) = false;
  bool rebuilding_ QM_GUARDED_BY(mutex_) = false;
  std::optional<std::string> last_failure_ QM_GUARDED_BY(mutex_);
  bool stopped_ QM_GUARDED_BY(mutex_) = false;
  // Set-aside folders may be waiting for removal (at start: an earlier run's).
  bool discards_pending_ QM_GUARDED_BY(mutex_) = true;
  // When the messages the last catch-up may have kept beside the index are written into it.
  std::optional<std::chrono::steady_clock::time_point> kept_written_at_ QM_GUARDED_BY(mutex_);
  std::deque<Rebuild> rebuilds_ QM_GUARDED_BY(mutex_);
  // Listeners last heard from inside the work, before the worker said it was done: they are told
  // again once it is idle.
  bool owes_idle_word_ QM_GUARDED_BY(mutex_) = false;
  Mutex join_mutex_;  // one joiner at a time
  // Last: started once the rest is made (by the constructor, before any joiner).
  std::thread thread_ QM_GUARDED_BY(join_mutex_);
};

// The worker the borrowed capsule holds, or none (a capsule borrowed outside the program's state,
// as tests and tools do: its index is then brought in step on the calling thread).
IndexWorker* index_worker_of(const OpenCapsule& capsule);

}  // namespace qm
