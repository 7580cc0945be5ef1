// The index worker of an open capsule: commands keep answering while it builds or catches up, a
// search says the index is still catching up instead of answering as if complete, and a cancelled
// rebuild or a stop leaves the old index in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_files.h"
#include "knowledge/index_worker.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::inode_of;
using testing::SeededCapsule;

// Holds the worker inside its first "rebuilding" event until opened, so the test can act while
// a build is known to run.
class Gate {
 public:
  ProgressSink sink() {
    return [this](const ProgressEvent& event) {
      if (event.phase != "rebuilding") return;
      std::unique_lock lock(mutex_);
      if (held_once_) return;
      held_once_ = true;
      reached_ = true;
      changed_.notify_all();
      if (on_hold_) on_hold_();
      changed_.wait(lock, [&] { return open_; });
    };
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Runs on the worker's thread when it is held (before the wait).
  void on_hold(std::function<void()> action) { on_hold_ = std::move(action); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_once_ = false, reached_ = false, open_ = false;
  std::function<void()> on_hold_;
};

OpenCapsule with_worker(const SeededCapsule& capsule, std::shared_ptr<IndexWorker> worker) {
  OpenCapsule open = capsule.open();
  open.index_follower = std::move(worker);
  return open;
}

TEST(IndexWorker, CommandsAnswerWhileItBuildsAndTheSearchSaysItIsCatchingUp) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  const auto lantern = capsule.message(thread, "the lantern room");
  Gate gate;
  auto worker = IndexWorker::start(capsule.path(), gate.sink());
  const OpenCapsule open = with_worker(capsule, worker);
  gate.wait_until_held();  // the worker builds the missing index

  auto status = get_index_status(open);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->catching_up);
  EXPECT_TRUE(status->needs_rebuild);
  auto found = search_index(open, "lantern", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->hits.empty());
  EXPECT_TRUE(found->index_catching_up);
  // A write commits and answers; the worker follows it after the build.
  const auto keeper = capsule.message(thread, "the keeper's lantern");
  index_follows_commit(open);

  gate.open();
  ASSERT_TRUE(worker->wait_until_caught_up(std::chrono::seconds(60)));
  found = search_index(open, "lantern", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->index_catching_up);
  ASSERT_EQ(found->hits.size(), 2u);
  EXPECT_EQ(found->hits[0].message_id + found->hits[1].message_id, lantern + keeper);
  status = get_index_status(open);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->catching_up);
  EXPECT_FALSE(status->needs_rebuild);
}

TEST(IndexWorker, ACancelledRebuildKeepsTheOldIndex) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  const auto lantern = capsule.message(thread, "the lantern room");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const ino_t built = inode_of(capsule.index_dir());

  auto cancel = std::make_shared<CancelFlag>();
  Gate gate;
  gate.on_hold([&] { cancel->cancel(); });
  gate.open();
  auto worker = IndexWorker::start(capsule.path(), gate.sink());
  OpenCapsule open = with_worker(capsule, worker);
  open.cancel = cancel;
  auto rebuilt = rebuild_fulltext_index(open);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error(), kRebuildCancelledText);
  EXPECT_EQ(inode_of(capsule.index_dir()), built);
  auto found = search_index(open, "lantern", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->hits.size(), 1u);
  EXPECT_EQ(found->hits[0].message_id, lantern);
}

TEST(IndexWorker, AStopDuringABuildLeavesTheIndexAsCommitted) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const ino_t built = inode_of(capsule.index_dir());

  Gate gate;
  auto worker = IndexWorker::start(capsule.path(), gate.sink());
  // Its first catch-up done before the second message, which only the stopped build would take.
  ASSERT_TRUE(worker->wait_until_caught_up(std::chrono::seconds(60)));
  capsule.message(thread, "a second lantern");
  worker->rebuild_soon();
  gate.wait_until_held();
  std::thread stopper([&] { worker->stop(); });
  // Held in its build until the stop is asked (a stopped worker reports no work).
  while (worker->activity().catching_up) std::this_thread::yield();
  gate.open();
  stopper.join();

  EXPECT_EQ(inode_of(capsule.index_dir()), built);
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->exists);
  EXPECT_TRUE(status->needs_rebuild);
  EXPECT_EQ(status->indexed_docs, 1);
  // Asked after the stop, a rebuild answers at once.
  EXPECT_FALSE(worker->rebuild(nullptr));
}

// Waits until the capsule has no set-aside folder left, or a minute has passed.
bool none_discarded(const SeededCapsule& capsule) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!index_files::discarded_dirs(capsule.path()).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return index_files::discarded_dirs(capsule.path()).empty();
}

// The folders builds set aside are the worker's to remove once it is idle: an earlier run's at
// its start, its own build's after it answered.
TEST(IndexWorker, RemovesSetAsideFoldersOnceIdle) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  // Without a worker, the build's work folder waits beside the index.
  ASSERT_EQ(index_files::discarded_dirs(capsule.path()).size(), 1u);

  auto worker = IndexWorker::start(capsule.path(), nullptr);
  const OpenCapsule open = with_worker(capsule, worker);
  EXPECT_TRUE(none_discarded(capsule));

  ASSERT_TRUE(rebuild_fulltext_index(open));
  EXPECT_FALSE(fs::exists(capsule.index_dir().string() + ".building"));
  EXPECT_TRUE(none_discarded(capsule));
  auto found = search_index(open, "lantern", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->hits.size(), 1u);
}

// The messages its syncs kept beside the held index are written into the index once the worker
// has been idle a while; they are found all along.
TEST(IndexWorker, WritesTheKeptMessagesIntoTheIndexOnceIdle) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  IndexWorker::Hooks hooks;
  hooks.kept_messages_written_after = std::chrono::milliseconds(20);
  auto worker = IndexWorker::start(capsule.path(), nullptr, std::move(hooks));
  const OpenCapsule open = with_worker(capsule, worker);
  const auto in_files = [&] {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    return index.get_termfreq("seal");
  };

  const auto seal = capsule.message(thread, "a seal on the slipway");
  index_follows_commit(open);
  ASSERT_TRUE(worker->wait_until_caught_up(std::chrono::seconds(60)));
  auto found = search_index(open, "seal", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->hits.size(), 1u);
  EXPECT_EQ(found->hits[0].message_id, seal);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (in_files() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(in_files(), 1u);
  auto status = get_index_status(open);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->indexed_docs, 2);
  EXPECT_FALSE(status->needs_rebuild);
}

// A stop while the worker removes a set-aside folder ends the removal between two entries; the
// next worker removes the rest.
TEST(IndexWorker, AStopDuringTheRemovalLeavesTheRestToTheNextStart) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");
  // The second build sets aside the first one's index, several entries to remove.
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const auto discarded = index_files::discarded_dirs(capsule.path());
  ASSERT_EQ(discarded.size(), 1u);
  const auto entries = [&] {
    return std::distance(fs::recursive_directory_iterator(discarded[0]), {});
  };
  const auto before = entries();

  std::promise<IndexWorker*> started;
  std::promise<void> stopped;
  int looks = 0;
  auto worker = IndexWorker::start(
      capsule.path(), nullptr, {.before_removing_entry = [&, of = started.get_future().share()] {
        // The fourth look: past the folder, the old index's folder in it and its first file,
        // now gone. On the worker's own thread a stop does not join.
        if (++looks != 4) return;
        of.get()->stop();
        stopped.set_value();
      }});
  started.set_value(worker.get());
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  worker->stop();
  ASSERT_TRUE(fs::is_directory(discarded[0]));
  EXPECT_LT(entries(), before);

  auto next = IndexWorker::start(capsule.path(), nullptr);
  EXPECT_TRUE(none_discarded(capsule));
}

// What a page acts on: once a rebuild has answered, a status read no longer says it runs, and
// the last event listeners hear (a page reads the status again on it) comes when the worker is
// idle, after the catch-up that follows a build; before, the build's own "all done" came while
// the worker still counted as busy, and a status read on it could say so for good.
TEST(IndexWorker, ItsLastWordComesOnceItIsIdle) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");

  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int idle_words = 0;  // events with nothing left to do, heard while the worker was idle
  };
  auto heard = std::make_shared<Heard>();
  std::promise<IndexWorker*> started;
  auto sink = [heard, of = started.get_future().share()](const ProgressEvent& event) {
    if (event.done < event.total) return;
    const auto now = of.get()->activity();
    if (now.catching_up || now.rebuilding) return;
    std::lock_guard lock(heard->mutex);
    ++heard->idle_words;
    heard->changed.notify_all();
  };
  auto worker = IndexWorker::start(capsule.path(), sink);
  started.set_value(worker.get());
  const OpenCapsule open = with_worker(capsule, worker);
  const auto idle_word_after = [&](int words) {
    std::unique_lock lock(heard->mutex);
    return heard->changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return heard->idle_words > words; });
  };
  ASSERT_TRUE(idle_word_after(0));  // the missing index built at the start

  int words = 0;
  {
    std::lock_guard lock(heard->mutex);
    words = heard->idle_words;
  }
  ASSERT_TRUE(rebuild_fulltext_index(open));
  auto status = get_index_status(open);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->rebuilding);
  ASSERT_TRUE(idle_word_after(words));
  status = get_index_status(open);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->rebuilding);
  EXPECT_FALSE(status->catching_up);
}

}  // namespace
}  // namespace qm
