// The logged turn as the page sends it: after the turn commits, just its new message is synced
// into the capsule's message index, so a search finds it at once; a failed sync answers its own
// error while the turn stays stored. Status and search go through the page's own commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include <xapian.h>
#include <nlohmann/json.hpp>

#include "knowledge/index_files.h"
#include "knowledge/message_index.h"
#include "run_capsule.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::RunCapsule;

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class LoggedTurnIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto project = capsule.project("Harbour");
    thread = capsule.thread(project, "Lights");
    const auto session = capsule.session(thread, "chat");
    capsule.message(session, "the old quay wall");
    capsule.message(session, "tides and ferries");
  }

  json turn(const std::string& content) {
    return {{"req",
             {{"thread_id", thread},
              {"role", "user"},
              {"content", content},
              {"mode", "local"},
              {"log_message", "chat turn logged"}}}};
  }

  // The message ids that the page's retrieve command answers for a query.
  std::vector<std::int64_t> found(const std::string& query) {
    const json answer = capsule.ok("retrieve", {{"request", {{"query", query}}}});
    std::vector<std::int64_t> ids;
    for (const auto& hit : answer.value("hits", json::array())) {
      ids.push_back(hit.at("message_id").get<std::int64_t>());
    }
    return ids;
  }

  IndexStatus status() {
    auto s = read_value<IndexStatus>(capsule.ok("get_index_status"));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : IndexStatus{};
  }

  RunCapsule capsule;
  std::int64_t thread = 0;
};

TEST_F(LoggedTurnIndex, TheNewMessageIsFoundRightAfterWithoutARebuild) {
  capsule.ok("rebuild_fulltext_index");
  const auto dir = index_files::index_dir(capsule.db_path());
  const auto built = inode_of(dir);
  ASSERT_NE(built, 0U);

  const json logged =
      capsule.ok("send_message_and_log_run", turn("where is the lighthouse keeper"));
  // The turn answers once committed; the capsule's index worker follows it.
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  const IndexStatus after = status();
  EXPECT_EQ(after.indexed_docs, 3);
  EXPECT_EQ(after.db_messages, 3);
  EXPECT_FALSE(after.needs_rebuild);
  // A full build would have swapped a new folder in; the sync wrote into the same one.
  EXPECT_EQ(inode_of(dir), built);
  EXPECT_EQ(found("lighthouse keeper"),
            std::vector<std::int64_t>{logged.at("message_id").get<std::int64_t>()});
}

TEST_F(LoggedTurnIndex, ACapsuleWithoutAnIndexGetsOneBuiltWhole) {
  const json logged = capsule.ok("send_message_and_log_run", turn("lantern room"));
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  const IndexStatus after = status();
  EXPECT_TRUE(after.exists);
  EXPECT_EQ(after.indexed_docs, 3);
  EXPECT_FALSE(after.needs_rebuild);
  EXPECT_EQ(found("lantern"),
            std::vector<std::int64_t>{logged.at("message_id").get<std::int64_t>()});
}

// A committed turn is never reported as failed: an index that cannot follow it (another writer
// holds it, and the thread's rename must be written into it) stays behind, says so, and takes
// the turn once it can.
TEST_F(LoggedTurnIndex, AnIndexThatCannotFollowLeavesTheTurnAnsweredAndTheIndexBehind) {
  capsule.ok("rebuild_fulltext_index");
  // The worker may still hold the index's lock for a catch-up after the rebuild.
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  json logged;
  {
    Xapian::WritableDatabase holder(index_files::index_dir(capsule.db_path()).string(),
                                    Xapian::DB_OPEN);
    ASSERT_EQ(capsule.exec("UPDATE threads SET title = 'Lights at night' WHERE id = " +
                           std::to_string(thread)),
              "");
    logged = capsule.ok("send_message_and_log_run", turn("foghorn at dawn"));
    ASSERT_TRUE(capsule.fixture().wait_for_index());
    const IndexStatus behind = status();
    EXPECT_EQ(behind.indexed_docs, 2);
    EXPECT_EQ(behind.db_messages, 3);
    EXPECT_TRUE(behind.needs_rebuild);
    EXPECT_GE(behind.pending_changes, 1);
    // The search answers from the index as it stands and says it is behind.
    const json found = capsule.ok(
        "retrieve", {{"request", {{"query", "foghorn"}, {"mode", "lexical"}, {"top_k", 5}}}});
    EXPECT_TRUE(found.at("hits").empty());
    EXPECT_TRUE(found.at("index_catching_up").get<bool>());
  }
  EXPECT_EQ(capsule.count("messages WHERE content = 'foghorn at dawn'"), 1);
  EXPECT_EQ(capsule.count("run_logs"), 1);

  // The status wakes the worker again; this time it can write.
  (void)status();
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  const IndexStatus after = status();
  EXPECT_EQ(after.indexed_docs, 3);
  EXPECT_FALSE(after.needs_rebuild);
  EXPECT_EQ(after.pending_changes, 0);
  EXPECT_EQ(found("foghorn"),
            std::vector<std::int64_t>{logged.at("message_id").get<std::int64_t>()});
}

// The turn alone is kept beside the index, which another writer may hold meanwhile: it is found
// at once, and counted.
TEST_F(LoggedTurnIndex, ATurnIsFoundAtOnceWhileAnotherWriterHoldsTheIndex) {
  capsule.ok("rebuild_fulltext_index");
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  Xapian::WritableDatabase holder(index_files::index_dir(capsule.db_path()).string(),
                                  Xapian::DB_OPEN);
  const json logged = capsule.ok("send_message_and_log_run", turn("foghorn at dawn"));
  ASSERT_TRUE(capsule.fixture().wait_for_index());
  EXPECT_EQ(found("foghorn"),
            std::vector<std::int64_t>{logged.at("message_id").get<std::int64_t>()});
  const IndexStatus kept = status();
  EXPECT_EQ(kept.indexed_docs, 3);
  EXPECT_FALSE(kept.needs_rebuild);
  EXPECT_EQ(kept.pending_changes, 0);
}

TEST_F(LoggedTurnIndex, AFailedTurnSyncsNothing) {
  capsule.ok("rebuild_fulltext_index");
  json bad = turn("never stored");
  bad["req"]["session_id"] = 999;
  EXPECT_EQ(capsule.rejected("send_message_and_log_run", bad), "FOREIGN KEY constraint failed");
  EXPECT_EQ(status().indexed_docs, 2);
  EXPECT_EQ(capsule.count("messages"), 2);
}

}  // namespace
}  // namespace qm
