#pragma once
// The lane for the commands that can run for minutes (an import, a full index build): one at a
// time, on a thread of their own with a capsule connection of their own, so the command thread
// keeps answering every other command meanwhile. Both transports (the window's command thread,
// the harness) hand their calls through it in arrival order:
//
//   LongWorkLane lane(ctx);
//   if (auto answer = lane.run_or_start(invoke, done)) done(std::move(*answer));
//   lane.cancel();   // the page's Cancel, from any thread
//   lane.stop();     // at exit: cancels the running command and waits for it
//
// While a long command runs: a second one, or opening or creating another capsule, is refused
// with a text naming what runs; a command that needs to write while an import holds the
// capsule's write transaction is refused at once with a text naming the import, instead of
// waiting on the lock for the import's length.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread_safety.h"
#include "commands/invoke.h"
#include "storage/db.h"

namespace qm {

// The name the page's Cancel is sent under; answered at once by each transport, never queued.
inline constexpr std::string_view kTaskCancelCommand = "plugin:task|cancel";

// Whether the command runs on the long-work lane.
bool is_long_command(std::string_view name);

class LongWorkLane {
 public:
  using Done = std::function<void(CommandReply)>;

  explicit LongWorkLane(CommandContext& ctx);
  ~LongWorkLane();  // stop()
  LongWorkLane(const LongWorkLane&) = delete;
  LongWorkLane& operator=(const LongWorkLane&) = delete;

  // On the thread that runs commands in order. A long command starts on the lane (its `done`
  // then runs on the lane's thread) and nothing is answered here; any other command runs here,
  // and its answer is returned. A refusal is returned at once.
  std::optional<CommandReply> run_or_start(const Invoke& invoke, Done done,
                                           const std::function<CommandReply()>& run_here)
      QM_EXCLUDES(mutex_);

  // From any thread: asks the running long command, if any, to stop.
  void cancel() QM_EXCLUDES(mutex_);

  // Cancels the running command, waits for it (its answer is still given) and ends the thread.
  // Later long commands are refused.
  void stop() QM_EXCLUDES(mutex_);

  bool busy() const QM_EXCLUDES(mutex_);

 private:
  struct Job {
    Invoke invoke;
    Done done;
    std::shared_ptr<CancelFlag> cancel;
  };
  void loop() QM_EXCLUDES(mutex_);
  CommandReply run_job(const Job& job);
  bool names_the_open_file(const OpenedFiles& opened) const;
  bool open_file_still_at_path() const;
  void install_busy_handler(const std::shared_ptr<const sql::Connection>& shared);
  static int on_busy(void* lane, int attempts);

  CommandContext& ctx_;
  mutable Mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_ QM_GUARDED_BY(mutex_);  // waiting to start or running
  std::string running_name_ QM_GUARDED_BY(mutex_);
  std::shared_ptr<CancelFlag> cancel_ QM_GUARDED_BY(mutex_);
  bool stopping_ QM_GUARDED_BY(mutex_) = false;
  // Set while an import may hold the capsule's write transaction; read by the command thread's
  // busy handler, which then gives up at once and notes it in `refused_write_`.
  std::atomic<bool> import_writing_{false};
  std::atomic<bool> refused_write_{false};
  bool started_ QM_GUARDED_BY(mutex_) = false;  // the lane's thread has taken `job_`
  std::unique_ptr<std::function<void()>> lane_body_ QM_GUARDED_BY(mutex_);
  std::optional<pthread_t> thread_ QM_GUARDED_BY(mutex_);
};

}  // namespace qm
