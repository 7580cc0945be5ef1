// The message index on real capsule files and real index folders: its documents, its status,
// the search with its filters and errors, the sync after changes, and full builds that fail.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/message_index.h"
#include "platform/time_text.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::inode_of;
using testing::SeededCapsule;
using ::testing::StartsWith;

// Runs the index's status, search, sync and build calls against real capsule files and index
// folders, then looks at the answers and at what is on disk. Messages are seeded straight into the
// capsule, so the index learns of them when a test syncs, builds or searches. The search brings a
// missing or stale index up to date before it answers, while a status read just reports. Tests
// therefore read the status first when they want to see a stale index. The inode of the index
// folder tells whether a build swapped in a new folder or the old one was updated in place.
std::vector<std::int64_t> ids_of(const std::vector<IndexSearchHit>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& hit : hits) ids.push_back(hit.message_id);
  return ids;
}

// Searches with no worker attached, so an index that is behind is brought up to date within the
// call. An error is recorded as a test failure and then turned into an empty list; a test that
// expects no hits still fails on it.
std::vector<IndexSearchHit> search(const SeededCapsule& capsule, const std::string& query,
                                   std::optional<std::vector<std::int64_t>> projects = {},
                                   std::optional<std::vector<std::int64_t>> threads = {},
                                   std::uint64_t limit = 50) {
  auto hits = search_index(capsule.open(), query, limit, projects, threads);
  EXPECT_TRUE(hits) << hits.error();
  return hits ? hits->hits : std::vector<IndexSearchHit>{};
}

// Gives back a default status after recording an error, so a caller can go on comparing. Reading
// it does not build or repair the index.
IndexStatus status_of(const SeededCapsule& capsule) {
  auto status = get_index_status(capsule.open());
  EXPECT_TRUE(status) << status.error();
  return status ? *status : IndexStatus{};
}

TEST(MessageIndexStatus, MissingFolderWithAndWithoutMessages) {
  SeededCapsule capsule;
  // The values are exists, indexed documents, messages in the database, needs rebuild and the last
  // rebuild time; the other fields keep their defaults. With no messages, a missing index needs no
  // rebuild.
  EXPECT_EQ(status_of(capsule), (IndexStatus{false, 0, 0, false, std::nullopt}));
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  capsule.message(thread, "hello there");
  // One message is enough to make the missing index need a rebuild. That exists is still false
  // shows the earlier status read created no folder.
  EXPECT_EQ(status_of(capsule), (IndexStatus{false, 0, 1, true, std::nullopt}));
  EXPECT_EQ(write_json(status_of(capsule)),
            R"({"exists":false,"indexed_docs":0,"db_messages":1,"needs_rebuild":true,)"
            R"("last_rebuild_at":null,"pending_changes":0,"catching_up":false,)"
            R"("rebuilding":false})");
}

TEST(MessageIndexStatus, AfterRebuildCountsMatchAndTimeIsRfc3339) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  capsule.message(thread, "one");
  capsule.message(thread, "two");
  // Taken before the build, so the recorded time can be held between two clock readings.
  const auto before = now_utc();
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const auto status = status_of(capsule);
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.indexed_docs, 2);
  EXPECT_EQ(status.db_messages, 2);
  EXPECT_FALSE(status.needs_rebuild);
  ASSERT_TRUE(status.last_rebuild_at);
  // The fraction may be absent or have three, six or nine digits, and the offset must be written
  // as +00:00, not Z.
  EXPECT_TRUE(std::regex_match(
      *status.last_rebuild_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *status.last_rebuild_at;
  auto when = parse_rfc3339(*status.last_rebuild_at);
  ASSERT_TRUE(when);
  // Two seconds of slack on each side tolerate a recorded time that is coarser than this clock.
  EXPECT_GE(*when, before - std::chrono::seconds(2));
  EXPECT_LE(*when, now_utc() + std::chrono::seconds(2));
}

TEST(MessageIndexStatus, MessagesOutsideAThreadHaveNoDocument) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  const auto kept = capsule.message(thread, "apple kept");
  capsule.orphan_message("apple orphan");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  // Two messages but one document, so the counts differ and a rebuild is reported as needed even
  // right after one. The time is copied from a second status, since it cannot be known in advance.
  EXPECT_EQ(status_of(capsule),
            (IndexStatus{true, 1, 2, true, status_of(capsule).last_rebuild_at}));
  EXPECT_THAT(ids_of(search(capsule, "apple")), ElementsAre(kept));
}

TEST(MessageIndexStatus, AFolderThatIsNoIndexNeedsARebuildAndTheSearchBuildsIt) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  const auto id = capsule.message(thread, "apple");
  fs::create_directories(capsule.index_dir());
  testing::write_file(capsule.index_dir() / "junk", "not an index");
  // A folder that exists but cannot be read as an index is not an error: it counts as present,
  // with no documents and in need of a rebuild.
  const auto status = status_of(capsule);
  EXPECT_TRUE(status.exists);
  EXPECT_TRUE(status.needs_rebuild);
  EXPECT_EQ(status.indexed_docs, 0);
  EXPECT_THAT(ids_of(search(capsule, "apple")), ElementsAre(id));
  EXPECT_FALSE(status_of(capsule).needs_rebuild);
}

TEST(MessageIndexStatus, AFileInPlaceOfTheFolderIsReplacedBySync) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  const auto id = capsule.message(thread, "apple");
  testing::write_file(capsule.index_dir(), "a file");
  // The sync is asked for one message, but with a plain file where the folder belongs it must put
  // a real index there first.
  ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {id}}));
  EXPECT_TRUE(fs::is_directory(capsule.index_dir()));
  EXPECT_THAT(ids_of(search(capsule, "apple")), ElementsAre(id));
}

TEST(MessageIndexSearch, FreshCapsuleWithoutMessagesBuildsAnEmptyIndex) {
  SeededCapsule capsule;
  // Finding nothing still leaves an index folder behind, now present with no documents.
  EXPECT_TRUE(search(capsule, "anything").empty());
  EXPECT_EQ(status_of(capsule).exists, true);
  EXPECT_EQ(status_of(capsule).indexed_docs, 0);
}

TEST(MessageIndexSearch, MissingFolderIsBuiltByTheFirstSearch) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Research"), "Reading");
  const auto id = capsule.message(thread, "the launch plan");
  // No build was asked for; the search makes the index and then answers from it.
  EXPECT_THAT(ids_of(search(capsule, "launch")), ElementsAre(id));
  EXPECT_FALSE(status_of(capsule).needs_rebuild);
}

TEST(MessageIndexSearch, StoredFieldsComeBackWithAllTheirBits) {
  SeededCapsule capsule;
  // Each id needs more than 32 bits. Cut to 32, they would read as 3, 1 and 5, so a narrower field
  // anywhere on the way would show up in the comparisons.
  const std::int64_t project_id = (std::int64_t{1} << 35) + 3;
  const std::int64_t thread_id = (std::int64_t{1} << 33) + 1;
  const std::int64_t message_id = (std::int64_t{1} << 40) + 5;
  capsule.project("Ünïcode Project", project_id);
  capsule.thread(project_id, "Été notes", thread_id);
  capsule.message(thread_id, "Grüße aus KÖLN", "2024-05-01T10:00:00+02:00", message_id);
  // The lower-case query must find "KÖLN", and the project filter must match the full id as well.
  const auto hits = search(capsule, "köln", std::vector<std::int64_t>{project_id});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].message_id, message_id);
  EXPECT_EQ(hits[0].thread_id, thread_id);
  EXPECT_EQ(hits[0].project_id, project_id);
  EXPECT_EQ(hits[0].project_name, "Ünïcode Project");
  EXPECT_EQ(hits[0].thread_title, "Été notes");
  EXPECT_EQ(hits[0].content, "Grüße aus KÖLN");
  // The time comes back as the stored text, with its +02:00 offset and no conversion to UTC.
  EXPECT_EQ(hits[0].created_at, "2024-05-01T10:00:00+02:00");
  EXPECT_GT(hits[0].score, 0);
  // Names are searched too, lower-cased by the Unicode rules.
  EXPECT_THAT(ids_of(search(capsule, "ÉTÉ")), ElementsAre(message_id));
  // The thread filter narrows a search and is no match by itself: the thread exists, but no text
  // in it holds "hello".
  EXPECT_THAT(ids_of(search(capsule, "hello", {}, std::vector<std::int64_t>{thread_id})),
              ElementsAre());
  EXPECT_THAT(ids_of(search(capsule, "grüße", {}, std::vector<std::int64_t>{thread_id})),
              ElementsAre(message_id));
}

// Three messages with the same text in three threads of two projects, so a difference between the
// results comes from the scope or the tie order.
class MessageIndexScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids are set by hand, so the cases below can name projects and threads by number.
    p3 = capsule.project("three", 3);
    p4 = capsule.project("four", 4);
    t8 = capsule.thread(p3, "eight", 8);
    t9 = capsule.thread(p4, "nine", 9);
    t10 = capsule.thread(p4, "ten", 10);
    m_p3 = capsule.message(t8, "budget review");
    m_t9 = capsule.message(t9, "budget review");
    m_t10 = capsule.message(t10, "budget review");
  }
  SeededCapsule capsule;
  std::int64_t p3 = 0, p4 = 0, t8 = 0, t9 = 0, t10 = 0, m_p3 = 0, m_t9 = 0, m_t10 = 0;
};

TEST_F(MessageIndexScopes, ProjectAndThreadListsEitherMayMatch) {
  using Ids = std::optional<std::vector<std::int64_t>>;
  // Either list may be absent or empty, and both mean no restriction from that side.
  struct Case {
    Ids projects, threads;
    std::vector<std::int64_t> expected;
  };
  // The fifth case shows that the lists add up: project 3 gives one message and thread 9, in
  // project 4, gives another. If both had to match, that result would be empty. Project 77 does
  // not exist and gives no hits, not all of them.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {m_p3, m_t9, m_t10}},
      {Ids{std::vector<std::int64_t>{}}, Ids{std::vector<std::int64_t>{}}, {m_p3, m_t9, m_t10}},
      {Ids{std::vector<std::int64_t>{3}}, std::nullopt, {m_p3}},
      {Ids{std::vector<std::int64_t>{3}}, Ids{std::vector<std::int64_t>{}}, {m_p3}},
      {Ids{std::vector<std::int64_t>{3}}, Ids{std::vector<std::int64_t>{9}}, {m_p3, m_t9}},
      {std::nullopt, Ids{std::vector<std::int64_t>{10}}, {m_t10}},
      {Ids{std::vector<std::int64_t>{4}}, std::nullopt, {m_t9, m_t10}},
      {Ids{std::vector<std::int64_t>{77}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto ids = ids_of(search(capsule, "budget", c.projects, c.threads));
    // This test is about which messages match, so rank is taken out. The expected lists stand in
    // insertion order, which is ascending id order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.expected);
  }
}

TEST_F(MessageIndexScopes, EqualScoresComeInMessageIdOrderAndTheLimitHolds) {
  const auto hits = search(capsule, "review");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_THAT(ids_of(hits), ElementsAre(m_p3, m_t9, m_t10));
  // Hits are ordered by score, so an equal first and last means the middle one is equal too, and
  // the order just checked comes from the ids.
  EXPECT_EQ(hits[0].score, hits[2].score);
  // The limit applies after ties are ordered, so it keeps the two lowest ids.
  EXPECT_THAT(ids_of(search(capsule, "review", {}, {}, 2)), ElementsAre(m_p3, m_t9));
  // A limit far above what the index holds is served from what it holds.
  EXPECT_EQ(search(capsule, "review", {}, {}, std::uint64_t{1} << 62).size(), 3u);
}

TEST(MessageIndexSearch, PhrasesAndTheDefaultOr) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("P"), "T");
  const auto adjacent = capsule.message(thread, "the launch plan is ready");
  const auto apart = capsule.message(thread, "plan the launch later");
  const auto neither = capsule.message(thread, "nothing here");
  // A phrase needs its words side by side and in order. The second message has both words, but
  // apart and the other way round.
  EXPECT_THAT(ids_of(search(capsule, "\"launch plan\"")), ElementsAre(adjacent));
  // Words without an operator are alternatives: two messages match on "launch" and the third on
  // "nothing".
  auto any = ids_of(search(capsule, "launch nothing"));
  std::sort(any.begin(), any.end());
  EXPECT_THAT(any, ElementsAre(adjacent, apart, neither));
  // A document with more of the terms scores higher.
  EXPECT_EQ(ids_of(search(capsule, "ready launch plan")).front(), adjacent);
}

TEST(MessageIndexSearch, UnparsableQueryAnswersTheParseError) {
  SeededCapsule capsule;
  capsule.message(capsule.thread(capsule.project("P"), "T"), "anything");
  // An operator missing its right side, a lone operator, and two in a row. Each must come back as
  // an error, not as an empty result.
  for (const char* query : {"budget AND", "NOT", "a OR OR b"}) {
    auto hits = search_index(capsule.open(), query, 10, {}, {});
    ASSERT_FALSE(hits) << query;
    EXPECT_THAT(hits.error(), StartsWith("Failed to parse query: Syntax: <expression> "));
  }
}

// Tells two kinds of mismatch apart: a message that can never have a document, and a real change
// that the index has not taken in yet.
TEST(MessageIndexSearch, StaleIndexIsRebuiltButOrphansAloneCauseNoBuild) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("P"), "T");
  capsule.message(thread, "apple one");
  capsule.orphan_message("apple orphan");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  ASSERT_TRUE(status_of(capsule).needs_rebuild);  // the orphan keeps the counts apart for ever
  const ino_t built = inode_of(capsule.index_dir());
  // Were a count mismatch enough to cause a build, each of these searches would swap in a new
  // folder and change the inode.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(search(capsule, "apple").size(), 1u);
  EXPECT_EQ(inode_of(capsule.index_dir()), built) << "a search rebuilt an index in step";

  // A message added without a sync leaves the index behind: the next search applies it, in
  // place, without a build.
  const auto added = capsule.message(thread, "apple two");
  // The status must be read before the search, because the search applies the change and brings
  // this back to 0.
  EXPECT_EQ(status_of(capsule).pending_changes, 1);
  auto ids = ids_of(search(capsule, "apple"));
  EXPECT_EQ(inode_of(capsule.index_dir()), built);
  EXPECT_THAT(ids, ::testing::Contains(added));
  EXPECT_EQ(status_of(capsule).pending_changes, 0);
}

TEST(MessageIndexBuild, SymlinkInPlaceOfTheFolderIsReplacedNotFollowed) {
  SeededCapsule capsule;
  const auto id = capsule.message(capsule.thread(capsule.project("P"), "T"), "apple");
  const fs::path elsewhere = capsule.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  testing::write_file(elsewhere / "keep.txt", "keep me");
  // The link points at a folder with a file of its own. A build that followed it would work inside
  // that folder, so the file is checked afterwards.
  fs::create_directory_symlink(elsewhere, capsule.index_dir());
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  EXPECT_FALSE(fs::is_symlink(capsule.index_dir()));
  EXPECT_EQ(testing::read_file(elsewhere / "keep.txt"), "keep me");
  EXPECT_THAT(ids_of(search(capsule, "apple")), ElementsAre(id));
}

TEST(MessageIndexBuild, ShardedBuildAnswersAsASingleWriter) {
  SeededCapsule capsule;
  const auto p = capsule.project("Shards");
  std::vector<std::int64_t> threads;
  for (int t = 0; t < 6; ++t) threads.push_back(capsule.thread(p, "thread " + std::to_string(t)));
  // One transaction around the 20000 inserts, so they are not committed one by one.
  capsule.exec("BEGIN");
  // A fixed seed gives the same texts on each run, and the standard defines this generator's
  // output exactly.
  std::mt19937 random(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Six words drawn from eight repeat the same mixes often, so many messages share a score and
    // the tie order is tested along with the ranking.
    for (int w = 0; w < 6; ++w) text += std::string(words[random() % 8]) + " ";
    capsule.message(threads[i % threads.size()], text);
  }
  capsule.exec("COMMIT");

  // The single-threaded build sets the reference, and the same capsule is then built again with
  // three threads.
  ASSERT_TRUE(build_message_index(capsule.open(), {.threads = 1}));
  const auto single = search(capsule, "alpha theta", {}, {}, 100);
  ASSERT_TRUE(build_message_index(capsule.open(), {.threads = 3}));
  const auto sharded = search(capsule, "alpha theta", {}, {}, 100);
  EXPECT_EQ(status_of(capsule).indexed_docs, 20000);
  // Compares whole hits in order, not just ids, so a result that depended on how the messages were
  // split would fail here.
  EXPECT_EQ(single, sharded);
  EXPECT_FALSE(fs::exists(fs::path(capsule.index_dir().string() + ".building")));
}

// The status check and the search keep the capsule's index reader from one call to the next;
// each call still answers from the files as they are at that moment.
TEST(MessageIndexHeldReader, EachSearchAnswersFromTheFilesAsTheyAreNow) {
  SeededCapsule capsule("a.db"), other("b.db"), third("c.db");
  const auto thread = capsule.thread(capsule.project("A"), "A");
  const auto first = capsule.message(thread, "apple");
  const auto pear = other.message(other.thread(other.project("B"), "B"), "pear");
  const auto plum = third.message(third.thread(third.project("C"), "C"), "plum");
  // The third capsule's index must be on disk now, because a later step moves its folder to the
  // first capsule.
  ASSERT_TRUE(rebuild_fulltext_index(third.open()));
  // Assigned by a step further down and read by that step's expectation, so it has to outlive
  // both.
  std::int64_t second = 0;

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string query;
    // A function and not a list, because the id of the second message is unknown until its step
    // has run.
    std::function<std::vector<std::int64_t>()> expected;
  };
  // The steps build on each other and must stay in this order, as each starts from the files the
  // one before left behind.
  const std::vector<Step> steps = {
      {"the first search builds the index", [] {}, "apple", [&] { return std::vector{first}; }},
      {"another capsule searched in between",
       [&] { EXPECT_THAT(ids_of(search(other, "pear")), ElementsAre(pear)); }, "apple",
       [&] { return std::vector{first}; }},
      {"a message added and synced",
       [&] {
         second = capsule.message(thread, "apple");
         ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {second}}));
       },
       "apple",
       [&] {
         return std::vector{first, second};
       }},
      {"another capsule's file renamed over the path, and the capsule opened again",
       [&] {
         // The path stays the same while the file behind it changes. A connection opened earlier
         // would stay with the old file, hence the reopening. The index folder still describes the
         // old messages at this point, yet "pear" must be found.
         fs::rename(other.path(), capsule.path());
         capsule.reopen();
       },
       "pear", [&] { return std::vector{pear}; }},
      {"an index folder of the same count renamed over the folder",
       [&] {
         // A folder cannot be renamed over one that is not empty, so the old one goes first. The
         // new folder also holds one document, so its count gives nothing away, and the hit must
         // be "plum" from the files now in place.
         fs::remove_all(capsule.index_dir());
         fs::rename(third.index_dir(), capsule.index_dir());
       },
       "plum", [&] { return std::vector{plum}; }},
      {"the folder removed", [&] { fs::remove_all(capsule.index_dir()); }, "pear",
       [&] { return std::vector{pear}; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The change comes first, since both the search and the expected list depend on it.
    step.change();
    EXPECT_EQ(ids_of(search(capsule, step.query)), step.expected());
  }
  // With its folder removed the index was built anew from the database, which holds "pear" alone;
  // nothing of the borrowed folder may remain.
  EXPECT_TRUE(search(capsule, "plum").empty());
  EXPECT_EQ(status_of(capsule).indexed_docs, 1);
}

// Both builds below run after every message was edited: the old index, still holding the old
// words, stays in place (read here straight from its folder, since a search would apply the
// edits first).
class MessageIndexInterruptedBuild : public ::testing::Test {
 protected:
  // Indexes 200 messages with one word, then changes them all in the database without a sync. The
  // number of messages stays the same, so counts alone cannot show that the index is behind.
  void SetUp() override {
    const auto thread = capsule.thread(capsule.project("P"), "T");
    capsule.exec("BEGIN");
    for (int i = 0; i < 200; ++i) ids.push_back(capsule.message(thread, "apple"));
    capsule.exec("COMMIT");
    ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
    capsule.exec("UPDATE messages SET content = 'banana'");
  }
  // The counts agree at 200, so it is the 200 pending changes that make a rebuild necessary. The
  // term frequency is the number of documents holding a word: 200 for the old one and 0 for the
  // new one shows that nothing of the unfinished build reached the index.
  void expect_old_index_answers() {
    const auto status = status_of(capsule);
    EXPECT_EQ(status.indexed_docs, 200);
    EXPECT_TRUE(status.needs_rebuild);
    EXPECT_EQ(status.pending_changes, 200);
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    EXPECT_EQ(index.get_termfreq("apple"), 200u);
    EXPECT_EQ(index.get_termfreq("banana"), 0u);
  }
  // Must match the name the build uses, or a check that the folder is gone would prove nothing.
  // KilledChild also checks that it is there.
  fs::path work_dir() const { return capsule.index_dir().string() + ".building"; }
  SeededCapsule capsule;
  std::vector<std::int64_t> ids;
};

TEST_F(MessageIndexInterruptedBuild, InjectedFailure) {
  IndexBuildOptions failing;
  // Called as documents are added. Failing at 100 of 200 stops the build half-way, and the same
  // error text must come out of the build call.
  failing.on_document = [](std::int64_t added) -> Status {
    if (added == 100) return fail("disk on fire");
    return {};
  };
  auto built = build_message_index(capsule.open(), failing);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "disk on fire");
  // A build that fails by itself still gets to clean up, unlike the killed one below.
  EXPECT_FALSE(fs::exists(work_dir()));
  expect_old_index_answers();
}

// Ends a build with no chance to clean up. A child process builds until it is half-way and reports
// through a pipe, and the parent then kills it and looks at the files.
TEST_F(MessageIndexInterruptedBuild, KilledChild) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    IndexBuildOptions options;
    // One thread, so the pause below holds the whole build and not just a share of it.
    options.threads = 1;
    options.on_document = [&](std::int64_t added) -> Status {
      if (added == 100) {
        (void)!::write(ready[1], "x", 1);
        // A pause returns after a handled signal, so it is repeated; the kill is what ends it.
        for (;;) ::pause();  // held part-way until killed
      }
      return {};
    };
    // A process of its own reads through a connection of its own.
    (void)build_message_index(testing::open_capsule_at(capsule.path()), options);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child reports. The parent has closed its own write end, so if the child ended
  // early the read would return 0 and fail the test instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is part-way through its build
  ::close(ready[0]);
  // This signal cannot be caught, so no cleanup code runs in the child.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int wait_status = 0;
  // Waits until the child is gone before the files are looked at. Ending by a signal also shows
  // that it did not reach its normal exit.
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wait_status));

  // The half-built folder is left over, but beside the index and not in its place.
  EXPECT_TRUE(fs::exists(work_dir()));
  expect_old_index_answers();
  // The next build clears what the killed one left and brings the index in step.
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  EXPECT_FALSE(fs::exists(work_dir()));
  // A limit of 500, because the helper's default of 50 would cut the 200 hits short.
  EXPECT_EQ(search(capsule, "banana", {}, {}, 500).size(), 200u);
}

}  // namespace
}  // namespace qm
