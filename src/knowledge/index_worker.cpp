#include "knowledge/index_worker.h"

#include <utility>

#include <sqlite3.h>

#include "knowledge/index_files.h"
#include "knowledge/message_index.h"
#include "storage/db.h"

namespace qm {

std::shared_ptr<IndexWorker> IndexWorker::start(const std::filesystem::path& db_path,
                                                ProgressSink progress, Hooks hooks,
                                                std::shared_ptr<const OpenedFiles> opened) {
  return std::make_shared<IndexWorker>(db_path, std::move(progress), std::move(hooks),
                                       std::move(opened));
}

IndexWorker::IndexWorker(std::filesystem::path db_path, ProgressSink progress, Hooks hooks,
                         std::shared_ptr<const OpenedFiles> opened)
    : db_path_(std::move(db_path)),
      progress_(std::move(progress)),
      hooks_(std::move(hooks)),
      opened_(std::move(opened)) {
  thread_ = std::thread([this] { run(); });
}

IndexWorker::~IndexWorker() {
  stop();
}

void IndexWorker::rows_committed() noexcept {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    catch_up_wanted_ = true;
  }
  wake_.notify_all();
}

void IndexWorker::rebuild_soon() noexcept {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    rebuild_wanted_ = true;
  }
  wake_.notify_all();
}

void IndexWorker::stop() noexcept {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  // A running sync or build stops at its next document, without its commit.
  stopping_->cancel();
  wake_.notify_all();
  idle_.notify_all();
  MutexLock joining(join_mutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Status IndexWorker::rebuild(std::shared_ptr<const CancelFlag> cancel) {
  std::future<Status> done;
  {
    MutexLock lock(mutex_);
    if (stopped_) return fail(std::string(kRebuildCancelledText), FailureCode::cancelled);
    rebuilds_.push_back(Rebuild{std::move(cancel), {}});
    done = rebuilds_.back().done.get_future();
  }
  wake_.notify_all();
  return done.get();
}

bool IndexWorker::wait_until_caught_up(std::chrono::milliseconds most) {
  MutexLock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!stopped_ && !idle_locked()) {
    if (idle_.wait_until(lock.native(), deadline) == std::cv_status::timeout) break;
  }
  return idle_locked();
}

IndexWorker::Activity IndexWorker::activity() {
  MutexLock lock(mutex_);
  Activity now;
  now.catching_up = !stopped_ && !idle_locked();
  now.rebuilding = rebuilding_ || (!stopped_ && (rebuild_wanted_ || !rebuilds_.empty()));
  now.last_failure = last_failure_;
  return now;
}

bool IndexWorker::idle_locked() const {
  return !catch_up_wanted_ && !rebuild_wanted_ && rebuilds_.empty() && !working_;
}

Result<const OpenCapsule*> IndexWorker::capsule() {
  if (!capsule_) {
    auto db = open_runs_db(db_path_);
    if (!db) return db.failure();
    // Checked before the first read: a file put in the capsule's place would be read through the
    // old file's log, still under the path's names, and that log copied into it at the close.
    if (file_left_the_path()) return fail(std::string(kCapsuleFileChangedText));
    ProgressSink heard = [this](const ProgressEvent& event) {
      work_reported_.store(true, std::memory_order_relaxed);
      report(progress_, event);
    };
    capsule_ = OpenCapsule{std::make_shared<const sql::Connection>(std::move(*db)), db_path_,
                           std::move(heard), stopping_, nullptr};
  }
  return &*capsule_;
}

void IndexWorker::run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopped_ && idle_locked() && !discards_pending_ && !kept_write_due_locked()) {
      if (kept_written_at_) {
        wake_.wait_until(lock.native(), *kept_written_at_);
      } else {
        wake_.wait(lock.native());
      }
    }
    if (stopped_) break;
    if (idle_locked() && kept_write_due_locked()) {
      // Idle work too: a search that needs them written asks for a catch-up of its own.
      kept_written_at_.reset();
      lock.unlock();
      write_kept();
      lock.lock();
      continue;
    }
    if (idle_locked()) {
      // Still idle to everyone who waits: a search or a status never waits for this.
      discards_pending_ = false;
      lock.unlock();
      remove_discarded();
      lock.lock();
      continue;
    }
    std::optional<Rebuild> asked;
    if (!rebuilds_.empty()) {
      asked.emplace(std::move(rebuilds_.front()));
      rebuilds_.pop_front();
    }
    const bool building = asked.has_value() || rebuild_wanted_;
    if (building) {
      rebuild_wanted_ = false;
    } else {
      catch_up_wanted_ = false;
    }
    working_ = true;
    rebuilding_ = building;
    lock.unlock();

    Status outcome;
    try {
      auto capsule = this->capsule();
      if (!capsule) {
        outcome = capsule.failure();
      } else if (building) {
        const CancelFlag* also_stop = asked && asked->cancel ? asked->cancel.get() : nullptr;
        outcome = also_stop != nullptr && also_stop->cancelled()
                      ? fail(std::string(kRebuildCancelledText), FailureCode::cancelled)
                      : build_whole_index(**capsule, also_stop);
      } else {
        outcome = catch_up_message_index(**capsule);
      }
    } catch (const std::exception& e) {
      outcome = fail(std::string("Failed to commit index: ") + e.what());
    } catch (...) {
      outcome = fail("Failed to commit index: unknown error");
    }
    lock.lock();
    working_ = false;
    rebuilding_ = false;
    last_failure_ = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
    // What was committed while the build ran is applied after it.
    if (building && outcome) catch_up_wanted_ = true;
    if (!building && outcome) {
      kept_written_at_ = std::chrono::steady_clock::now() +
                         hooks_.kept_messages_written_after.value_or(kKeptMessagesWrittenAfter);
    }
    // A build sets its work folder aside, stopped or not (a catch-up may have run one).
    discards_pending_ = true;
    // The asker and the listeners hear of the end only once the state above says so: a status
    // read on their word must not find the build still running. A work's last event ("all done")
    // came from inside it, so they hear once more when the worker is idle; a catch-up that found
    // nothing to do said nothing, and is not announced (a status read may well have woken it).
    if (asked) asked->done.set_value(outcome);
    owes_idle_word_ = owes_idle_word_ || work_reported_.exchange(false, std::memory_order_relaxed);
    const bool tell = !outcome || (owes_idle_word_ && idle_locked());
    if (tell) owes_idle_word_ = false;
    // A catch-up that failed waits for the next commit, status or search to try again.
    idle_.notify_all();
    if (tell) {
      lock.unlock();
      report(progress_, {"index", building ? "rebuilding" : "catching_up", 0, 0});
      lock.lock();
    }
  }
  // Asked for, never started: the asker hears that it was cancelled.
  while (!rebuilds_.empty()) {
    rebuilds_.front().done.set_value(
        fail(std::string(kRebuildCancelledText), FailureCode::cancelled));
    rebuilds_.pop_front();
  }
  lock.unlock();
  close_capsule();
  idle_.notify_all();
}

bool IndexWorker::kept_write_due_locked() const {
  return kept_written_at_ && std::chrono::steady_clock::now() >= *kept_written_at_;
}

void IndexWorker::write_kept() {
  // Read from a file that is no longer the capsule's: its index is not this worker's to write.
  if (file_left_the_path()) return;
  try {
    auto capsule = this->capsule();
    // Left kept on a failure: a search that needs them written, or the write after the next
    // catch-up, tries again.
    if (capsule) (void)write_kept_messages(**capsule, stopping_.get());
  } catch (const std::exception&) {
  }
}

// The database file alone: the log's identity is noted by the capsule's first commit, on
// another thread.
bool IndexWorker::file_left_the_path() const {
  return opened_ && opened_->database && !opened_->file_still_at_path();
}

void IndexWorker::close_capsule() {
  if (!capsule_) return;
  // The last connection on a file copies its log into it and removes the log and its index by
  // their names at its close: names that are another file's once one is put in its place. (With
  // only the log's name gone, the copy goes into the file it belongs to, as it should.)
  if (file_left_the_path()) {
    sqlite3_db_config(capsule_->db().handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  capsule_.reset();
}

void IndexWorker::remove_discarded() {
  const auto wanted_elsewhere = [this] {
    if (hooks_.before_removing_entry) hooks_.before_removing_entry();
    if (stopping_->cancelled()) return true;
    MutexLock lock(mutex_);
    return stopped_ || !idle_locked();
  };
  Status removed;
  try {
    removed = index_files::remove_discarded(db_path_, wanted_elsewhere);
  } catch (const std::exception& e) {
    removed = fail(e.what());
  }
  MutexLock lock(mutex_);
  // Interrupted: the rest at the next idle turn. A folder that cannot be removed waits for the
  // next build or the next start rather than being tried in a loop.
  if (!removed && removed.code() == FailureCode::cancelled) discards_pending_ = true;
}

IndexWorker* index_worker_of(const OpenCapsule& capsule) {
  return dynamic_cast<IndexWorker*>(capsule.index_follower.get());
}

}  // namespace qm
