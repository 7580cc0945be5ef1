#pragma once
// The progress of long work as the page receives it: at most one event per task every 100 ms,
// and always the latest one of each task, so a bar that moves thousands of times a second costs
// the page ten updates a second and still ends on its final count.
//
//   ProgressCoalescer (no lock of its own): offer() events, release(now) the ones due, and
//   next_due() says when to come back for the rest. The window's shell drives one on its main
//   loop.
//   ProgressFeed (thread-safe): the same with numbered events that readers wait for, as the
//   harness's long-poll serves them: wait_after(seq, deadline) -> {seq, events}.
//
// Events are copied as fixed strings and numbers only; progress_events_json writes them as a JSON
// list of {task, phase, done, total} objects, dropping any task or phase that is not a plain
// lower-case word, so nothing but the program's own names can ever reach the page as text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/thread_safety.h"

namespace qm {

struct ProgressNote {
  std::string task;
  std::string phase;
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool operator==(const ProgressNote&) const = default;
};

// The JSON list the page's listeners receive.
std::string progress_events_json(const std::vector<ProgressNote>& events);

class ProgressCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // Keeps the event as its task's latest, replacing one not yet released.
  void offer(const ProgressEvent& event);
  // The latest pending event of each task last released at least kInterval before `now`.
  std::vector<ProgressNote> release(Clock::time_point now);
  // When the next pending event falls due; nothing when none is pending.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Task {
    std::optional<ProgressNote> pending;
    std::optional<Clock::time_point> released_at;
  };
  std::map<std::string, Task, std::less<>> tasks_;
};

class ProgressFeed {
 public:
  struct Batch {
    std::uint64_t seq = 0;  // the number of the last event in `events`, or the latest known
    std::vector<ProgressNote> events;
  };

  // From any thread; cheap.
  void post(const ProgressEvent& event) QM_EXCLUDES(mutex_);
  // Waits until an event numbered after `after` is released, the deadline passes, or stop(). A
  // number past the latest (a reader of an earlier process) reads as 0: everything kept is news.
  Batch wait_after(std::uint64_t after, ProgressCoalescer::Clock::time_point deadline)
      QM_EXCLUDES(mutex_);
  // Wakes every reader; later waits answer at once.
  void stop() QM_EXCLUDES(mutex_);

 private:
  static constexpr std::size_t kKept = 256;
  void release_due() QM_REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable changed_;
  ProgressCoalescer coalescer_ QM_GUARDED_BY(mutex_);
  std::deque<std::pair<std::uint64_t, ProgressNote>> log_ QM_GUARDED_BY(mutex_);
  std::uint64_t seq_ QM_GUARDED_BY(mutex_) = 0;
  bool stopped_ QM_GUARDED_BY(mutex_) = false;
};

}  // namespace qm
