/*
 * Thins a stream of progress events and hands it to waiting readers. A posted event overwrites its
 * task's pending slot, and whatever is due is then moved, numbered, into a bounded log. Readers
 * wake, run the same release step themselves and take the log entries past the number they already
 * hold. The coalescer has no lock, so the feed touches it only while holding mutex_.
 */
#include "commands/progress_feed.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qm {
namespace {

// Accepts 1 to 32 bytes of a to z and underscore: "scan_files" passes, "Scan" and "step2" do not.
bool is_plain_word(std::string_view text) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '_';
  });
}

}  // namespace

std::string progress_events_json(const std::vector<ProgressNote>& events) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& event : events) {
    if (!is_plain_word(event.task) || !is_plain_word(event.phase)) continue;
    list.push_back({{"task", event.task},
                    {"phase", event.phase},
                    {"done", event.done},
                    {"total", event.total}});
  }
  return list.dump();
}

void ProgressCoalescer::offer(const ProgressEvent& event) {
  auto it = tasks_.find(event.task);
  if (it == tasks_.end()) it = tasks_.emplace(std::string(event.task), Task{}).first;
  it->second.pending =
      ProgressNote{std::string(event.task), std::string(event.phase), event.done, event.total};
}

std::vector<ProgressNote> ProgressCoalescer::release(Clock::time_point now) {
  std::vector<ProgressNote> due;
  for (auto& [name, task] : tasks_) {
    if (!task.pending) continue;
    // A task never released has no released_at, so its first event goes out at once; one released
    // at 0 ms holds later events back until 100 ms.
    if (task.released_at && now < *task.released_at + kInterval) continue;
    due.push_back(std::move(*task.pending));
    task.pending.reset();
    task.released_at = now;
  }
  return due;
}

std::optional<ProgressCoalescer::Clock::time_point> ProgressCoalescer::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& [name, task] : tasks_) {
    if (!task.pending) continue;
    // min() lies before any real time, so a first event counts as already due.
    const auto when = task.released_at ? *task.released_at + kInterval : Clock::time_point::min();
    if (!next || when < *next) next = when;
  }
  return next;
}

void ProgressFeed::post(const ProgressEvent& event) {
  {
    MutexLock lock(mutex_);
    coalescer_.offer(event);
    release_due();
  }
  changed_.notify_all();
}

void ProgressFeed::release_due() {
  for (auto& note : coalescer_.release(ProgressCoalescer::Clock::now())) {
    log_.emplace_back(++seq_, std::move(note));
    // The oldest go first, so a reader further behind than kKept gets only what is left.
    if (log_.size() > kKept) log_.pop_front();
  }
}

ProgressFeed::Batch ProgressFeed::wait_after(std::uint64_t after,
                                             ProgressCoalescer::Clock::time_point deadline) {
  MutexLock lock(mutex_);
  // A reader that counts past this feed (it knew an earlier process) gets everything kept.
  if (after > seq_) after = 0;
  for (;;) {
    // Releasing comes before the tests below, so events that fell due during the wait are in the
    // batch even when the deadline has passed.
    release_due();
    if (seq_ > after || stopped_ || ProgressCoalescer::Clock::now() >= deadline) break;
    // Held-back events fall due without a new post: wake for them too.
    auto until = deadline;
    if (auto due = coalescer_.next_due()) until = std::min(until, *due);
    changed_.wait_until(lock.native(), until);
  }
  Batch batch;
  batch.seq = seq_;
  for (const auto& [seq, note] : log_) {
    if (seq > after) batch.events.push_back(note);
  }
  return batch;
}

void ProgressFeed::stop() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace qm
