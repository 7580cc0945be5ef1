#pragma once
// The one thread that runs the page's commands, so the window never waits on one: the GTK main
// loop hands each call over, the calls run one at a time in the order they arrived, and each
// answer is delivered back on the main thread.

#include <pthread.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "commands/invoke.h"

namespace qm::shell {

class CommandThread {
 public:
  using Work = std::function<CommandReply()>;
  using Done = std::function<void(CommandReply)>;

  CommandThread();
  // Lets the calls already handed over finish (their answers are dropped) and joins the thread.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Runs `work` after every call submitted before it; then `done` runs on the main context with
  // its answer. An exception from `work` becomes a rejection with its text.
  void submit(Work work, Done done);

 private:
  struct Job {
    Work work;
    Done done;
  };
  static void* run(void* self);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  pthread_t thread_{};
};

}  // namespace qm::shell
