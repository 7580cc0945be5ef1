#pragma once
// A few threads that take part in one search beside the command's thread, each reading through a
// handle of its own on the index folder. A helper's handle is used only at the revision of the
// command's handle, so every thread reads the same documents.
//
// The command's thread takes parts of the work until none is left to take, then does itself any
// part a helper took but has not finished (a helper held back by a busy machine costs that part
// again, not its time slice). So the work lives in a shared job that a helper may still hold
// after the search returned, and a part's answer depends on nothing but the job and the handle
// it is read through. Parts that write into what the caller keeps are instead waited for
// (TakenParts::waited_for): once the caller has its answers, no part runs.
//
//   struct FieldsJob : SharedJob<ReadFields> { ... answer(i, index) ... };  // part i: one document
//   std::vector<ReadFields> each = helpers.share(job, index);

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xapian.h>

#include "base/thread_safety.h"

namespace qm::index_reader {

// What the command's thread does with a part a helper took but has not finished: it reads the
// part again itself, or it waits for the helper, for a part that writes into what the caller
// keeps (which no part may touch once the caller has its answers).
enum class TakenParts { read_again, waited_for };

// What a helper does with a job: take its parts through its handle until none is left.
class HelpedJob {
 public:
  virtual ~HelpedJob() = default;
  virtual void help(const Xapian::Database& index) = 0;
};

// A job of `count` parts, each answering an `Answer`.
template <class Answer>
class SharedJob : public HelpedJob {
 public:
  explicit SharedJob(std::size_t count) : answers_(count), done_(new std::atomic<bool>[count]) {
    for (std::size_t i = 0; i < count; ++i) done_[i].store(false, std::memory_order_relaxed);
  }

  std::size_t count() const { return answers_.size(); }
  // The answer of part `i` read through `index`; called on any thread, for a part more than once.
  virtual Answer answer(std::size_t i, const Xapian::Database& index) const = 0;

  void help(const Xapian::Database& index) final {
    for (std::size_t i; (i = next_.fetch_add(1)) < count();) {
      answers_[i] = answer(i, index);
      done_[i].store(true, std::memory_order_release);
    }
  }

  // On the command's thread: parts until none is left to take, then every answer in order.
  std::vector<Answer> finish(const Xapian::Database& index, TakenParts taken) {
    return finish_parts(0, count(), index, taken);
  }

  // The same for the parts from `first` up to `past` alone, each range asked for once: parts up
  // to `past` until none is left to take (later ones stay for the helpers; earlier ones are
  // answered as a helper would), then the range's answers.
  std::vector<Answer> finish_parts(std::size_t first, std::size_t past,
                                   const Xapian::Database& index, TakenParts taken) {
    std::vector<Answer> answers(past - first);
    std::vector<char> mine(past - first, 0);
    for (std::size_t i = next_.load(); i < past;) {
      if (!next_.compare_exchange_weak(i, i + 1)) continue;  // `i` is now the next one
      if (i >= first) {
        answers[i - first] = answer(i, index);
        mine[i - first] = 1;
      } else {
        answers_[i] = answer(i, index);
        done_[i].store(true, std::memory_order_release);
      }
      i = next_.load();
    }
    for (std::size_t i = first; i < past; ++i) {
      if (mine[i - first]) continue;
      if (taken == TakenParts::waited_for) {
        while (!done_[i].load(std::memory_order_acquire)) std::this_thread::yield();
      }
      answers[i - first] =
          done_[i].load(std::memory_order_acquire) ? std::move(answers_[i]) : answer(i, index);
    }
    return answers;
  }

 private:
  std::vector<Answer> answers_;  // a part's, written by the helper that took it
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::size_t> next_{0};
};

class HelperThreads {
 public:
  HelperThreads() = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { stop(); }

  // The index the helpers read: the folder at `dir` in its `opened`-th opening.
  void aim(std::string dir, std::uint64_t opened) {
    dir_ = std::move(dir);
    opened_ = opened;
  }

  // Every answer of `job`, in order, shared with the helpers; `index` is the command's handle.
  template <class Answer>
  std::vector<Answer> share(const std::shared_ptr<SharedJob<Answer>>& job,
                            const Xapian::Database& index,
                            TakenParts taken = TakenParts::read_again) {
    start(job, index);
    auto answers = job->finish(index, taken);
    withdraw(job);
    return answers;
  }

  // The first half of `share`, for a job read ahead: the helpers take its parts at `index`'s
  // revision from now on (until another job is offered); the job's own finish_parts later does
  // what they left, through the caller's `index` (at that revision or another).
  template <class Answer>
  void start(const std::shared_ptr<SharedJob<Answer>>& job, const Xapian::Database& index) {
    offer(job, index.get_revision());
  }

  // The helpers take no more parts of `job` (one that `start` offered).
  void withdraw(const std::shared_ptr<HelpedJob>& job);

  // Ends the helpers and lets their handles go (they start again on the next job).
  void stop();

 private:
  struct Offer {
    std::shared_ptr<HelpedJob> job;
    std::string dir;
    std::uint64_t opened = 0;
    Xapian::rev revision = 0;
  };
  void offer(std::shared_ptr<HelpedJob> job, Xapian::rev revision);
  void serve();

  std::string dir_;
  std::uint64_t opened_ = 0;
  Mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;  // started on the first job
  bool stopping_ QM_GUARDED_BY(mutex_) = false;
  std::uint64_t serial_ QM_GUARDED_BY(mutex_) = 0;
  std::optional<Offer> offer_ QM_GUARDED_BY(mutex_);  // the job helpers may join
};

}  // namespace qm::index_reader
