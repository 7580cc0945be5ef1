// The full build stopped part-way on several writer threads: by a thread that cannot start, by a
// writer that throws, by its cancel flag. Each answers a clear failure and leaves the old index
// answering; a build that runs reports its progress.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "knowledge/capsule_seed.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::SeededCapsule;
using ::testing::StartsWith;

// Enough messages for several segments, so that every writer thread has work of its own.
constexpr int kMessages = 7000;
constexpr unsigned kThreads = 3;

class MessageIndexBuildStopped : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto thread = capsule.thread(capsule.project("P"), "T");
    capsule.exec("BEGIN");
    for (int i = 0; i < kMessages; ++i) capsule.message(thread, "apple");
    capsule.exec("COMMIT");
    ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
    // Only a build that finishes would find these words.
    capsule.exec("UPDATE messages SET content = 'banana'");
  }

  std::size_t hits(const std::string& query) {
    auto found = search_index(capsule.open(), query, kMessages + 1, {}, {});
    EXPECT_TRUE(found) << found.error();
    return found ? found->size() : 0;
  }

  SeededCapsule capsule;
};

TEST_F(MessageIndexBuildStopped, EachWayAnswersItsTextAndKeepsTheOldIndex) {
  CancelFlag cancel;
  struct Case {
    const char* what;
    std::function<void(IndexBuildOptions&)> arrange;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"the second extra thread cannot start",
       [](IndexBuildOptions& options) {
         options.before_thread_start = [](unsigned worker) {
           if (worker == 2) throw std::system_error(EAGAIN, std::generic_category());
         };
       },
       "Failed to start the index build's threads: "},
      {"a writer throws a standard exception",
       [](IndexBuildOptions& options) {
         options.on_document = [](std::int64_t added) -> Status {
           if (added == 4500) throw std::runtime_error("out of memory here");
           return {};
         };
       },
       "Failed to add document: out of memory here"},
      {"a writer throws something else",
       [](IndexBuildOptions& options) {
         options.on_document = [](std::int64_t added) -> Status {
           if (added == 4500) throw 42;
           return {};
         };
       },
       "Failed to add document: unknown error"},
      {"the build is cancelled part-way",
       [&cancel](IndexBuildOptions& options) {
         options.cancel = &cancel;
         options.on_document = [&cancel](std::int64_t added) -> Status {
           if (added == 3000) cancel.cancel();
           return {};
         };
       },
       "Index build cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexBuildOptions options{.threads = kThreads};
    c.arrange(options);
    const Status built = build_message_index(capsule.open(), options);
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error(), StartsWith(c.expected_start));
    EXPECT_FALSE(fs::exists(capsule.index_dir().string() + ".building"));
    EXPECT_EQ(hits("apple"), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(hits("banana"), 0u);
  }
}

TEST_F(MessageIndexBuildStopped, ABuildReportsItsProgressFromEveryWriter) {
  std::mutex mutex;
  std::vector<ProgressEvent> events;
  std::vector<std::string> names;
  IndexBuildOptions options{.threads = kThreads};
  options.progress = [&](const ProgressEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    names.push_back(std::string(event.task) + "/" + std::string(event.phase));
  };
  ASSERT_TRUE(build_message_index(capsule.open(), options));
  EXPECT_EQ(hits("banana"), static_cast<std::size_t>(kMessages));

  ASSERT_FALSE(events.empty());
  std::int64_t last_done = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(names[i], "index/rebuilding");
    EXPECT_EQ(events[i].total, kMessages);
    EXPECT_GE(events[i].done, last_done);
    last_done = events[i].done;
  }
  EXPECT_EQ(events.back().done, kMessages);
}

}  // namespace
}  // namespace qm
