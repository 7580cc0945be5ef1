// The full build on several writer threads: stopped part-way by a thread that cannot start, by a
// writer that throws, by its cancel flag, each with a clear failure and the old index still
// answering; its progress; and its merged segments scoring as one writer's index would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_format.h"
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
    // Only a build that finishes would find these words: the edit is kept from the journal, so
    // no search catches up with it first.
    capsule.exec("DROP TRIGGER index_journal_message_update");
    capsule.exec("UPDATE messages SET content = 'banana'");
  }

  std::size_t hits(const std::string& query) {
    auto found = search_index(capsule.open(), query, kMessages + 1, {}, {});
    EXPECT_TRUE(found) << found.error();
    return found ? found->hits.size() : 0;
  }

  SeededCapsule capsule;
};

TEST_F(MessageIndexBuildStopped, EachWayAnswersItsTextAndKeepsTheOldIndex) {
  struct Case {
    const char* what;
    std::function<void(IndexBuildOptions&, CancelFlag&)> arrange;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"the second extra thread cannot start",
       [](IndexBuildOptions& options, CancelFlag&) {
         options.before_thread_start = [](unsigned worker) {
           if (worker == 2) throw std::system_error(EAGAIN, std::generic_category());
         };
       },
       "Failed to start the index build's threads: "},
      {"a writer throws a standard exception",
       [](IndexBuildOptions& options, CancelFlag&) {
         options.on_document = [](std::int64_t added) -> Status {
           if (added == 4500) throw std::runtime_error("out of memory here");
           return {};
         };
       },
       "Failed to add document: out of memory here"},
      {"a writer throws something else",
       [](IndexBuildOptions& options, CancelFlag&) {
         options.on_document = [](std::int64_t added) -> Status {
           if (added == 4500) throw 42;
           return {};
         };
       },
       "Failed to add document: unknown error"},
      {"the build is cancelled part-way",
       [](IndexBuildOptions& options, CancelFlag& cancel) {
         options.stop_requested = [&cancel] { return cancel.cancelled(); };
         options.on_document = [&cancel](std::int64_t added) -> Status {
           if (added == 3000) cancel.cancel();
           return {};
         };
       },
       "Index build cancelled"},
      {"the build is cancelled once its segments' merge is under way",
       [](IndexBuildOptions& options, CancelFlag& merging) {
         // The merge looks once before it starts, then at each table: stop it at the first.
         options.stop_requested = [&merging, looks = std::make_shared<int>(0)] {
           return merging.cancelled() && ++*looks > 1;
         };
         options.before_merge = [&merging] { merging.cancel(); };
       },
       "Index build cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CancelFlag cancel;
    IndexBuildOptions options{.threads = kThreads};
    c.arrange(options, cancel);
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

// The merged segments score every document exactly as one writer holding all of them would: the
// same documents, term statistics and lengths, so the same BM25 scores bit for bit.
TEST(MessageIndexBuildMerged, ScoresAsOneWriterWould) {
  SeededCapsule capsule;
  const auto project = capsule.project("Garden");
  std::vector<std::int64_t> threads;
  for (int t = 0; t < 5; ++t)
    threads.push_back(capsule.thread(project, "plot " + std::to_string(t)));
  const char* words[] = {"soil", "seed", "rain", "sun", "weed", "root", "leaf", "plot"};
  std::mt19937 random(11);
  capsule.exec("BEGIN");
  for (int i = 0; i < 4500; ++i) {  // three segments
    std::string text;
    for (int w = 0, n = 1 + static_cast<int>(random() % 12); w < n; ++w) {
      text += std::string(words[random() % 8]) + " ";
    }
    capsule.message(threads[random() % threads.size()], text);
  }
  capsule.exec("COMMIT");
  ASSERT_TRUE(build_message_index(capsule.open(), {.threads = 2}));

  const fs::path single = capsule.dir() / "one-writer";
  {
    Xapian::WritableDatabase writer(single.string(),
                                    Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    auto generator = index_format::make_term_generator();
    auto rows = capsule.db().prepare(std::string(index_format::kDocumentColumns) +
                                     std::string(index_format::kAllDocumentsOrder));
    ASSERT_TRUE(rows) << rows.error();
    for (Xapian::docid docid = 1;; ++docid) {
      auto row = rows->step();
      ASSERT_TRUE(row) << row.error();
      if (!*row) break;
      auto message = index_format::read_stored_message(rows->handle());
      ASSERT_TRUE(message) << message.error();
      writer.replace_document(docid, index_format::make_document(*message, generator));
    }
    writer.commit();
  }

  auto ranked = [](const fs::path& dir, const std::string& query) {
    Xapian::Database index(dir.string());
    Xapian::Enquire enquire(index);
    enquire.set_query(index_format::make_query_parser().parse_query(query));
    enquire.set_weighting_scheme(index_format::make_weight());
    enquire.set_sort_by_relevance_then_value(index_format::kMessageOrderSlot, false);
    std::vector<std::pair<Xapian::docid, double>> answer;
    const Xapian::MSet found = enquire.get_mset(0, 10000);
    for (auto it = found.begin(); it != found.end(); ++it)
      answer.emplace_back(*it, it.get_weight());
    return answer;
  };
  for (const char* query : {"soil", "rain root", "\"seed rain\"", "plot", "thread_title:plot"}) {
    SCOPED_TRACE(query);
    const auto merged = ranked(capsule.index_dir(), query);
    EXPECT_FALSE(merged.empty());
    EXPECT_EQ(merged, ranked(single, query));
  }
}

}  // namespace
}  // namespace qm
