// Explainability statistics over runs with stored activation traces, and influence assessments
// with each refusal.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "memory/memory_explainability.h"
#include "memory_fixture.h"
#include "parsed_trace.h"
#include "runs/logged_turn.h"
#include "runs/run_store.h"

namespace qm {
namespace {

using testing::MemoryCapsule;

// Like a stored request with an empty item list. The entries are pasted in unchecked, so callers
// can also build broken traces.
std::string run_with_trace(const std::string& entries) {
  return R"({"prompt":"x","saved_memory":{"item_ids":[],"activation_trace":[)" + entries + "]}}";
}

TEST(MemoryExplainability, CountsTraceEntriesPerItem) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});  // 1
  capsule.seed_item({.key = "b"});  // 2
  capsule.seed_item({.key = "c"});  // 3: never mentioned
  // Id 99 belongs to no item. It must neither add a row to the statistics nor count towards
  // another item.
  capsule.seed_run(run_with_trace(R"({"id":1,"decision":"selected","estimated_chars":10},)"
                                  R"({"id":2,"decision":"suppressed","estimated_chars":4},)"
                                  R"({"id":99,"decision":"selected","estimated_chars":4})"),
                   "2026-03-01T10:00:00.000Z");
  // Item 1 appears twice in this one run and both entries count. A truncated selection counts as
  // selected with its size, while the entry without a decision counts as excluded. The id 2.0 is
  // no integer, so that entry is not counted for item 2.
  capsule.seed_run(
      run_with_trace(R"({"id":1,"decision":"selected_truncated","estimated_chars":300},)"
                     R"({"id":2,"decision":"removed_by_ablation"},)"
                     R"({"id":2.0,"decision":"selected"},)"
                     R"({"id":1})"),
      "2026-03-02T10:00:00.000Z");
  // Not counted: the word only inside a text, text that is not JSON, a trace that is no list.
  capsule.seed_run(R"({"note":"activation_trace","saved_memory":null})");
  capsule.seed_run(R"({"activation_trace": broken)");
  capsule.seed_run(R"({"saved_memory":{"activation_trace":{"id":1}}})");
  capsule.seed_run(std::nullopt);
  // The text after the document makes it invalid JSON, so the readable trace in front of it must
  // not count for item 3.
  capsule.seed_run(run_with_trace(R"({"id":3,"decision":"selected"})") + " and more");
  // With a repeated name the last value holds, here null, so this run has no trace either.
  capsule.seed_run(R"({"saved_memory":{"activation_trace":[{"id":3}]},"saved_memory":null})");

  auto stats = get_memory_explainability_stats(capsule.db());
  ASSERT_TRUE(stats) << stats.error();
  // One row for each item, in order of id, whether or not a run mentions it.
  ASSERT_EQ(stats->size(), 3u);
  const MemoryActivationStats& a = (*stats)[0];
  EXPECT_EQ(a.memory_id, 1);
  // One entry in the first run and two in the second. The selected sizes are 10 and 300, which
  // gives the 310 below.
  EXPECT_EQ(a.considered_count, 3);
  EXPECT_EQ(a.selected_count, 2);
  EXPECT_EQ(a.selected_chars, 310);
  EXPECT_EQ(a.excluded_count, 1);
  // The time comes from the second run, the last one that mentions the item.
  EXPECT_EQ(a.last_considered_at, "2026-03-02T10:00:00.000Z");
  const MemoryActivationStats& b = (*stats)[1];
  // Suppressed in the first run and removed by ablation in the second; the latter counts as
  // excluded. Had 2.0 been accepted as an id, this would be 3.
  EXPECT_EQ(b.considered_count, 2);
  EXPECT_EQ(b.suppressed_count, 1);
  EXPECT_EQ(b.excluded_count, 1);
  EXPECT_EQ(b.selected_count, 0);
  // Item 3 is named only in runs whose trace does not count, so everything but its id must keep
  // the default value, the time included.
  EXPECT_EQ((*stats)[2], (MemoryActivationStats{.memory_id = 3}));
}

TEST(MemoryExplainability, ItemIdsFarApartAreEachFound) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  capsule.seed_item({.key = "b"});
  capsule.seed_item({.key = "c"});
  // Moves the three items to -7, 3 and the largest 64-bit integer. The distance between the two
  // ends does not fit in a signed 64-bit integer, so a lookup that subtracts ids would overflow.
  capsule.exec(
      "UPDATE saved_memory_items SET id = CASE id WHEN 1 THEN -7 WHEN 2 THEN "
      "9223372036854775807 ELSE 3 END");
  // The last three ids match no item. Two of them, 4 and -6, lie right beside ids that exist, and
  // the third is the smallest 64-bit integer.
  capsule.seed_run(run_with_trace(R"({"id":-7,"decision":"selected","estimated_chars":5},)"
                                  R"({"id":3},{"id":9223372036854775807,"decision":"suppressed"},)"
                                  R"({"id":4},{"id":-9223372036854775808},{"id":-6})"));
  auto stats = get_memory_explainability_stats(capsule.db());
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_EQ(stats->size(), 3u);
  EXPECT_EQ((*stats)[0].memory_id, -7);
  EXPECT_EQ((*stats)[0].selected_chars, 5);
  EXPECT_EQ((*stats)[1].memory_id, 3);
  EXPECT_EQ((*stats)[1].excluded_count, 1);
  EXPECT_EQ((*stats)[2].memory_id, 9223372036854775807);
  EXPECT_EQ((*stats)[2].suppressed_count, 1);
  // Each item is mentioned once, so a higher count would mean that one of the unmatched ids was
  // taken for a neighbour.
  for (const auto& s : *stats) EXPECT_EQ(s.considered_count, 1) << s.memory_id;
}

// A stored request that is not valid UTF-8 fails the statistics, as any text column read does,
// whether it was written straight into the table or logged through the run store (which keeps
// no compact trace for it).
TEST(MemoryExplainability, StoredRequestsThatAreNoUtf8FailWithTheirText) {
  struct Case {
    const char* stored;
    std::string error;
  };
  // The positions in the errors count bytes from 0. The name with its quotes ends at 18 and the
  // colon is at 19, so the lone bad byte is at 20. In the second text a quote takes 20, and at 21
  // starts a three-byte character of which only two bytes are there.
  const Case cases[] = {
      {"{\"activation_trace\":\xff}",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index "
       "20"},
      {"{\"activation_trace\":\"\xe2\x82",
       "Conversion error from type Text at index: 1, incomplete utf-8 byte sequence from index 21"},
  };
  for (const Case& c : cases) {
    for (const bool through_store : {false, true}) {
      SCOPED_TRACE(through_store ? "logged through the store" : "written into the table");
      MemoryCapsule capsule;
      capsule.seed_item({.key = "a"});
      // A readable run comes first, so the table of compact traces is not empty and the failure
      // has to come from the second run alone.
      ASSERT_TRUE(create_run(
          capsule.db(),
          {.mode = "chat", .status = "succeeded", .request_json = run_with_trace(R"({"id":1})")}));
      if (through_store) {
        // Logging such a request must succeed; the error appears only when the statistics read it.
        ASSERT_TRUE(create_run(capsule.db(),
                               {.mode = "chat", .status = "succeeded", .request_json = c.stored}));
      } else {
        capsule.run(
            "INSERT INTO runs (mode, status, request_json) VALUES ('chat', 'succeeded', ?1)",
            {std::string(c.stored)});
      }
      // Just the readable run has a compact trace, whichever way the other one was written.
      EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM run_activation_traces"), 1);
      auto stats = get_memory_explainability_stats(capsule.db());
      // A single unreadable request fails the whole call, even though the run before it could be
      // counted.
      ASSERT_FALSE(stats) << c.stored;
      EXPECT_EQ(stats.error(), c.error);
    }
  }
}

// The statistics of the runs, without assessments, from every run's whole request parsed as a
// document: what the compact traces must answer.
std::vector<MemoryActivationStats> parsed_stats(const MemoryCapsule& capsule) {
  // Starts with a zeroed row for every item in order of id, the order in which the statistics are
  // expected too. The map leads from an item's id to its row, so the runs can be counted in one
  // pass.
  std::vector<MemoryActivationStats> stats;
  std::map<std::int64_t, std::size_t> places;
  // The helper returns texts, hence the cast in the query and the conversion back to a number
  // here.
  for (const std::string& id :
       capsule.texts("SELECT CAST(id AS TEXT) FROM saved_memory_items ORDER BY id")) {
    places[std::stoll(id)] = stats.size();
    stats.push_back({.memory_id = std::stoll(id)});
  }
  auto db = capsule.connect();
  // LIKE ignores the case of ASCII letters in SQLite, and its underscore matches any one
  // character, so names such as "ACTIVATION_TRACE" and "activation-trace" pass as well. Rows with
  // a NULL request do not pass, which is why the column can be read below without a null check.
  // The order by id decides which run counts as the last.
  auto st = db.prepare(
      "SELECT created_at, request_json FROM runs "
      "WHERE request_json LIKE '%\"activation_trace\"%' ORDER BY id");
  EXPECT_TRUE(st) << st.error();
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << row.error();
    // Leaves the loop at the end of the rows and also after a failed step, which the line above
    // has already recorded.
    if (!row || !*row) break;
    const auto trace =
        testing::parsed_trace(reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 1)));
    if (!trace) continue;
    for (const ActivationTraceEntry& entry : *trace) {
      // Entries that are no objects, have no integer id or name an unknown item all end up at
      // places.end() and are skipped together.
      const auto place = entry.is_object && entry.id ? places.find(*entry.id) : places.end();
      if (place == places.end()) continue;
      MemoryActivationStats& s = stats[place->second];
      ++s.considered_count;
      // Overwritten at each mention, so the time of the run with the highest id remains, even if
      // an earlier run bears a later time.
      s.last_considered_at = reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 0));
      if (entry.decision == TraceDecision::selected) {
        ++s.selected_count;
        // A selected entry without a usable size still counts as selected and adds nothing to the
        // characters.
        s.selected_chars += entry.estimated_chars.value_or(0);
      } else if (entry.decision == TraceDecision::suppressed) {
        ++s.suppressed_count;
      } else {
        // Whatever is neither selected nor suppressed lands here, a missing decision included.
        ++s.excluded_count;
      }
    }
  }
  return stats;
}

// A trace of random entries: ids of items that exist, that come later and that never do, in
// forms that are and are not integers, with every kind of decision and size.
std::string random_request(std::mt19937& random) {
  // Items 1 to 8 exist when the runs are logged. Item 6 is deleted and item 9 is added later in
  // the test, so entries for them change from counted to uncounted and the other way round. Ids 10
  // and -3 never exist.
  const char* ids[] = {"1", "2", "3", "4", "5", "6", "9", "10", "-3", "2.0", "\"2\"", "null"};
  const char* decisions[] = {R"("selected")",
                             R"("selected_truncated")",
                             R"("suppressed")",
                             R"("Suppressed")",
                             R"("excluded_by_scope")",
                             "7",
                             "null"};
  const char* sizes[] = {"0", "12", "480", "-5", "1.5", "\"9\"", "null"};
  const char* others[] = {"5", "null", "[]", "\"x\"", "[{\"id\":1}]"};
  std::string trace;
  // From 0 to 11 entries, so empty lists occur too.
  const int count = static_cast<int>(random() % 12);
  for (int i = 0; i < count; ++i) {
    if (i > 0) trace += ',';
    // About one entry in ten is no object; one of these forms is a list that holds an object with
    // an id, which must not count as an entry.
    if (random() % 10 == 0) {
      trace += others[random() % std::size(others)];
      continue;
    }
    std::vector<std::string> members;
    // Each member is left out now and then, so there are entries without an id, a decision or a
    // size, and even empty objects.
    if (random() % 8 != 0)
      members.push_back(std::string("\"id\":") + ids[random() % std::size(ids)]);
    if (random() % 6 != 0) {
      members.push_back(std::string("\"decision\":") + decisions[random() % std::size(decisions)]);
    }
    if (random() % 3 != 0) {
      members.push_back(std::string("\"estimated_chars\":") + sizes[random() % std::size(sizes)]);
    }
    if (random() % 4 == 0) members.push_back(R"("reason":"project \"scope\" differs")");
    // Puts the members in any order, so the id may come after the values that belong to it.
    std::shuffle(members.begin(), members.end(), random);
    trace += '{';
    for (std::size_t m = 0; m < members.size(); ++m) trace += (m > 0 ? "," : "") + members[m];
    trace += '}';
  }
  return run_with_trace(trace);
}

// Runs logged through the run store and the logged turn, each with its compact trace, beside
// runs logged the old way (straight into the table), then edited, replaced, moved and deleted
// on connections of their own: the statistics answer what a parse of every request answers,
// with the compact traces and once more without any.
TEST(MemoryExplainability, CompactTracesAnswerAsTheParsedRequests) {
  MemoryCapsule capsule;
  for (int i = 0; i < 8; ++i) capsule.seed_item({.key = "k" + std::to_string(i)});
  // The returned row id is used as the project's id by the thread, whose own id the logged turns
  // need below.
  const auto project = capsule.run("INSERT INTO projects (name, created_at) VALUES ('p', 'x')");
  const auto thread = capsule.run(
      "INSERT INTO threads (project_id, title, created_at) VALUES (?1, 't', 'x')", {project});

  const std::optional<std::string> edges[] = {
      std::nullopt,
      "not json, but \"activation_trace\"",
      R"({"note":"activation_trace","saved_memory":null})",
      R"({"activation_trace": broken)",
      R"({"saved_memory":{"activation_trace":{"id":1}}})",
      R"({"saved_memory":{"activation_trace":[]}})",
      run_with_trace(R"({"id":3,"decision":"selected"})") + " and more",
      R"({"saved_memory":{"activation_trace":[{"id":3}]},"saved_memory":null})",
      R"({"saved_memory":null,"saved_memory":{"activation_trace":[{"id":3}]}})",
      // Read only where the text "activation_trace" in quotes stands somewhere, as LIKE finds it.
      R"({"saved_memory":{"activation\u005ftrace":[{"id":1,"decision":"selected"}]}})",
      R"({"ACTIVATION_TRACE":0,"saved_memory":{"activation\u005ftrace":[{"id":2}]}})",
      R"({"activation-trace":0,"saved_memory":{"activation\u005ftrace":[{"id":4}]}})",
      "\xEF\xBB\xBF" + run_with_trace(R"({"id":4,"decision":"suppressed"})"),
      run_with_trace(R"({"id":1,"decision":"selected","estimated_chars":4294967296})"),
      run_with_trace(R"({"id":9223372036854775808},{"id":-9223372036854775808})"),
  };
  // The edge cases come first and random traces fill the list up to 150, which the three ways of
  // logging share equally at 50 each.
  std::vector<std::optional<std::string>> requests(std::begin(edges), std::end(edges));
  std::mt19937 random(20261217);
  while (requests.size() < 150) requests.push_back(random_request(random));

  std::vector<std::int64_t> compact;  // the runs logged with their compact trace
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The position in the list picks the way of logging: the run store, the logged turn, or a
    // plain insert that leaves no compact trace. Only the first two note their run id, so compact
    // ends up with 100 ids in the order of logging.
    switch (i % 3) {
      case 0: {
        auto run = create_run(capsule.db(),
                              {.mode = "chat", .status = "succeeded", .request_json = requests[i]});
        ASSERT_TRUE(run) << run.error();
        compact.push_back(*run);
        break;
      }
      case 1: {
        auto turn = log_message_and_run(capsule.db(), {.thread_id = thread,
                                                       .role = "user",
                                                       .content = "hello",
                                                       .mode = "chat",
                                                       .request_json = requests[i]});
        ASSERT_TRUE(turn) << turn.error();
        compact.push_back(turn->run_id);
        break;
      }
      default:
        capsule.seed_run(requests[i]);
    }
  }
  // Times in log order, for the time each item was last considered; an edit of the time keeps
  // the compact trace.
  capsule.exec(
      "UPDATE runs SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', '2026-03-01', id || ' "
      "minutes')");
  // Every run logged through the two functions has its compact row, even those with no request or
  // an unreadable one. As the times were changed before this count, it also shows that such an
  // update drops no row.
  ASSERT_EQ(capsule.integer("SELECT COUNT(*) FROM run_activation_traces"),
            static_cast<std::int64_t>(compact.size()));
  // Compares the statistics with a fresh parse of what the tables hold at that moment, so it can
  // be called again after each change. A failed assertion inside leaves only the lambda, and the
  // label tells which stage differed.
  const auto expect_parsed = [&](const char* what) {
    SCOPED_TRACE(what);
    auto stats = get_memory_explainability_stats(capsule.db());
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(*stats, parsed_stats(capsule));
  };
  expect_parsed("as logged");

  // These two name one item each with a known decision, so a compact trace left over from the old
  // request would generally give other counts than the parse.
  const std::string edited =
      run_with_trace(R"({"id":2,"decision":"selected","estimated_chars":7})");
  const std::string replaced = run_with_trace(R"({"id":5,"decision":"suppressed"})");
  // Changes the request of a run logged by each of the two functions; their compact traces no
  // longer fit and must go.
  capsule.run("UPDATE runs SET request_json = ?1 WHERE id IN (?2, ?3)",
              {edited, compact[3], compact[4]});
  capsule.run("DELETE FROM runs WHERE id = ?1", {compact[5]});
  // REPLACE removes the old row with this id and inserts a new one, so the old compact trace must
  // not be taken for the new request. The new time is later than that of all other runs while the
  // id keeps its place, so counting by time and counting by id can give different last times.
  capsule.run(
      "INSERT OR REPLACE INTO runs (id, mode, status, request_json, created_at) "
      "VALUES (?1, 'chat', 'succeeded', ?2, '2026-04-01T00:00:00.000Z')",
      {compact[6], replaced});
  // Moved after every other run, so its trace is the last one counted.
  capsule.run("UPDATE runs SET id = 100000 WHERE id = ?1", {compact[7]});
  // A compact trace that does not decode is not trusted: its run's request is read instead.
  capsule.run("UPDATE run_activation_traces SET entries = x'02' WHERE run_id = ?1", {compact[8]});
  // A second form of undecodable content, on another run. Both rows stay in the table, so they do
  // not lower the count checked below.
  capsule.run("UPDATE run_activation_traces SET entries = x'010301' WHERE run_id = ?1",
              {compact[9]});
  // Items come and go after the runs that mention them.
  capsule.exec("DELETE FROM saved_memory_items WHERE id = 6");
  // Entries with id 9 were logged before this item existed and must count from now on, so a
  // compact trace has to keep ids that were unknown at the time of logging.
  capsule.seed_item({.key = "later"});  // 9
  // Five rows are gone: two edited requests, one deleted run, one replaced and one moved. That
  // leaves 95 of the 100.
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM run_activation_traces"),
            static_cast<std::int64_t>(compact.size()) - 5);
  expect_parsed("after edits");

  // With no compact trace left, every answer has to come from the requests themselves and must
  // still be the same.
  capsule.exec("DELETE FROM run_activation_traces");
  expect_parsed("every request read whole");
}

TEST(MemoryExplainability, AssessmentCountsPerJudgment) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  const auto original = capsule.seed_run(std::nullopt);
  // Builds the request of an ablation run: it names the run it was derived from and the one memory
  // that was left out. An assessment is accepted only if it agrees with both.
  const auto provenance = [&](std::int64_t removed) {
    return R"({"provenance":{"parent_run_id":)" + std::to_string(original) +
           R"(,"removed_memory":{"id":)" + std::to_string(removed) + "}}}";
  };
  // Each round seeds an ablation run of its own, because a second assessment of the same memory
  // for the same pair of runs is refused.
  for (const char* judgment : {"helpful", "helpful", "harmful"}) {
    const auto ablation = capsule.seed_run(provenance(1));
    auto stored = create_memory_influence_assessment(capsule.db(), {.memory_id = 1,
                                                                    .original_run_id = original,
                                                                    .ablation_run_id = ablation,
                                                                    .judgment = judgment});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->judgment, judgment);
    EXPECT_EQ(stored->memory_id, 1);
  }
  auto stats = get_memory_explainability_stats(capsule.db());
  ASSERT_TRUE(stats);
  // Two helpful and one harmful from the loop above. The judgment that was never given stays at
  // zero.
  EXPECT_EQ((*stats)[0].helpful_count, 2);
  EXPECT_EQ((*stats)[0].harmful_count, 1);
  EXPECT_EQ((*stats)[0].unclear_count, 0);
}

TEST(MemoryInfluenceAssessment, Refusals) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  const auto original = capsule.seed_run(std::nullopt);
  const auto other = capsule.seed_run(std::nullopt);
  const auto one_removed =
      capsule.seed_run(R"({"provenance":{"parent_run_id":)" + std::to_string(original) +
                       R"(,"removed_memory":{"id":1}}})");
  // A null removed memory stands for a run made without any memories. It matches only an
  // assessment that names no memory.
  const auto all_removed =
      capsule.seed_run(R"({"provenance":{"parent_run_id":)" + std::to_string(original) +
                       R"(,"removed_memory":null}})");
  const auto unreadable = capsule.seed_run("{not json");
  const auto no_provenance = capsule.seed_run(R"({"saved_memory":null})");
  // The parent is written as 1.0. The case that uses it asks for run 1, so the numbers are equal
  // and the refusal comes from the form alone: the parent must be an integer.
  const auto fraction_parent = capsule.seed_run(R"({"provenance":{"parent_run_id":1.0}})");

  struct Case {
    CreateMemoryInfluenceAssessmentRequest req;
    std::string error;
  };
  // The judgment is matched with its case, so "Helpful" is refused although its runs fit together.
  // An ablation run that is missing and one without a readable provenance give different errors.
  // The last two cases have the right parent but the wrong memory: one names a memory where all
  // were removed, the other names 2 where 1 was removed.
  const Case cases[] = {
      {{.memory_id = 1,
        .original_run_id = original,
        .ablation_run_id = one_removed,
        .judgment = "Helpful"},
       "Unsupported memory influence judgment: Helpful"},
      {{.original_run_id = original, .ablation_run_id = 999, .judgment = "helpful"},
       "Query returned no rows"},
      {{.original_run_id = original, .ablation_run_id = original, .judgment = "helpful"},
       "Ablation run has no provenance record"},
      {{.original_run_id = original, .ablation_run_id = unreadable, .judgment = "helpful"},
       "Ablation run has no provenance record"},
      {{.original_run_id = original, .ablation_run_id = no_provenance, .judgment = "helpful"},
       "Ablation run has no provenance record"},
      {{.original_run_id = 1, .ablation_run_id = fraction_parent, .judgment = "helpful"},
       "Ablation run does not belong to the original run"},
      {{.memory_id = 1,
        .original_run_id = other,
        .ablation_run_id = one_removed,
        .judgment = "helpful"},
       "Ablation run does not belong to the original run"},
      {{.memory_id = 1,
        .original_run_id = original,
        .ablation_run_id = all_removed,
        .judgment = "unclear"},
       "Ablation provenance does not match the assessed memory"},
      {{.memory_id = 2,
        .original_run_id = original,
        .ablation_run_id = one_removed,
        .judgment = "unclear"},
       "Ablation provenance does not match the assessed memory"},
  };
  for (const auto& c : cases) {
    auto r = create_memory_influence_assessment(capsule.db(), c.req);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // No refusal may leave a row behind. Checked before the first accepted assessment, while the
  // table must still be empty.
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_influence_assessments"), 0);

  // The same pair that was refused above with "Helpful" is accepted with a known judgment. The
  // request is sent twice unchanged, so only the stored first assessment can cause the second
  // refusal.
  const CreateMemoryInfluenceAssessmentRequest once{
      .memory_id = 1,
      .original_run_id = original,
      .ablation_run_id = one_removed,
      .judgment = "irrelevant",
      .notes = "Selective memory ablation assessment."};
  ASSERT_TRUE(create_memory_influence_assessment(capsule.db(), once));
  auto twice = create_memory_influence_assessment(capsule.db(), once);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "This memory comparison already has an assessment");

  // All-memory assessments of one pair may repeat.
  const CreateMemoryInfluenceAssessmentRequest all{
      .original_run_id = original, .ablation_run_id = all_removed, .judgment = "helpful"};
  ASSERT_TRUE(create_memory_influence_assessment(capsule.db(), all));
  auto again = create_memory_influence_assessment(capsule.db(), all);
  // The rule of one assessment holds only where a memory is named; with no memory id the same
  // request is stored again.
  ASSERT_TRUE(again);
  // The memory and the notes left out of the request come back as absent, not as zero or an empty
  // text.
  EXPECT_EQ(again->memory_id, std::nullopt);
  EXPECT_EQ(again->notes, std::nullopt);
}

}  // namespace
}  // namespace qm
