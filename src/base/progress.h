#pragma once
// What long work (an import, the index catching up, a rebuild) says while it runs, and how it is
// asked to stop.
//
// A `ProgressSink` may be called from any thread, often; it must be cheap and must not throw (the
// program's own sink coalesces the events and hands the latest of each task to the page). An
// empty sink drops everything. A `CancelFlag` is set by whoever wants the work to stop (the
// page's Cancel, the program's exit) and read by the work at its safe points.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qm {

struct ProgressEvent {
  std::string_view task;  // "import" or "index"
  std::string_view
      phase;  // import: "reading", "writing", "media"; index: "catching_up", "rebuilding"
  std::int64_t done = 0;
  std::int64_t total = 0;  // 0 while not known yet
};

using ProgressSink = std::function<void(const ProgressEvent&)>;

inline void report(const ProgressSink& sink, const ProgressEvent& event) {
  if (sink) sink(event);
}

class CancelFlag {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace qm
