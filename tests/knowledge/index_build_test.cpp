// The full build on several writer threads: stopped part-way by a thread that cannot start, by a
// writer that throws, by its cancel flag, by a merge that fails, each with a clear failure and the
// old index still answering; its merge in a child process or, without that program, in this one;
// its progress; and its merged segments scoring as one writer's index would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "knowledge/index_bounds.h"
#include "knowledge/index_files.h"
#include "knowledge/index_format.h"
#include "knowledge/index_merge.h"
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

  // Overwrites the version file of a written segment, as a disk error would.
  void damage_segment(int k) const {
    const fs::path version = fs::path(capsule.index_dir().string() + ".building") /
                             ("segment-" + std::to_string(k)) / "iamglass";
    ASSERT_TRUE(fs::exists(version));
    std::ofstream(version, std::ios::trunc) << "not a version file";
  }

  fs::path missing_program() const { return capsule.dir() / "no-merge-program"; }

  fs::path program_that_kills_itself() const {
    const fs::path script = capsule.dir() / "merge-that-dies";
    if (!fs::exists(script)) {
      std::ofstream(script) << "#!/bin/sh\nkill -9 $$\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    return script;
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
    // Whether the build got as far as starting its merge process.
    bool merge_process_started = false;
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
      {"the build is cancelled while its merge process runs",
       [](IndexBuildOptions& options, CancelFlag& cancel) {
         options.stop_requested = [&cancel] { return cancel.cancelled(); };
         // A merge held still never ends by itself: only killing it returns the build.
         options.merge_started = [&cancel](pid_t child) {
           ::kill(child, SIGSTOP);
           cancel.cancel();
         };
       },
       "Index build cancelled", true},
      {"a segment is damaged before its merge process reads it",
       [this](IndexBuildOptions& options, CancelFlag&) {
         options.before_merge = [this] { damage_segment(1); };
       },
       "Failed to commit index: DatabaseCorruptError: ", true},
      {"the merge process dies by itself",
       [this](IndexBuildOptions& options, CancelFlag&) {
         options.merge_program = program_that_kills_itself();
       },
       "Failed to commit index: the merge process was ended by signal 9", true},
      {"the build is cancelled at a table of its merge in this process (no merge program)",
       [this](IndexBuildOptions& options, CancelFlag& merging) {
         options.merge_program = missing_program();
         // The merge looks once before it starts, then at each table: stop it at the first.
         options.stop_requested = [&merging, looks = std::make_shared<int>(0)] {
           return merging.cancelled() && ++*looks > 1;
         };
         options.before_merge = [&merging] { merging.cancel(); };
       },
       "Index build cancelled"},
      {"a segment is damaged before the merge in this process reads it",
       [this](IndexBuildOptions& options, CancelFlag&) {
         options.merge_program = missing_program();
         options.before_merge = [this] { damage_segment(1); };
       },
       "Failed to commit index: DatabaseCorruptError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CancelFlag cancel;
    IndexBuildOptions options{.threads = kThreads};
    c.arrange(options, cancel);
    std::vector<pid_t> children;
    options.merge_started = [&children, held = options.merge_started](pid_t child) {
      children.push_back(child);
      if (held) held(child);
    };
    const Status built = build_message_index(capsule.open(), options);
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error(), StartsWith(c.expected_start));
    EXPECT_FALSE(fs::exists(capsule.index_dir().string() + ".building"));
    // This build's work folder set aside; the one the case before left was removed at its start.
    EXPECT_EQ(index_files::discarded_dirs(capsule.path()).size(), 1u);
    EXPECT_EQ(hits("apple"), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(hits("banana"), 0u);
    // Every merge process the build started was reaped: none left running or as a zombie.
    EXPECT_EQ(children.size(), c.merge_process_started ? 1u : 0u);
    for (const pid_t child : children) {
      EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
  }
}

TEST_F(MessageIndexBuildStopped, AMergeProgramThatCannotRunLeavesTheMergeToThisProcess) {
  const fs::path cannot_run = capsule.dir() / "merge-without-its-libraries";
  // What the dynamic loader answers for a program whose libraries are missing.
  std::ofstream(cannot_run) << "#!/bin/sh\nexit 127\n";
  fs::permissions(cannot_run, fs::perms::owner_all);
  const std::vector<std::pair<fs::path, std::string>> cases = {{missing_program(), "banana"},
                                                               {cannot_run, "cherry"}};
  for (const auto& [program, word] : cases) {
    SCOPED_TRACE(program.filename().string());
    capsule.exec("UPDATE messages SET content = ?1", {word});
    IndexBuildOptions options{.threads = kThreads};
    options.merge_program = program;
    ASSERT_TRUE(build_message_index(capsule.open(), options));
    EXPECT_EQ(hits(word), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(hits("apple"), 0u);
  }
}

// The pass that writes the bounds of a finished index is stopped at its first look or between
// its lists, and then commits nothing: the layout it would write is not there.
TEST_F(MessageIndexBuildStopped, TheBoundsPassStopsWithoutItsCommit) {
  const auto window = [this] {
    const auto layout = index_bounds::layout_of(Xapian::Database(capsule.index_dir().string()));
    return layout ? layout->window : Xapian::docid{0};
  };
  const index_bounds::Layout finer{.window = 32, .least_postings = 40};
  ASSERT_EQ(window(), index_bounds::Layout{}.window);
  for (const int looks_before_stop : {0, 1}) {
    SCOPED_TRACE(looks_before_stop);
    std::atomic<int> looks{0};
    const Status written = index_bounds::write_bounds(capsule.index_dir(), kThreads, finer,
                                                      [&] { return looks++ >= looks_before_stop; });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.code(), FailureCode::cancelled);
    EXPECT_EQ(window(), index_bounds::Layout{}.window);
  }
  ASSERT_TRUE(
      index_bounds::write_bounds(capsule.index_dir(), kThreads, finer, [] { return false; }));
  EXPECT_EQ(window(), finer.window);
  EXPECT_EQ(hits("apple"), static_cast<std::size_t>(kMessages));
}

// A merge process whose starter has gone (its parent is then another process) merges nothing.
TEST(MessageIndexMergeProgram, StartedByAnotherThanItsParentItDoesNothing) {
  const auto program = index_merge::find_program();
  ASSERT_TRUE(program) << "the merge program is built beside the tests";
  testing::TempDir dir;
  const fs::path segment = dir.path() / "segment";
  Xapian::WritableDatabase(segment.string(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS).close();
  const fs::path output = dir.path() / "merged";
  // pid 1 is never this test's pid.
  const std::string command = program->string() + " 1 " + output.string() + " " + segment.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_FALSE(fs::exists(output));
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
