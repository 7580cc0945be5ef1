// A sync commits into the index without waiting for the disk and the folder is flushed after; its
// flush state tells a whole index from one that a machine which stopped before the flush may
// have torn. A torn one is never read: the status reports it as needing a rebuild and the next
// search or sync builds it anew.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_files.h"
#include "knowledge/index_flush.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::SeededCapsule;

std::string this_boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

ino_t folder_inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

fs::path state_file(const fs::path& dir) {
  return dir / index_flush::kStateFileName;
}

// The state record without its padding.
std::string read_state(const fs::path& dir) {
  std::ifstream in(state_file(dir), std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return record.substr(0, record.find_last_not_of(" \n") + 1);
}

void write_state(const fs::path& dir, std::string record, bool padded = true) {
  if (padded) {
    record.resize(64, ' ');
    record.back() = '\n';
  }
  std::ofstream(state_file(dir), std::ios::binary | std::ios::trunc) << record;
}

std::vector<std::int64_t> found(const SeededCapsule& capsule, const std::string& query) {
  auto hits = search_index(capsule.open(), query, 10, std::nullopt, std::nullopt);
  EXPECT_TRUE(hits) << hits.error();
  std::vector<std::int64_t> ids;
  if (hits) {
    for (const auto& hit : hits->hits) ids.push_back(hit.message_id);
  }
  return ids;
}

class IndexFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!index_flush::unflushed_commits_possible()) GTEST_SKIP() << "no boot id here";
    thread = capsule.thread(capsule.project("Harbour"), "Lights");
    first = capsule.message(thread, "the lantern room");
    ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  }

  SeededCapsule capsule;
  std::int64_t thread = 0;
  std::int64_t first = 0;
};

TEST_F(IndexFlush, TheFolderIsDirtyBeforeTheCommitAndCleanOnceFlushed) {
  const fs::path dir = capsule.index_dir();
  std::string during_commit;
  auto committed = index_flush::commit_unflushed(dir, [&] { during_commit = read_state(dir); });
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(during_commit, "dirty " + this_boot());
  index_flush::flush_pending();
  EXPECT_EQ(read_state(dir), "clean " + this_boot());
}

TEST_F(IndexFlush, ASyncWritesIntoTheSameFolderAndIsFlushedAfter) {
  const ino_t built = folder_inode(capsule.index_dir());
  const auto added = capsule.message(thread, "a harbour seal");
  auto synced = capsule.sync_into_index({.message_ids = {added}});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(found(capsule, "seal"), std::vector<std::int64_t>{added});
  index_flush::flush_pending();
  EXPECT_EQ(read_state(capsule.index_dir()), "clean " + this_boot());
  EXPECT_EQ(folder_inode(capsule.index_dir()), built);
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->indexed_docs, 2);
  EXPECT_FALSE(status->needs_rebuild);
}

TEST_F(IndexFlush, ATornFolderIsReportedAndBuiltAnewByTheNextSearchOrSync) {
  const std::string other_boot = "00000000-0000-4000-8000-000000000000";
  struct Case {
    const char* what;
    std::string record;  // empty: no state file
    bool padded;
    bool torn;
  };
  const Case cases[] = {
      {"no state file (a folder from a full build)", "", true, false},
      {"dirty from this boot: the kernel still holds it", "dirty " + this_boot(), true, false},
      {"clean, written before the last start", "clean " + other_boot, true, false},
      {"dirty from a boot that ended before its flush", "dirty " + other_boot, true, true},
      {"a record cut short", "dirty " + this_boot(), false, true},
      {"not a record", "scribbled over", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
    index_flush::flush_pending();
    const fs::path dir = capsule.index_dir();
    if (!c.record.empty()) write_state(dir, c.record, c.padded);
    const ino_t before = folder_inode(dir);

    auto status = get_index_status(capsule.open());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->exists);
    EXPECT_EQ(status->needs_rebuild, c.torn);

    // A sync on a torn folder builds the whole index instead of adding to it.
    const auto added = capsule.message(thread, "a harbour seal");
    ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {added}}));
    EXPECT_EQ(folder_inode(dir) != before, c.torn);
    EXPECT_EQ(found(capsule, "seal"), std::vector<std::int64_t>{added});
    EXPECT_EQ(found(capsule, "lantern"), std::vector<std::int64_t>{first});
    capsule.exec("DELETE FROM messages WHERE id = ?1", {added});
  }

  // A search finds a torn folder first and builds it anew before it answers.
  write_state(capsule.index_dir(), "dirty " + other_boot);
  const ino_t before = folder_inode(capsule.index_dir());
  EXPECT_EQ(found(capsule, "lantern"), std::vector<std::int64_t>{first});
  EXPECT_NE(folder_inode(capsule.index_dir()), before);
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->needs_rebuild);
}

// The flusher walks the folder without the commit's lock: a commit renames its new version file
// into place meanwhile, so an entry listed a moment ago may be gone when it is opened. That commit
// is flushed by the next round; the round that missed its entry has not failed.
TEST(IndexFlushRace, ACommitBesideALoopingFlushFailsNoFlush) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Harbour"), "Lights");
  capsule.message(thread, "the lantern room");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const fs::path dir = capsule.index_dir();

  std::atomic<bool> committing{true};
  std::atomic<int> rounds{0};
  std::vector<std::string> failures;
  std::thread flusher([&] {
    while (committing.load() || rounds.load() == 0) {
      if (auto flushed = index_files::flush_tree(dir); !flushed)
        failures.push_back(flushed.error());
      rounds.fetch_add(1);
    }
  });
  {
    Xapian::WritableDatabase index(dir.string(),
                                   Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
    for (int i = 0; i < 300; ++i) {
      Xapian::Document document;
      document.add_term("Qrace");
      document.set_data(std::to_string(i));
      index.replace_document("Qrace", document);
      index.commit();
    }
  }
  committing.store(false);
  flusher.join();
  EXPECT_GT(rounds.load(), 1);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
}

}  // namespace
}  // namespace qm
