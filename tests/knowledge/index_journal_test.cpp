// What the index has seen of the capsule's changes, and indexes that cannot be read: any change
// committed without the index's sync (a process killed between the two) shows as stale, even one
// that keeps every count; the next sync applies it. A folder the engine cannot open or read needs
// a rebuild, which the status says instead of failing, and a search builds it once and answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_journal.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::SeededCapsule;

IndexStatus status_of(const SeededCapsule& capsule) {
  auto status = get_index_status(capsule.open());
  EXPECT_TRUE(status) << status.error();
  return status ? *status : IndexStatus{};
}

// Returns the ids in the search's own order. A search may sync or rebuild the index before it
// answers, so a test that wants to see a stale or damaged status must read it before calling this.
std::vector<std::int64_t> ids_found(const SeededCapsule& capsule, const std::string& query) {
  auto found = search_index(capsule.open(), query, 50, std::nullopt, std::nullopt);
  EXPECT_TRUE(found) << found.error();
  std::vector<std::int64_t> ids;
  if (found) {
    EXPECT_FALSE(found->index_catching_up);
    for (const auto& hit : found->hits) ids.push_back(hit.message_id);
  }
  return ids;
}

// Project "Harbour" (thread "Lights": lantern, keeper) and "Moor" (thread "Heath": heather).
struct Seeded {
  SeededCapsule capsule;
  std::int64_t harbour = 0, moor = 0, lights = 0, heath = 0, lantern = 0, keeper = 0, heather = 0;
  // Messages go in as lantern, keeper, heather, and their ids are taken to rise by one in that
  // order: the insert case below expects the next message at keeper + 2, and the sorted results
  // rely on the same order.
  Seeded() {
    harbour = capsule.project("Harbour");
    moor = capsule.project("Moor");
    lights = capsule.thread(harbour, "Lights");
    heath = capsule.thread(moor, "Heath");
    lantern = capsule.message(lights, "the lantern room");
    keeper = capsule.message(lights, "the keeper sleeps");
    heather = capsule.message(heath, "purple heather");
  }
};

TEST(IndexJournal, EveryChangeCommittedWithoutASyncShowsAsStaleUntilASyncAppliesIt) {
  struct Case {
    const char* what;
    std::function<void(Seeded&)> change;
    std::string query;
    // A function and not a list, because the ids exist only once the case has its own Seeded. It
    // gives them in ascending order, to match the sorted result.
    std::function<std::vector<std::int64_t>(const Seeded&)> found_after;
  };
  const Case cases[] = {
      {"an edit, which keeps every count",
       [](Seeded& s) {
         // Three messages before and after, so a comparison of counts would miss this change.
         s.capsule.exec("UPDATE messages SET content = 'a brass lamp' WHERE id = ?1", {s.lantern});
       },
       "brass", [](const Seeded& s) { return std::vector{s.lantern}; }},
      {"an insert", [](Seeded& s) { s.capsule.message(s.heath, "a brass kettle"); }, "brass",
       [](const Seeded& s) { return std::vector{s.keeper + 2}; }},
      {"a delete",
       [](Seeded& s) { s.capsule.exec("DELETE FROM messages WHERE id = ?1", {s.keeper}); },
       "keeper", [](const Seeded&) { return std::vector<std::int64_t>{}; }},
      {"a thread renamed",
       [](Seeded& s) {
         // No message row changes here; heather is found by its thread's new title, so the sync
         // has to index the messages of a renamed thread again.
         s.capsule.exec("UPDATE threads SET title = 'Brass' WHERE id = ?1", {s.heath});
       },
       "brass", [](const Seeded& s) { return std::vector{s.heather}; }},
      {"a thread moved to another project",
       [](Seeded& s) {
         // The query is the new project's name: before the move it fits heather alone, after it
         // the two messages of Lights as well.
         s.capsule.exec("UPDATE threads SET project_id = ?1 WHERE id = ?2", {s.moor, s.lights});
       },
       "moor",
       [](const Seeded& s) {
         return std::vector{s.lantern, s.keeper, s.heather};
       }},
      {"a thread deleted",
       [](Seeded& s) { s.capsule.exec("DELETE FROM threads WHERE id = ?1", {s.lights}); }, "the",
       [](const Seeded&) { return std::vector<std::int64_t>{}; }},
      {"a project renamed",
       [](Seeded& s) {
         // Renaming reaches two levels down: both messages of Harbour must answer to the new name
         // though neither their rows nor their thread's changed.
         s.capsule.exec("UPDATE projects SET name = 'Brass' WHERE id = ?1", {s.harbour});
       },
       "brass",
       [](const Seeded& s) {
         return std::vector{s.lantern, s.keeper};
       }},
      {"a project deleted",
       [](Seeded& s) { s.capsule.exec("DELETE FROM projects WHERE id = ?1", {s.moor}); }, "heather",
       [](const Seeded&) { return std::vector<std::int64_t>{}; }},
      {"a session moved to another thread",
       [](Seeded& s) {
         // Moves the sessions under Lights to Heath while the threads stay as they are; lantern
         // and keeper must then answer to Heath's title.
         s.capsule.exec("UPDATE sessions SET thread_id = ?1 WHERE thread_id = ?2",
                        {s.heath, s.lights});
       },
       "heath",
       [](const Seeded& s) {
         return std::vector{s.lantern, s.keeper, s.heather};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Seeded seeded;
    ASSERT_TRUE(rebuild_fulltext_index(seeded.capsule.open()));
    ASSERT_FALSE(status_of(seeded.capsule).needs_rebuild);

    c.change(seeded);
    const IndexStatus stale = status_of(seeded.capsule);
    EXPECT_TRUE(stale.needs_rebuild);
    EXPECT_GE(stale.pending_changes, 1);

    // No message ids are passed, so the sync has to learn from the journal what changed.
    ASSERT_TRUE(sync_message_index(seeded.capsule.open(), {}));
    const IndexStatus synced = status_of(seeded.capsule);
    EXPECT_FALSE(synced.needs_rebuild);
    EXPECT_EQ(synced.pending_changes, 0);
    // Holds for inserts and deletes too: with thread Lights deleted, only heather is left and both
    // counts are 1.
    EXPECT_EQ(synced.indexed_docs, synced.db_messages);
    auto found = ids_found(seeded.capsule, c.query);
    std::sort(found.begin(), found.end());  // the scores' order is not what this test is about
    EXPECT_EQ(found, c.found_after(seeded));
  }
}

TEST(IndexJournal, ASearchAppliesWhatTheIndexLacksBeforeItAnswers) {
  Seeded seeded;
  ASSERT_TRUE(rebuild_fulltext_index(seeded.capsule.open()));
  seeded.capsule.exec("UPDATE messages SET content = 'a brass lamp' WHERE id = ?1",
                      {seeded.lantern});
  // No sync comes between the edit and this search, so the search itself must have applied the
  // edit.
  EXPECT_THAT(ids_found(seeded.capsule, "brass"), ElementsAre(seeded.lantern));
  EXPECT_TRUE(ids_found(seeded.capsule, "lantern").empty());
  EXPECT_FALSE(status_of(seeded.capsule).needs_rebuild);
}

TEST(IndexJournal, AppliedEntriesAreDroppedOnceEnoughGatheredAndTheSeqKeepsCountingUp) {
  Seeded seeded;
  ASSERT_TRUE(rebuild_fulltext_index(seeded.capsule.open()));
  // Applied entries left in the journal are not applied again: each sync finds just its edit.
  for (int i = 0; i < 5; ++i) {
    // Each edit carries its own number, so finding that number shows the newest text was indexed.
    seeded.capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2",
                        {"edit " + std::to_string(i), seeded.lantern});
    ASSERT_TRUE(sync_message_index(seeded.capsule.open(), {}));
    EXPECT_FALSE(status_of(seeded.capsule).needs_rebuild);
    EXPECT_THAT(ids_found(seeded.capsule, std::to_string(i)), ElementsAre(seeded.lantern));
  }
  // One entry for each of the three seeded messages and the five edits, 8 in all: the rebuild and
  // the syncs dropped none.
  EXPECT_EQ(seeded.capsule.scalar("SELECT COUNT(*) FROM index_journal"), 3 + 5);

  ASSERT_TRUE(seeded.capsule.db().exec("BEGIN"));
  // Adds kAppliedEntriesKept entries to the 8 already there, which brings the journal past the
  // point where a sync drops applied ones.
  for (std::int64_t i = 0; i < index_journal::kAppliedEntriesKept; ++i) {
    seeded.capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2",
                        {"keeper " + std::to_string(i), seeded.keeper});
  }
  ASSERT_TRUE(seeded.capsule.db().exec("COMMIT"));
  ASSERT_TRUE(seeded.capsule.sync_into_index());
  // The newest entry stays. Its seq is the full count of entries ever made, 8 plus
  // kAppliedEntriesKept, so dropping the others did not restart the numbering.
  EXPECT_EQ(seeded.capsule.scalar("SELECT COUNT(*) FROM index_journal"), 1);
  EXPECT_EQ(seeded.capsule.scalar("SELECT MAX(seq) FROM index_journal"),
            3 + 5 + index_journal::kAppliedEntriesKept);
  EXPECT_FALSE(status_of(seeded.capsule).needs_rebuild);
  EXPECT_THAT(ids_found(seeded.capsule, "keeper"), ElementsAre(seeded.keeper));
}

// ---- damaged folders ----------------------------------------------------------------------

void truncate_file(const fs::path& path, std::uintmax_t size) {
  // Cuts only when the file is longer than size; resize_file would pad a shorter one with zeros.
  fs::resize_file(path, size);
}

// Overwrites every byte of the file with garbage, keeping its size.
void scribble_over(const fs::path& path) {
  // The size is read before the stream below opens the file and empties it.
  std::string garbage(fs::file_size(path), '\0');
  for (std::size_t at = 0; at < garbage.size(); ++at) {
    // A fixed pattern, so each run does the same damage: the first bytes are 7, 138 and 13, the
    // last from 269 cut to eight bits.
    garbage[at] = static_cast<char>((at * 131 + 7) & 0xff);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
}

TEST(IndexDamage, EachShapeNeedsARebuildAndTheNextSearchBuildsItOnceAndAnswers) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"an empty folder",
       [](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directories(dir);
       }},
      {"the version file missing", [](const fs::path& dir) { fs::remove(dir / "iamglass"); }},
      {"the version file cut short",
       [](const fs::path& dir) { truncate_file(dir / "iamglass", 9); }},
      {"the postings cut short",
       [](const fs::path& dir) { truncate_file(dir / "postlist.glass", 0); }},
      {"the stored fields cut short",
       [](const fs::path& dir) { truncate_file(dir / "docdata.glass", 100); }},
      {"garbage in the postings",
       [](const fs::path& dir) { scribble_over(dir / "postlist.glass"); }},
      {"garbage in the stored fields",
       [](const fs::path& dir) { scribble_over(dir / "docdata.glass"); }},
      {"garbage in the term lists",
       [](const fs::path& dir) { scribble_over(dir / "termlist.glass"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Seeded seeded;
    ASSERT_TRUE(rebuild_fulltext_index(seeded.capsule.open()));
    const fs::path dir = seeded.capsule.index_dir();
    // The damage must hit a real file: fs::remove on a missing one only returns false, and the
    // case would then test an intact index.
    ASSERT_TRUE(fs::exists(dir / "iamglass"));
    c.damage(dir);

    const IndexStatus damaged = status_of(seeded.capsule);
    EXPECT_TRUE(damaged.exists);
    EXPECT_TRUE(damaged.needs_rebuild);
    // Zero documents are reported whichever file was damaged, even when the others are whole.
    EXPECT_EQ(damaged.indexed_docs, 0);

    EXPECT_THAT(ids_found(seeded.capsule, "lantern"), ElementsAre(seeded.lantern));
    const IndexStatus rebuilt = status_of(seeded.capsule);
    EXPECT_FALSE(rebuilt.needs_rebuild);
    EXPECT_EQ(rebuilt.indexed_docs, 3);
  }
}

}  // namespace
}  // namespace qm
