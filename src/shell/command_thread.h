#pragma once
// The one thread that runs the page's commands, so the window never waits on one: the GTK main
// loop hands each call over, the calls run one at a time in the order they arrived, and each
// answer is delivered back on the main thread.

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>

#include "base/thread_safety.h"
#include "commands/invoke.h"

namespace qm::shell {

class CommandThread {
 public:
  using Work = std::function<CommandReply()>;
  using Done = std::function<void(CommandReply)>;
  // Work that may hand its answer to someone else (the long-work lane): it answers nothing and
  // calls `later` from any thread once done.
  using DeferredWork = std::function<std::optional<CommandReply>(Done later)>;

  CommandThread();
  // join()
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Runs `work` after every call submitted before it; then `done` runs on the main context with
  // its answer. An exception from `work` becomes a rejection with its text; one from `done` is
  // dropped there, never let into the main loop. Once closed, calls are dropped unanswered.
  void submit(Work work, Done done) QM_EXCLUDES(mutex_);
  void submit(DeferredWork work, Done done) QM_EXCLUDES(mutex_);

  // Takes no new call; the ones handed over still run.
  void close() QM_EXCLUDES(mutex_);
  // close(), lets the calls already handed over finish and joins the thread. Their answers are
  // delivered only if the main loop still runs.
  void join() QM_EXCLUDES(mutex_);

 private:
  struct Job {
    DeferredWork work;
    Done done;
  };
  static void* run(void* self);
  void loop() QM_EXCLUDES(mutex_);

  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_ QM_GUARDED_BY(mutex_);
  bool closed_ QM_GUARDED_BY(mutex_) = false;
  bool joined_ QM_GUARDED_BY(mutex_) = false;
  pthread_t thread_{};  // set by the constructor; joined once, by whoever set `joined_`
};

// Runs `done` with `reply` on the main context, from any thread, always through a source. For the
// command thread's answers and its tests.
void deliver_on_main(CommandThread::Done done, CommandReply reply);

}  // namespace qm::shell
