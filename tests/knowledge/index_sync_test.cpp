// The sync after a change answers exactly what a full build of the same database answers: the
// same documents, the same ids in the same order, the same scores, the same stored fields.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_names.h"
#include "knowledge/index_recent.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::SeededCapsule;
using ::testing::UnorderedElementsAre;

// The order matters: random_text favours the front of the list, so "plan" is the commonest word
// and "orbit" the rarest. The probes search each of them, which covers frequent and rare terms.
const std::vector<std::string> kWords = {"plan",   "budget", "launch", "review", "alpha",
                                         "beta",   "gamma",  "delta",  "river",  "stone",
                                         "garden", "signal", "copper", "maple",  "orbit"};

// Zipf-like: the first words come far more often than the last.
std::string random_text(std::mt19937& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    // Raising a draw between 0 and 1 to the power 2.5 pushes it towards 0. A draw of 0.5 becomes
    // about 0.177, times 15 words is 2.65, so index 2, "launch". Draws below about 0.34 all give
    // "plan", and only those above about 0.97 give "orbit".
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    const auto index = static_cast<std::size_t>(std::pow(u, 2.5) * kWords.size());
    // A draw that came out as exactly 1 would give index 15, one past the end; the minimum holds
    // it at 14.
    text += kWords[std::min(index, kWords.size() - 1)] + " ";
  }
  return text;
}

// Returns column 0 of each row in the query's order. The tests call it afresh before choosing a
// row, since earlier steps may have deleted ids.
std::vector<std::int64_t> column(SeededCapsule& capsule, const std::string& query) {
  std::vector<std::int64_t> ids;
  auto st = capsule.db().prepare(query);
  EXPECT_TRUE(st);
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    ids.push_back(*sql::column_i64(st->handle(), 0));
  }
  return ids;
}

template <class T>
T pick(std::mt19937& random, const std::vector<T>& from) {
  // The list must not be empty, as the remainder by its size would then be undefined; the callers
  // check for that or order their branches so that it cannot happen.
  return from[random() % from.size()];
}

// Every query of the comparison, with and without scopes.
struct Probe {
  std::string query;
  // An absent list sets no limit of its own; with both absent the whole index is searched.
  std::optional<std::vector<std::int64_t>> projects, threads;
};

// Covers each word alone, several words together, a phrase, words that occur in project names and
// thread titles, and scopes. The scoped probes use ids that exist at the time of the call and are
// left out when there are none.
std::vector<Probe> probes(SeededCapsule& capsule) {
  std::vector<Probe> all;
  const auto projects = column(capsule, "SELECT id FROM projects ORDER BY id");
  const auto threads = column(capsule, "SELECT id FROM threads ORDER BY id");
  for (const auto& word : kWords) all.push_back({word, {}, {}});
  all.push_back({"plan budget launch", {}, {}});
  all.push_back({"\"plan budget\"", {}, {}});
  all.push_back({"project renamed", {}, {}});
  all.push_back({"thread retitled", {}, {}});
  if (!projects.empty()) all.push_back({"plan review", std::vector{projects.front()}, {}});
  if (!threads.empty()) {
    all.push_back({"budget river", std::vector{projects.back()}, std::vector{threads.back()}});
  }
  return all;
}

// The synced capsule is searched first, through the reader held since the last comparison, which
// read ahead at its opening and has followed the syncs since; the other capsule, built then, after.
void expect_same_answers(SeededCapsule& synced, const std::string& step) {
  // Keeps the synced capsule's answers, copies its database, builds an index for the copy from
  // nothing and asks it the same probes. Whatever a sync left out, left behind or weighed
  // differently shows up as a difference between the two.
  SCOPED_TRACE(step);
  auto synced_status = get_index_status(synced.open());
  ASSERT_TRUE(synced_status);
  std::vector<IndexSearchAnswer> synced_answers;
  // Taken once and used for both capsules, so answer i on each side belongs to the same query and
  // scope.
  const auto all = probes(synced);
  for (const auto& probe : all) {
    auto a = search_index(synced.open(), probe.query, 1000, probe.projects, probe.threads);
    ASSERT_TRUE(a) << probe.query << ": " << a.error();
    synced_answers.push_back(std::move(*a));
  }

  testing::TempDir fresh_dir;
  const fs::path fresh_path = fresh_dir / "fresh.db";
  // Only the database is copied, not the index, so the copy's answers owe nothing to the syncs.
  fs::copy_file(synced.path(), fresh_path);
  const OpenCapsule fresh = testing::open_capsule_at(fresh_path);
  ASSERT_TRUE(rebuild_fulltext_index(fresh));
  auto fresh_status = get_index_status(fresh);
  ASSERT_TRUE(fresh_status);
  // The document counts can expose leftover or missing documents that none of the probes happens
  // to find.
  EXPECT_EQ(synced_status->indexed_docs, fresh_status->indexed_docs);
  EXPECT_EQ(synced_status->db_messages, fresh_status->db_messages);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].query);
    auto b = search_index(fresh, all[i].query, 1000, all[i].projects, all[i].threads);
    ASSERT_TRUE(b) << b.error();
    // Whole hits are compared in order, so a changed score, name or rank fails even when the same
    // messages are found.
    EXPECT_EQ(synced_answers[i].hits, b->hits);
  }
  // The synced capsule's reader opened again before the next syncs.
  ASSERT_TRUE(get_index_status(synced.open()));
}

// Starts from 3 projects with 3 threads each and 10 messages in each thread, 90 messages, then
// makes 160 random changes. Message changes and deletions are synced at once with the ids they
// touched, while renames and new threads wait for a later sync.
TEST(MessageIndexSync, RandomChangesAnswerAsAFreshBuild) {
  SeededCapsule capsule;
  std::mt19937 random(20261216);
  // A starting library, built once.
  capsule.exec("BEGIN");
  for (int p = 0; p < 3; ++p) {
    const auto project = capsule.project("project " + std::to_string(p));
    for (int t = 0; t < 3; ++t) {
      const auto thread = capsule.thread(project, "thread " + std::to_string(t));
      for (int m = 0; m < 10; ++m) capsule.message(thread, random_text(random, 8));
    }
  }
  capsule.exec("COMMIT");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  ASSERT_TRUE(get_index_status(capsule.open()));

  for (int step = 0; step < 160; ++step) {
    const auto projects = column(capsule, "SELECT id FROM projects");
    const auto threads = column(capsule, "SELECT id FROM threads");
    const auto messages = column(capsule, "SELECT id FROM messages");
    IndexChange change;
    // Cleared by the changes that are not synced in their own step; they stay pending until a
    // later step syncs.
    bool message_change = true;
    const int op = static_cast<int>(random() % 100);
    // Without threads this branch is taken whatever was drawn, and it creates a project too if
    // none is left, so the branches below can always pick a thread. When there are threads but no
    // messages, draws from 30 to 64 pass the edit and delete branches and end in the project
    // rename.
    if (threads.empty() || op < 30) {
      const auto project =
          projects.empty() ? capsule.project("project new") : pick(random, projects);
      const auto thread =
          threads.empty() ? capsule.thread(project, "thread new") : pick(random, threads);
      change.message_ids.push_back(capsule.message(thread, random_text(random, 1 + random() % 12)));
    } else if (op < 50 && !messages.empty()) {
      const auto id = pick(random, messages);
      capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2", {random_text(random, 6), id});
      change.message_ids.push_back(id);
    } else if (op < 65 && !messages.empty()) {
      const auto id = pick(random, messages);
      capsule.exec("DELETE FROM messages WHERE id = ?1", {id});
      // The row is already gone; its id still has to be passed so that the sync can drop the
      // document.
      change.message_ids.push_back(id);
    } else if (op < 73) {
      // Renames sync nothing themselves: the next change's sync picks them up.
      capsule.exec("UPDATE projects SET name = ?1 WHERE id = ?2",
                   {"project renamed " + random_text(random, 1), pick(random, projects)});
      message_change = false;
    } else if (op < 81) {
      capsule.exec("UPDATE threads SET title = ?1 WHERE id = ?2",
                   {"thread retitled " + random_text(random, 1), pick(random, threads)});
      message_change = false;
    } else if (op < 87) {
      const auto project = pick(random, projects);
      capsule.thread(project, "thread added");
      message_change = false;
    } else if (op < 93) {
      const auto id = pick(random, threads);
      capsule.exec("DELETE FROM threads WHERE id = ?1", {id});
      change.thread_ids.push_back(id);
    } else if (op < 96 && projects.size() > 1) {
      // Reached only while a second project exists, so one always remains; with a single project
      // these draws make a batch instead.
      const auto id = pick(random, projects);
      capsule.exec("DELETE FROM projects WHERE id = ?1", {id});
      // Only the project is named, not its threads or messages, so the sync has to find the
      // documents that went with it.
      change.project_ids.push_back(id);
    } else {
      // A batch: several messages of one thread at once.
      const auto thread = pick(random, threads);
      for (int i = 0; i < 5; ++i) {
        change.message_ids.push_back(capsule.message(thread, random_text(random, 5)));
      }
    }
    if (message_change) {
      auto synced = sync_message_index(capsule.open(), change);
      ASSERT_TRUE(synced) << synced.error();
      // Compared only in a step that has just synced. After a rename the index may still hold the
      // old names, while a fresh build would have the new ones, and the two would rightly differ.
      if (step % 20 == 19) expect_same_answers(capsule, "step " + std::to_string(step));
    }
  }
  // A last change after everything, then the final comparison.
  const auto threads = column(capsule, "SELECT id FROM threads");
  ASSERT_FALSE(threads.empty());
  const auto id = capsule.message(threads.front(), "plan budget final");
  // Also takes in any renames left pending by the last steps, so the final comparison holds
  // whatever the loop ended with.
  ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {id}}));
  expect_same_answers(capsule, "end");
}

// A sync compares the capsule's names with the recorded ones in place and reads them anew only
// when they differ: every kind of difference must tell.
TEST(MessageIndexSync, NamesCompareUnequalAfterEveryKindOfChange) {
  // Each statement makes one difference to the projects and threads seeded below. Deleting the
  // last thread leaves the database a row short of the record, which a walk over the database's
  // rows alone would not notice. The title stored as bytes keeps its content and changes only its
  // SQLite type.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"nothing", ""},
      {"a project renamed", "UPDATE projects SET name = 'Other' WHERE name = 'Harbour'"},
      {"a thread retitled", "UPDATE threads SET title = 'Tides' WHERE title = 'Storms'"},
      {"a thread moved",
       "UPDATE threads SET project_id = (SELECT id FROM projects WHERE name = "
       "'Archive') WHERE title = 'Storms'"},
      {"a thread added",
       "INSERT INTO threads (project_id, title, origin, created_at) SELECT id, "
       "'New', 'manual', '2026-01-01' FROM projects WHERE name = 'Archive'"},
      {"the last thread deleted", "DELETE FROM threads WHERE title = 'Storms'"},
      {"a project added",
       "INSERT INTO projects (name, created_at, origin) VALUES ('Third', "
       "'2026-01-01', 'manual')"},
      {"a project deleted", "DELETE FROM projects WHERE name = 'Archive'"},
      {"a title stored as bytes",
       "UPDATE threads SET title = CAST(title AS BLOB) WHERE title = 'Storms'"},
  };
  for (const auto& [what, statement] : changes) {
    SCOPED_TRACE(what);
    // A new capsule for each row keeps the changes from adding up, so each kind has to be noticed
    // by itself.
    SeededCapsule capsule;
    const auto harbour = capsule.project("Harbour");
    // Has no threads, so deleting it changes the list of projects and nothing else.
    capsule.project("Archive");
    capsule.thread(harbour, "Logbook");
    capsule.thread(harbour, "Storms");
    // Recorded before the statement runs; the comparison below sets this record against the
    // changed database.
    auto recorded = index_names::read_database_names(capsule.db());
    ASSERT_TRUE(recorded) << recorded.error();
    if (!statement.empty()) capsule.exec(statement);
    auto equal = index_names::database_names_equal(capsule.db(), *recorded);
    ASSERT_TRUE(equal) << equal.error();
    // Equal is the right answer exactly when no statement ran.
    EXPECT_EQ(*equal, statement.empty());
  }
}

TEST(MessageIndexSync, RenamesReachTheIndexWithTheNextSync) {
  SeededCapsule capsule;
  const auto project = capsule.project("Old Name");
  const auto thread = capsule.thread(project, "First Title");
  const auto message = capsule.message(thread, "content");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  capsule.exec("UPDATE projects SET name = 'Fresh Label' WHERE id = ?1", {project});
  capsule.exec("UPDATE threads SET title = 'Second Heading' WHERE id = ?1", {thread});

  // Until something syncs, the index keeps the names it was built with, and says it is behind.
  auto before = get_index_status(capsule.open());
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->needs_rebuild);
  // One for the project and one for the thread.
  EXPECT_EQ(before->pending_changes, 2);
  {
    // Opens the index directly and not through search_index, because a search can bring in pending
    // changes itself and would hide the state to be checked. A term that no document has counts 0.
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    EXPECT_EQ(index.get_termfreq("XNfresh"), 0u);
  }

  ASSERT_TRUE(sync_message_index(capsule.open(), {}));
  // One word comes from the new project name and the other from the new title; the message's own
  // text has neither.
  auto after = search_index(capsule.open(), "fresh heading", 10, {}, {});
  ASSERT_TRUE(after);
  ASSERT_EQ(after->hits.size(), 1u);
  EXPECT_EQ(after->hits[0].message_id, message);
  EXPECT_EQ(after->hits[0].project_name, "Fresh Label");
  EXPECT_EQ(after->hits[0].thread_title, "Second Heading");
  // These words stood only in the former names, so a hit would mean that terms of the old names
  // were left on the document.
  auto old = search_index(capsule.open(), "old first", 10, {}, {});
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->hits.empty());
}

// Syncs of messages alone leave the names be; a thread that only such syncs have seen is still
// brought in step when it is renamed or moved later, also among threads and projects whose names
// did not change.
TEST(MessageIndexSync, ThreadsSeenOnlyByMessageSyncsFollowTheirRenamesAndMoves) {
  SeededCapsule capsule;
  const auto home = capsule.project("Home");
  const auto away = capsule.project("Away");
  const auto kept = capsule.thread(home, "Kept Title");
  capsule.message(kept, "steady content");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  ASSERT_TRUE(sync_message_index(capsule.open(), {}));

  const auto later = capsule.thread(home, "Early Title");
  const auto message = capsule.message(later, "content written later");
  // The new thread reaches the index here together with its message, without any rename or
  // rebuild.
  ASSERT_TRUE(sync_message_index(capsule.open(), {}));
  // One more sync that brings only a message, in a thread whose names stay as they were, so the
  // new thread must not be forgotten in between.
  capsule.message(kept, "another steady line");
  ASSERT_TRUE(sync_message_index(capsule.open(), {}));

  // Title and project change in one statement and no message is touched, so the sync must get from
  // the thread to its documents.
  capsule.exec("UPDATE threads SET title = 'Renamed Heading', project_id = ?1 WHERE id = ?2",
               {away, later});
  ASSERT_TRUE(sync_message_index(capsule.open(), {}));
  auto renamed = search_index(capsule.open(), "renamed", 10, {}, {});
  ASSERT_TRUE(renamed) << renamed.error();
  ASSERT_EQ(renamed->hits.size(), 1u);
  EXPECT_EQ(renamed->hits[0].message_id, message);
  EXPECT_EQ(renamed->hits[0].project_name, "Away");
  auto early = search_index(capsule.open(), "early", 10, {}, {});
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->hits.empty());
  // Both threads have a message with "content"; the scope leaves only the moved one, which shows
  // that the document's project was updated along with its title.
  auto in_away = search_index(capsule.open(), "content", 10, std::vector{away}, {});
  ASSERT_TRUE(in_away);
  ASSERT_EQ(in_away->hits.size(), 1u);
  EXPECT_EQ(in_away->hits[0].message_id, message);
  expect_same_answers(capsule, "after the move");
}

TEST(MessageIndexSync, DeletedThreadsAndProjectsLoseTheirDocuments) {
  SeededCapsule capsule;
  const auto kept_project = capsule.project("kept");
  const auto gone_project = capsule.project("gone");
  const auto kept_thread = capsule.thread(kept_project, "kept");
  const auto gone_thread = capsule.thread(kept_project, "gone");
  const auto in_gone_project = capsule.thread(gone_project, "other");
  // All three messages have the same text, so the number of hits for "apple" tells how many
  // documents are left.
  const auto kept = capsule.message(kept_thread, "apple");
  capsule.message(gone_thread, "apple");
  capsule.message(in_gone_project, "apple");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));

  capsule.exec("DELETE FROM threads WHERE id = ?1", {gone_thread});
  capsule.exec("DELETE FROM projects WHERE id = ?1", {gone_project});
  // The thread inside the deleted project is not listed, so its document has to be found through
  // the project's id.
  ASSERT_TRUE(sync_message_index(capsule.open(),
                                 {.thread_ids = {gone_thread}, .project_ids = {gone_project}}));
  auto hits = search_index(capsule.open(), "apple", 10, {}, {});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->hits.size(), 1u);
  EXPECT_EQ(hits->hits[0].message_id, kept);
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->indexed_docs, 1);
  EXPECT_FALSE(status->needs_rebuild);
}

TEST(MessageIndexSync, AFailedSyncChangesNothing) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("P"), "T");
  const auto good = capsule.message(thread, "apple");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  capsule.exec("UPDATE messages SET content = 'banana' WHERE id = ?1", {good});
  // A row whose text is not UTF-8 cannot be read: the sync fails after it wrote the first one,
  // and what it wrote does not stay; the journal's entries wait for the next sync.
  const auto bad = capsule.exec(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, 'user', "
      "CAST(x'6170706c65ff' AS TEXT), '2026-01-03T10:00:00Z')",
      {capsule.session_of(thread)});
  // The edited message is listed before the unreadable row, so there is finished work to undo when
  // the sync fails.
  auto synced = sync_message_index(capsule.open(), {.message_ids = {good, bad}});
  ASSERT_FALSE(synced);
  EXPECT_THAT(synced.error(), ::testing::StartsWith("Row error: "));
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status);
  // Still the one document of the build, under its old text: the search for "apple" below finds
  // it, as the edit to "banana" did not stay.
  EXPECT_EQ(status->indexed_docs, 1);
  EXPECT_TRUE(status->needs_rebuild);
  EXPECT_EQ(status->pending_changes, 2);  // the edit and the unreadable row
  // The search meets the same row, answers from the index as it stands and says it is behind.
  auto apple = search_index(capsule.open(), "apple", 10, {}, {});
  ASSERT_TRUE(apple) << apple.error();
  EXPECT_EQ(apple->hits.size(), 1u);
  EXPECT_TRUE(apple->index_catching_up);
  capsule.exec("DELETE FROM messages WHERE id = ?1", {bad});
  // Names no ids: with the unreadable row gone, the edit still waiting in the journal is enough to
  // bring the index up to date.
  ASSERT_TRUE(sync_message_index(capsule.open(), {}));
  auto banana = search_index(capsule.open(), "banana", 10, {}, {});
  ASSERT_TRUE(banana);
  EXPECT_EQ(banana->hits.size(), 1u);
  EXPECT_FALSE(banana->index_catching_up);
}

// A sync of a few messages keeps them beside the held index; they are written into it once a
// search cannot weigh them there (a phrase, a project's scope) or a sync brings too many, and a
// reader that lets them go (as at the program's end) loses none: the journal still holds them.
TEST(MessageIndexSync, KeptMessagesReachTheIndexWhenTheyMust) {
  SeededCapsule capsule;
  const auto project = capsule.project("Coast");
  const auto thread = capsule.thread(project, "Seals");
  capsule.message(thread, "a quiet harbour");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  // Counts the documents with a term in the index on disk, opened anew at each call. Messages that
  // are merely kept beside the index do not count, which lets the test tell kept from written.
  const auto in_files = [&](const std::string& term) {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    return index.get_termfreq(term);
  };
  // Searches as a user would, kept messages included, and also checks that the answer does not
  // call itself behind. A failed search is reported and gives an empty list.
  const auto found = [&](const std::string& query,
                         std::optional<std::vector<std::int64_t>> projects = std::nullopt) {
    auto answer = search_index(capsule.open(), query, 10, projects, {});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::int64_t> ids;
    if (answer) {
      EXPECT_FALSE(answer->index_catching_up) << query;
      for (const auto& hit : answer->hits) ids.push_back(hit.message_id);
    }
    return ids;
  };
  const auto synced = [&](std::int64_t id) {
    ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {id}}));
  };

  const auto grey = capsule.message(thread, "a grey seal");
  synced(grey);
  // The sync wrote nothing to disk, yet the search on the next line finds the message.
  EXPECT_EQ(in_files("seal"), 0u);
  EXPECT_THAT(found("seal"), ElementsAre(grey));

  index_reader::lease(capsule.path()).drop_recent();
  auto behind = get_index_status(capsule.open());
  ASSERT_TRUE(behind);
  EXPECT_TRUE(behind->needs_rebuild);
  // Only the message from the build is counted once the kept one has been dropped.
  EXPECT_EQ(behind->indexed_docs, 1);
  EXPECT_THAT(found("seal"), ElementsAre(grey));  // taken again from the journal

  // A thread the index has not seen yet, as a scope.
  const auto other = capsule.thread(project, "Porpoises");
  const auto porpoise = capsule.message(other, "a porpoise and a seal");
  synced(porpoise);
  auto scoped = search_index(capsule.open(), "seal", 10, {}, std::vector{other});
  ASSERT_TRUE(scoped) << scoped.error();
  ASSERT_EQ(scoped->hits.size(), 1u);
  EXPECT_EQ(scoped->hits[0].message_id, porpoise);
  auto elsewhere = search_index(capsule.open(), "seal", 10, {}, std::vector{thread});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  ASSERT_EQ(elsewhere->hits.size(), 1u);
  EXPECT_EQ(elsewhere->hits[0].message_id, grey);
  // Removes the second "seal" again, so that the counts on disk below concern the grey seal and
  // later messages only.
  capsule.exec("DELETE FROM messages WHERE id = ?1", {porpoise});
  synced(porpoise);

  EXPECT_THAT(found("\"grey seal\""), ElementsAre(grey));
  // The phrase search above had the kept message written to disk, as a phrase cannot be weighed
  // beside the index.
  EXPECT_EQ(in_files("seal"), 1u);

  const auto harbour = capsule.message(thread, "a harbour seal");
  synced(harbour);
  // Kept again and not yet written: the count is still that of the grey seal alone. The search
  // scoped to a project on the next line writes it, and the count becomes 2.
  EXPECT_EQ(in_files("seal"), 1u);
  EXPECT_THAT(found("seal", std::vector{project}), UnorderedElementsAre(grey, harbour));
  EXPECT_EQ(in_files("seal"), 2u);

  ASSERT_TRUE(capsule.db().exec("BEGIN"));
  IndexChange many;
  // The comparison includes the bound, so this makes kMostKept + 1 messages, one more than may be
  // kept, and the sync has to write them all to disk.
  for (std::size_t i = 0; i <= index_recent::kMostKept; ++i)
    many.message_ids.push_back(capsule.message(thread, "a basking shark"));
  ASSERT_TRUE(capsule.db().exec("COMMIT"));
  ASSERT_TRUE(sync_message_index(capsule.open(), many));
  EXPECT_EQ(in_files("shark"), index_recent::kMostKept + 1);

  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->needs_rebuild);
  // The kMostKept + 1 sharks and three earlier messages: the quiet harbour, the grey seal and the
  // harbour seal. The porpoise was deleted.
  EXPECT_EQ(status->indexed_docs, static_cast<std::int64_t>(index_recent::kMostKept) + 4);
}

TEST(MessageIndexSync, MissingIndexIsBuiltWhole) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("P"), "T");
  capsule.message(thread, "apple");
  capsule.message(thread, "apple");
  // No index has been built yet and only the first of the two messages is named; both must be
  // indexed, since adding just the named one would leave the other out.
  ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = {1}}));
  auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->indexed_docs, 2);
}

}  // namespace
}  // namespace qm
