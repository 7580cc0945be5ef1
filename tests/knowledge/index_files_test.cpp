// Folders the index no longer needs: set aside under names of their own, found again by those
// names only, and removed without following a link, in steps a stop can cut between.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "knowledge/index_files.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A folder with a file and a nested folder, as an index's work folder holds segments.
void make_work_folder(const fs::path& dir, const std::string& text) {
  fs::create_directories(dir / "segment-0");
  write_file(dir / "segment-0" / "postings.glass", text);
  write_file(dir / "iamglass", text);
}

// Counts files and folders at any depth but not dir itself: a folder fresh from make_work_folder
// gives 3, for segment-0, postings.glass and iamglass.
std::size_t entries_below(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(dir), {}));
}

TEST(IndexDiscards, EachDiscardTakesAFreeNameAndOnlyThoseNamesAreFound) {
  TempDir root;
  const fs::path db = root / "notes.db";
  // Entries that only look like discarded folders, and a file holding the first free name.
  const std::vector<fs::path> look_alikes = {root / "notes.idx.discarded-1.assets",
                                             root / "notes.idx.discarded-", root / "notes.idx.x",
                                             root / "other.idx.discarded-1"};
  for (const auto& dir : look_alikes) fs::create_directories(dir);
  write_file(root / "notes.idx.discarded-1", "a capsule file");
  fs::create_directory(root / "outside");
  // A link with a fitting name that leads to a real folder: a check that followed links would take
  // it for a discarded one. It must be neither listed nor removed.
  fs::create_directory_symlink(root / "outside", root / "notes.idx.discarded-7");

  std::vector<fs::path> discarded;
  for (const std::string text : {"first", "second"}) {
    // Both rounds reuse one work path, so their folders can differ only in the name discard_dir
    // picks; the text read back shows that each kept its own content.
    make_work_folder(root / "notes.idx.building", text);
    auto aside = index_files::discard_dir(root / "notes.idx.building", db);
    ASSERT_TRUE(aside) << aside.error();
    EXPECT_FALSE(fs::exists(root / "notes.idx.building"));
    EXPECT_EQ(read_file(*aside / "iamglass"), text);
    discarded.push_back(*aside);
  }
  EXPECT_NE(discarded[0], discarded[1]);
  EXPECT_EQ(read_file(root / "notes.idx.discarded-1"), "a capsule file");
  // The list holds the order of discarding, while discarded_dirs is expected to answer in path
  // order.
  std::sort(discarded.begin(), discarded.end());
  EXPECT_EQ(index_files::discarded_dirs(db), discarded);

  // The callback is asked whether to stop; one that says no each time lets the removal finish.
  ASSERT_TRUE(index_files::remove_discarded(db, [] { return false; }));
  EXPECT_TRUE(index_files::discarded_dirs(db).empty());
  for (const auto& dir : look_alikes) EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_TRUE(fs::is_regular_file(root / "notes.idx.discarded-1"));
  EXPECT_TRUE(fs::is_symlink(root / "notes.idx.discarded-7"));
}

TEST(IndexDiscards, RemovalTakesLinksAsLinks) {
  TempDir root;
  const fs::path db = root / "notes.db";
  fs::create_directories(root / "outside/inner");
  write_file(root / "outside/inner/kept", "kept");
  make_work_folder(root / "notes.idx.building", "x");
  // One link sits a level down and leads to a folder, the other sits at the top and leads to a
  // file. A removal that followed either would reach the kept file.
  fs::create_directory_symlink(root / "outside", root / "notes.idx.building/segment-0/to-folder");
  fs::create_symlink(root / "outside/inner/kept", root / "notes.idx.building/to-file");
  ASSERT_TRUE(index_files::discard_dir(root / "notes.idx.building", db));

  ASSERT_TRUE(index_files::remove_discarded(db, [] { return false; }));
  EXPECT_TRUE(index_files::discarded_dirs(db).empty());
  EXPECT_EQ(read_file(root / "outside/inner/kept"), "kept");
}

TEST(IndexDiscards, AStopBetweenEntriesLeavesTheRestForTheNextCall) {
  TempDir root;
  const fs::path db = root / "notes.db";
  make_work_folder(root / "notes.idx.building", "x");
  // Ten more files beside the three entries of make_work_folder give 13, enough for a stop to fall
  // part-way.
  for (int i = 0; i < 10; ++i) write_file(root / "notes.idx.building" / std::to_string(i), "x");
  auto aside = index_files::discard_dir(root / "notes.idx.building", db);
  ASSERT_TRUE(aside) << aside.error();
  const std::size_t before = entries_below(*aside);

  int looks = 0;
  // Looks 1 to 4 answer no and the fifth answers yes, so some of the 13 entries are gone and some
  // remain.
  const Status stopped = index_files::remove_discarded(db, [&looks] { return ++looks > 4; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.code(), FailureCode::cancelled);
  // The half-emptied folder must keep its name, since the next call finds discarded folders by
  // name alone.
  ASSERT_TRUE(fs::is_directory(*aside));
  const std::size_t left = entries_below(*aside);
  EXPECT_LT(left, before);
  EXPECT_GT(left, 0u);

  ASSERT_TRUE(index_files::remove_discarded(db, [] { return false; }));
  EXPECT_FALSE(fs::exists(*aside));
}

}  // namespace
}  // namespace qm
