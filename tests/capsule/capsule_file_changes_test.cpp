// The open capsule's file replaced, deleted, or its log deleted behind the program's back: every
// later write is refused and writes nothing, the copy-back leaves the path alone, and opening the
// capsule again reads the file now at the path as it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/hashing.h"
#include "storage/db.h"
#include "storage/wal_checkpoint.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string project_names(CommandFixture& page) {
  const auto listed = page.call("list_projects");
  EXPECT_TRUE(listed.ok) << listed.text;
  std::string names;
  for (const auto& project : nlohmann::json::parse(listed.text)) {
    names += project["name"].get<std::string>() + ";";
  }
  return names;
}

std::string file_digest(const fs::path& path) {
  return fs::exists(path) ? sha256_hex(std::string_view(testing::read_file(path))) : "<none>";
}

// A capsule open with a commit still in its log only, so a copy-back would have something to
// copy; and another capsule's database, whole in its file, to move into its place.
class CapsuleFileChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other.call("create_capsule", {{"path", "other.db"}, {"passphrase", "pw"}}).ok);
    ASSERT_TRUE(other.call("create_project", {{"name", "of the other capsule"}}).ok);
    // The index worker reads beside the copy-back: once it is idle, nothing keeps the log from
    // being copied back whole.
    ASSERT_TRUE(other.wait_for_index());
    wal_checkpoint::checkpoint_pending();
    other_db = other.data_dir() / "other.db";
    open_with_a_logged_commit(page);
    path = page.data_dir() / "work.db";
  }

  static void open_with_a_logged_commit(CommandFixture& fixture) {
    ASSERT_TRUE(fixture.call("create_capsule", {{"path", "work.db"}, {"passphrase", "pw"}}).ok);
    const auto made = fixture.call("create_project", {{"name", "in the log"}});
    ASSERT_TRUE(made.ok) << made.text;
    // The index worker's connection opens the log with its first read; done before the files are
    // changed, it makes no new log beside them afterwards.
    ASSERT_TRUE(fixture.wait_for_index());
  }

  static void replace_with(const fs::path& path, const fs::path& replacement) {
    fs::copy_file(replacement, path.string() + ".new");
    fs::rename(path.string() + ".new", path);
  }

  CommandFixture other;
  fs::path other_db;
  CommandFixture page;
  fs::path path;
};

TEST_F(CapsuleFileChanges, WritesAreRefusedAndTheCopyBackLeavesThePathAlone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& path)> change;
  };
  const std::vector<Case> cases = {
      {"replaced by another capsule's file",
       [&](const fs::path& at) { replace_with(at, other_db); }},
      {"deleted", [](const fs::path& at) { fs::remove(at); }},
      {"its log deleted", [](const fs::path& at) { fs::remove(at.string() + "-wal"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    open_with_a_logged_commit(fixture);
    const fs::path at = fixture.data_dir() / "work.db";
    c.change(at);
    const std::string file_before = file_digest(at);
    const bool log_was_there = fs::exists(at.string() + "-wal");

    const auto refused = fixture.call("create_project", {{"name", "after the change"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, kCapsuleFileChangedText);
    wal_checkpoint::checkpoint_pending();
    EXPECT_EQ(file_digest(at), file_before);
    EXPECT_EQ(fs::exists(at.string() + "-wal"), log_was_there);
  }
}

// Opened again, the replacing file is read as it is: the old log beside it goes with the old
// connection instead of being read into it, and writes go into it.
TEST_F(CapsuleFileChanges, OpeningAReplacedCapsuleAgainReadsTheNewFileAsItIs) {
  replace_with(path, other_db);

  const auto reopened = page.call("open_capsule", {{"path", "work.db"}, {"passphrase", "pw"}});
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_EQ(project_names(page), "of the other capsule;");
  ASSERT_TRUE(page.call("create_project", {{"name", "after opening again"}}).ok);
  EXPECT_EQ(project_names(page), "after opening again;of the other capsule;");

  auto check = open_capsule_db(path);
  ASSERT_TRUE(check) << check.error();
  auto integrity = check->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(integrity && integrity->step());
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(integrity->handle(), 0)), "ok");
  auto foreign = check->prepare("PRAGMA foreign_key_check");
  ASSERT_TRUE(foreign);
  auto violation = foreign->step();
  ASSERT_TRUE(violation);
  EXPECT_FALSE(*violation);
}

// A log deleted while open: what was committed before stays in the file once the capsule is
// opened again.
TEST_F(CapsuleFileChanges, OpeningAgainAfterTheLogWasDeletedKeepsEarlierCommits) {
  fs::remove(path.string() + "-wal");
  EXPECT_FALSE(page.call("create_project", {{"name", "refused"}}).ok);
  ASSERT_TRUE(page.call("open_capsule", {{"path", "work.db"}, {"passphrase", "pw"}}).ok);
  ASSERT_TRUE(page.call("create_project", {{"name", "accepted"}}).ok);
  EXPECT_EQ(project_names(page), "accepted;in the log;");
}

}  // namespace
}  // namespace qm
