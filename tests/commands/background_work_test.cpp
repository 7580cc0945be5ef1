// The end of the program right after a write: the index's background flush and the log's
// copy-back are drained and their threads joined before anything is destroyed (the sanitizer
// tree runs this too), and the capsule file alone holds the write.

#include "commands/background_work.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "knowledge/index_files.h"
#include "knowledge/index_flush.h"
#include "storage/db.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

json answer(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  return reply.ok ? json::parse(reply.text) : json();
}

TEST(BackgroundWork, StoppingRightAfterAWriteLeavesTheIndexFlushedAndTheFileWhole) {
  CommandFixture fx;
  answer(fx.call("create_capsule", {{"path", "exit.db"}, {"passphrase", "pw"}}));
  const std::filesystem::path db_path = *active_capsule_path(fx.state());
  const json project = answer(fx.call("create_project", {{"name", "Notes"}}));
  const json thread =
      answer(fx.call("create_manual_thread", {{"projectId", project["id"]}, {"title", "Day"}}));
  // The index worker's first sync builds the index whole; its second keeps the message beside the
  // index until a phrase's search has it committed into the index, unflushed. Its flush and the
  // copy-back are both still pending (each waits about 250 ms for more commits).
  answer(fx.call("append_message_to_thread",
                 {{"threadId", thread["id"]}, {"role", "user"}, {"content", "first"}}));
  ASSERT_TRUE(fx.wait_for_index());
  answer(fx.call("append_message_to_thread",
                 {{"threadId", thread["id"]}, {"role", "user"}, {"content", "written at exit"}}));
  ASSERT_TRUE(fx.wait_for_index());
  const json found = answer(fx.call("retrieve", {{"request", {{"query", "\"written at exit\""}}}}));
  ASSERT_EQ(found["hits"].size(), 1u);
  const std::filesystem::path index = index_files::index_dir(db_path);
  ASSERT_TRUE(testing::read_file(index / index_flush::kStateFileName).starts_with("dirty "));

  stop_background_work(fx.state());

  ASSERT_FALSE(index_flush::torn(index));
  EXPECT_TRUE(testing::read_file(index / index_flush::kStateFileName).starts_with("clean "));
  // The last connection closed: the log is gone and the database file alone holds the write.
  EXPECT_FALSE(std::filesystem::exists(db_path.string() + "-wal"));
  testing::TempDir copy_dir;
  const auto copy = copy_dir / "copy.db";
  std::filesystem::copy_file(db_path, copy);
  auto copied = open_capsule_db(copy);
  ASSERT_TRUE(copied) << copied.error();
  auto st = copied->prepare("SELECT content FROM messages ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(st);
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 0))),
            "written at exit");
}

}  // namespace
}  // namespace qm
