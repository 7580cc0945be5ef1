// The index worker of an open capsule: commands keep answering while it builds or catches up, a
// search says the index is still catching up instead of answering as if complete, and a cancelled
// rebuild or a stop leaves the old index in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_worker.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::SeededCapsule;

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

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

}  // namespace
}  // namespace qm
