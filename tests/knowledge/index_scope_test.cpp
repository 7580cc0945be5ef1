// A scoped search answers what the unscoped search answers, cut by hand to the documents of the
// listed threads and projects, while syncs add, edit, move and delete messages and threads
// between the searches (the kept map of each document's thread follows the syncs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_worker.h"
#include "knowledge/message_index.h"

namespace qm {
namespace {

using testing::SeededCapsule;

// The three queries of expect_scoped_as_filtered are made of these six words and no others, so
// random messages keep giving them hits.
const std::vector<std::string> kScopeWords = {"plan",  "budget", "launch",
                                              "river", "stone",  "maple"};

// Words are chosen by a plain remainder of the generator's output, not through a library
// distribution, so a given seed yields the same text with every standard library.
std::string words(std::mt19937& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kScopeWords[random() % kScopeWords.size()] + " ";
  return text;
}

// Reads column 0 of each row, in the order the query gives them. Callers run it again after
// changes, so they pick from the rows that are there now and not from ids remembered earlier.
std::vector<std::int64_t> ids_of(SeededCapsule& capsule, const std::string& query) {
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

// An absent list adds nothing to the scope. When both lists are present they are joined, not
// intersected: project 1 with thread 9 means every hit of project 1 and every hit of thread 9,
// wherever that thread belongs.
struct Scope {
  std::string what;
  std::optional<std::vector<std::int64_t>> projects, threads;
};

// Builds the scopes from the ids now in the database, so each comparison covers threads that were
// added and leaves out deleted ones. It draws from the test's own generator, so adding a draw here
// also alters the changes the test makes afterwards.
std::vector<Scope> scopes_of(SeededCapsule& capsule, std::mt19937& random) {
  const auto projects = ids_of(capsule, "SELECT id FROM projects ORDER BY id");
  const auto threads = ids_of(capsule, "SELECT id FROM threads ORDER BY id");
  std::vector<Scope> scopes;
  // The expected answer is empty: a list that matches nothing must not be taken for a missing
  // list, which would search everything.
  scopes.push_back({"ids no thread has", {}, std::vector<std::int64_t>{900001, 900002}});
  if (threads.empty()) return scopes;
  scopes.push_back({"one thread", {}, std::vector{threads[random() % threads.size()]}});
  // Only the second vector starts as a copy of the threads; the first starts empty.
  std::vector<std::int64_t> some, every = threads;
  for (std::int64_t id : threads) {
    if (random() % 3 == 0) some.push_back(id);
  }
  // Besides mixing in an id without documents, this keeps the list from being empty when the draws
  // above picked no thread.
  some.push_back(900003);
  std::shuffle(some.begin(), some.end(), random);
  scopes.push_back({"a third of the threads, shuffled, one unknown", {}, some});
  // With the 18 threads of the first comparison this gives a list of 18 + 400 + 1 = 419 ids, the
  // last one a repeat; a hit must still come back once.
  for (std::int64_t unknown = 900000; unknown < 900400; ++unknown) every.push_back(unknown);
  every.push_back(threads.front());  // listed twice
  scopes.push_back({"every thread and 400 unknown ids", {}, every});
  if (!projects.empty()) {
    const std::int64_t project = projects[random() % projects.size()];
    // The thread is the one with the highest id and may lie inside or outside the project, so the
    // two parts of the scope can overlap or not.
    scopes.push_back({"a project and a thread", std::vector{project}, std::vector{threads.back()}});
    scopes.push_back({"a project alone", std::vector{project}, {}});
  }
  return scopes;
}

// False for an absent list, so the caller can join both lists with a plain "or".
bool in(const std::optional<std::vector<std::int64_t>>& list, std::int64_t id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

// For each scope and query, takes the full unscoped answer, keeps the hits the scope covers and
// demands the same list from the scoped search. A caller can pass the opened capsule to search
// through, for instance one that has a worker attached; the scopes' ids come from the test's
// capsule either way.
void expect_scoped_as_filtered(SeededCapsule& capsule, std::mt19937& random,
                               const std::string& step,
                               std::optional<OpenCapsule> searched = std::nullopt) {
  SCOPED_TRACE(step);
  const OpenCapsule open = searched ? *searched : capsule.open();
  for (const Scope& scope : scopes_of(capsule, random)) {
    SCOPED_TRACE(scope.what);
    for (const std::string query : {"plan", "budget river", "maple stone launch"}) {
      SCOPED_TRACE(query);
      // The limit is far above the number of messages, so the ranking is complete. With a small
      // limit, hits inside the scope that rank below it would be missing from the expected list.
      auto all = search_index(open, query, 100000, {}, {});
      ASSERT_TRUE(all) << all.error();
      std::vector<IndexSearchHit> filtered;
      for (const auto& hit : all->hits) {
        if (in(scope.threads, hit.thread_id) || in(scope.projects, hit.project_id)) {
          filtered.push_back(hit);
        }
      }
      // The small limit shows that the cut comes after the scope: with seven hits in scope, 3 must
      // give the first three of those seven, not whatever is in scope among the first three of all
      // hits.
      for (std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{100000}}) {
        auto scoped = search_index(open, query, limit, scope.projects, scope.threads);
        ASSERT_TRUE(scoped) << scoped.error();
        std::vector<IndexSearchHit> expected = filtered;
        if (expected.size() > limit) expected.resize(limit);
        // The lists are compared element by element, so the ranking must agree as well as the set
        // of hits.
        EXPECT_EQ(scoped->hits, expected) << "limit " << limit;
      }
    }
  }
}

// Starts with 3 projects of 6 threads and 8 messages in each thread, 144 messages, then alternates
// random changes with syncs and compares after the build, on the way and after each further
// rebuild.
TEST(ScopedSearch, AnswersAsTheUnscopedSearchFilteredByHandThroughSyncs) {
  SeededCapsule capsule;
  std::mt19937 random(20261217);
  std::vector<std::int64_t> threads;
  capsule.exec("BEGIN");
  for (int p = 0; p < 3; ++p) {
    const auto project = capsule.project("project " + std::to_string(p));
    for (int t = 0; t < 6; ++t) threads.push_back(capsule.thread(project, "thread"));
  }
  // Some threads' messages written together, others taking turns (their documents interleave).
  for (std::size_t t = 0; t < threads.size() / 2; ++t) {
    for (int m = 0; m < 8; ++m) capsule.message(threads[t], words(random, 5));
  }
  for (int m = 0; m < 8; ++m) {
    for (std::size_t t = threads.size() / 2; t < threads.size(); ++t) {
      capsule.message(threads[t], words(random, 5));
    }
  }
  capsule.exec("COMMIT");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  expect_scoped_as_filtered(capsule, random, "built");

  // Makes one random change and syncs it. The sync is given an empty change, so it has to find out
  // by itself what happened. A failed ASSERT leaves only this lambda, which is why the callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  const auto change_and_sync = [&] {
    const auto live_threads = ids_of(capsule, "SELECT id FROM threads");
    const auto messages = ids_of(capsule, "SELECT id FROM messages");
    const auto projects = ids_of(capsule, "SELECT id FROM projects");
    ASSERT_FALSE(live_threads.empty());
    const auto thread = live_threads[random() % live_threads.size()];
    const int op = static_cast<int>(random() % 10);
    // Without messages this branch is taken whatever was drawn, so the branches below that pick a
    // message never take a remainder by zero.
    if (op < 3 || messages.empty()) {
      capsule.message(thread, words(random, 4));
    } else if (op < 5) {
      capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2",
                   {words(random, 3), messages[random() % messages.size()]});
    } else if (op < 6) {
      capsule.exec("DELETE FROM messages WHERE id = ?1", {messages[random() % messages.size()]});
    } else if (op < 7) {
      // A message moved into another thread's session.
      capsule.exec("UPDATE messages SET session_id = ?1 WHERE id = ?2",
                   {capsule.session_of(thread), messages[random() % messages.size()]});
    } else if (op < 8) {
      capsule.exec("UPDATE threads SET project_id = ?1 WHERE id = ?2",
                   {projects[random() % projects.size()], thread});
    } else if (op < 9 && live_threads.size() > 4) {
      // With four threads or fewer the draw falls through to adding a thread, so the deletions
      // cannot use up the threads.
      capsule.exec("DELETE FROM threads WHERE id = ?1", {thread});
    } else {
      const auto added = capsule.thread(projects[random() % projects.size()], "thread added");
      for (int m = 0; m < 3; ++m) capsule.message(added, words(random, 4));
    }
    auto synced = sync_message_index(capsule.open(), {});
    ASSERT_TRUE(synced) << synced.error();
  };
  for (int step = 0; step < 60; ++step) {
    ASSERT_NO_FATAL_FAILURE(change_and_sync());
    // Compares at steps 3, 7 and so on up to 59, so four syncs pile up between one comparison and
    // the next.
    if (step % 4 == 3) expect_scoped_as_filtered(capsule, random, "step " + std::to_string(step));
  }
  // A build replaces the folder: the scopes read the new one.
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  expect_scoped_as_filtered(capsule, random, "rebuilt");

  // The map is read ahead from the reader's opening (here by the status check): the syncs between
  // it and the first scoped search are followed.
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  ASSERT_TRUE(get_index_status(capsule.open()));
  for (int step = 0; step < 12; ++step) ASSERT_NO_FATAL_FAILURE(change_and_sync());
  expect_scoped_as_filtered(capsule, random, "synced after the reader opened");
}

// The map is read in parts by the ids' leading digits: threads of every shape of id are found,
// alone and together.
TEST(ScopedSearch, FindsThreadsOfEveryShapeOfId) {
  SeededCapsule capsule;
  // Covers a negative id, zero, lengths from one digit to sixteen, and ids that share their first
  // digits, such as 10 and 100 or 9, 99 and 905. The last is 2^53 + 1, which a double cannot hold
  // exactly.
  const std::vector<std::int64_t> ids = {-4, 0,   3,   9,    10,    42,
                                         99, 100, 905, 1999, 20001, 9007199254740993};
  const auto project = capsule.project("project");
  std::vector<std::int64_t> messages;
  for (std::int64_t id : ids) {
    capsule.thread(project, "thread", id);
    // Each thread gets one message with the same text, so the scope alone decides which is found,
    // and messages[i] belongs to ids[i].
    messages.push_back(capsule.message(id, "plan"));
  }
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  const OpenCapsule open = capsule.open();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto scoped = search_index(open, "plan", 100, {}, std::vector{ids[i]});
    ASSERT_TRUE(scoped) << scoped.error();
    ASSERT_EQ(scoped->hits.size(), 1u) << ids[i];
    EXPECT_EQ(scoped->hits.front().message_id, messages[i]) << ids[i];
  }
  auto every = search_index(open, "plan", 100, {}, ids);
  ASSERT_TRUE(every) << every.error();
  std::vector<std::int64_t> found;
  for (const auto& hit : every->hits) found.push_back(hit.message_id);
  // Hits come in ranking order, while the messages were collected in the order they were written,
  // with rising ids.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, messages);
}

// Searches on this thread while the capsule's worker syncs the appends of another connection:
// every answer stays inside its scope, and once the worker has caught up the scopes answer as the
// unscoped search filtered by hand.
TEST(ScopedSearch, StaysInsideItsScopeWhileTheWorkerSyncs) {
  SeededCapsule capsule;
  std::mt19937 random(7);
  std::vector<std::int64_t> threads, sessions;
  capsule.exec("BEGIN");
  const auto project = capsule.project("project");
  for (int t = 0; t < 12; ++t) {
    threads.push_back(capsule.thread(project, "thread"));
    // Looked up before the writer starts, so that thread needs no query of its own for them.
    sessions.push_back(capsule.session_of(threads.back()));
    for (int m = 0; m < 4; ++m) capsule.message(threads.back(), words(random, 4));
  }
  capsule.exec("COMMIT");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  auto worker = IndexWorker::start(capsule.path(), {});
  OpenCapsule searched = capsule.open();
  searched.index_follower = worker;

  std::thread writer([&] {
    // The writer works through its own connection and its own generator and shares neither with
    // the searching thread.
    const OpenCapsule own = testing::open_capsule_at(capsule.path());
    std::mt19937 writer_random(11);
    for (int i = 0; i < 80; ++i) {
      auto st = own.db().prepare(
          "INSERT INTO messages (session_id, role, content, created_at) VALUES "
          "(?1, 'user', ?2, '2026-01-04T10:00:00Z')");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, sessions[writer_random() % sessions.size()]));
      ASSERT_TRUE(st->bind(2, words(writer_random, 4)));
      ASSERT_TRUE(st->run());
      // The worker is told after the insert has run, so the row is there for it to read.
      worker->rows_committed();
    }
  });
  const std::vector<std::int64_t> scope(threads.begin(), threads.begin() + 5);
  for (int i = 0; i < 80; ++i) {
    // At most 48 + 80 = 128 messages exist, so the limit cuts nothing off.
    auto answer = search_index(searched, "plan river", 1000, {}, scope);
    ASSERT_TRUE(answer) << answer.error();
    // How many hits there are depends on how far the worker has come, so only their threads are
    // checked here.
    for (const auto& hit : answer->hits) {
      EXPECT_NE(std::find(scope.begin(), scope.end(), hit.thread_id), scope.end());
    }
  }
  // Joining first means that all 80 rows are written and announced before the wait for the worker
  // begins.
  writer.join();
  ASSERT_TRUE(worker->wait_until_caught_up(std::chrono::seconds(30)));
  // Goes through the opened capsule that has the worker attached, not a newly opened one.
  expect_scoped_as_filtered(capsule, random, "caught up", searched);
  worker->stop();
}

}  // namespace
}  // namespace qm
