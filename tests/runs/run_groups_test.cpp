// Run groups and model comparisons through their page commands, on a real capsule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_capsule.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::RunCapsule;

// Runs the group commands against a real capsule and checks their JSON answers, with small helpers
// that create runs, groups and items and return what the command answered. A run and a group must
// exist before an item can join them, so each test builds its rows in that order and then reads
// them back by group, by run or as a list. Where order by time matters, the tests overwrite
// created_at with SQL, since rows made in quick succession may share a millisecond. Runs and items
// carry separate statuses, and several tests depend on the two being set independently.
class RunGroups : public ::testing::Test {
 protected:
  // The status goes in as given, so a test can create a run that is already finished, or one with
  // an odd spelling. The project and thread keys are left out of the request when not passed, not
  // sent as null.
  json run(const char* status, std::optional<std::int64_t> project = std::nullopt,
           std::optional<std::int64_t> thread = std::nullopt) {
    json req = {{"mode", "local"}, {"status", status}};
    if (project) req["project_id"] = *project;
    if (thread) req["thread_id"] = *thread;
    return capsule.ok("create_run", {{"req", req}});
  }
  json group(const char* type = "model_comparison") {
    return capsule.ok("create_run_group",
                      {{"req", {{"group_type", type}, {"prompt_snapshot", "the prompt"}}}});
  }
  // The status here is the item's own and says nothing about the run's: appending a succeeded run
  // without the last argument still records queued on the item.
  json append(const json& group_id, const json& run_id, const char* status = "queued") {
    return capsule.ok("append_run_group_item", {{"req",
                                                 {{"run_group_id", group_id},
                                                  {"run_id", run_id},
                                                  {"provider", "local-ollama"},
                                                  {"model", "llama"},
                                                  {"status", status}}}});
  }
  json comparisons(json req = json::object()) {
    return capsule.ok("list_comparison_groups", {{"req", std::move(req)}});
  }
  // at() throws on a row without an id, which ends the test instead of comparing a wrong list.
  static std::vector<std::int64_t> ids_of(const json& list) {
    std::vector<std::int64_t> ids;
    for (const auto& row : list) ids.push_back(row.at("id").get<std::int64_t>());
    return ids;
  }

  // GoogleTest builds a new fixture object for each test, so every test has its own capsule member
  // and rows do not carry over.
  RunCapsule capsule;
};

TEST_F(RunGroups, GroupWithItemsInJoiningOrder) {
  const json id = group();
  json answer = capsule.ok("get_run_group", {{"runGroupId", id}});
  EXPECT_EQ(answer.at("group").at("group_type"), "model_comparison");
  EXPECT_EQ(answer.at("group").at("prompt_snapshot"), "the prompt");
  EXPECT_TRUE(answer.at("group").at("context_snapshot").is_null());
  // A group without items answers with an empty array, not null.
  EXPECT_EQ(answer.at("items"), json::array());

  const json a = run("queued");
  const json b = run("queued");
  const json c = run("queued");
  const json item_a = append(id, a);
  const json item_b = append(id, b);
  const json item_c = append(id, c);
  // Items of one millisecond follow their ids; an earlier time comes first whatever its id.
  ASSERT_EQ(capsule.exec("UPDATE run_group_items SET created_at = '2026-01-01T00:00:00.000Z'"), "");
  // This has to follow the update of all rows, which would otherwise overwrite the older time.
  ASSERT_EQ(capsule.exec("UPDATE run_group_items SET created_at = '2025-01-01T00:00:00.000Z' "
                         "WHERE id = " +
                         item_c.dump()),
            "");
  answer = capsule.ok("get_run_group", {{"runGroupId", id}});
  // item_c has the highest id but the 2025 time, so it leads; item_a and item_b share the 2026
  // time and fall back to id order.
  EXPECT_EQ(ids_of(answer.at("items")),
            (std::vector<std::int64_t>{item_c.get<std::int64_t>(), item_a.get<std::int64_t>(),
                                       item_b.get<std::int64_t>()}));
  EXPECT_EQ(answer.at("items")[1].at("run_id"), a);
  EXPECT_EQ(answer.at("items")[1].at("run_group_id"), id);
  EXPECT_EQ(answer.at("items")[1].at("provider"), "local-ollama");

  // An unknown group is a successful call that answers null, not an error.
  EXPECT_EQ(capsule.ok("get_run_group", {{"runGroupId", 404}}), json(nullptr));
}

TEST_F(RunGroups, AppendRefusesDuplicatesAndMissingRows) {
  const json g = group();
  const json other = group();
  const json r = run("queued");
  // This pair is what makes the first case below a duplicate.
  append(g, r);
  const struct {
    json group_id, run_id;
    const char* expected;
  } cases[] = {
      {g, r, "UNIQUE constraint failed: run_group_items.run_group_id, run_group_items.run_id"},
      {404, r, "FOREIGN KEY constraint failed"},
      {g, 404, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // These requests give only the two ids, so provider, model and status are optional, and the
    // constraint message of the database reaches the caller unchanged.
    EXPECT_EQ(capsule.rejected("append_run_group_item",
                               {{"req", {{"run_group_id", c.group_id}, {"run_id", c.run_id}}}}),
              c.expected);
  }
  // The one row is the append made before the table; the refused calls left nothing behind.
  EXPECT_EQ(capsule.count("run_group_items"), 1);
  // The same run joins a second group.
  append(other, r);
  EXPECT_EQ(capsule.count("run_group_items"), 2);
}

TEST_F(RunGroups, GroupOfARunIsTheOneItJoinedFirst) {
  std::vector<json> groups;
  // Even indexes become comparisons and odd ones ablations, so groups[3], the expected answer, is
  // an ablation: the lookup by run is not limited to comparisons.
  for (int i = 0; i < 4; ++i)
    groups.push_back(group(i % 2 == 0 ? "model_comparison" : "memory_ablation"));
  const json r = run("queued");
  const json alone = run("queued");
  append(groups[3], r);  // the highest group id, joined first
  append(groups[1], r);
  // An item of a different run, which must not influence the answer for r.
  append(groups[0], run("queued"));
  append(groups[0], r);

  // r joined groups 3, 1 and 0 in that order. Choosing the lowest group id or the latest joining
  // would both give groups[0].
  EXPECT_EQ(capsule.ok("get_run_group_for_run", {{"runId", r}}).at("group").at("id"), groups[3]);
  const json answer = capsule.ok("get_run_group_for_run", {{"runId", r}});
  // The answer has the same shape as a lookup by group id, items included.
  EXPECT_EQ(answer, capsule.ok("get_run_group", {{"runGroupId", groups[3]}}));
  // A run in no group and a run that does not exist give the same null, so a caller cannot tell
  // them apart here.
  EXPECT_EQ(capsule.ok("get_run_group_for_run", {{"runId", alone}}), json(nullptr));
  EXPECT_EQ(capsule.ok("get_run_group_for_run", {{"runId", 404}}), json(nullptr));
}

TEST_F(RunGroups, ComparisonCountsFollowTheRunsCurrentStatus) {
  const json empty = group();
  const json mixed = group();
  append(mixed, run("succeeded"), "succeeded");
  append(mixed, run("running"), "running");
  const json queued = run("queued");
  append(mixed, queued);
  append(mixed, run("Succeeded"), "succeeded");  // the status is compared exactly

  json list = comparisons();
  ASSERT_EQ(list.size(), 2U);
  // Of the four runs, the running one and the one spelled Succeeded count only in item_count, so
  // the status counts add up to 2, not 4. The time is copied from the answer because the clock
  // sets it.
  EXPECT_EQ(list[0], (json{{"id", mixed},
                           {"created_at", list[0].at("created_at")},
                           {"item_count", 4},
                           {"succeeded_count", 1},
                           {"failed_count", 0},
                           {"queued_count", 1},
                           {"sample_run_id", 1},
                           {"project_id", nullptr},
                           {"thread_id", nullptr}}));
  // A group without items is still listed, with zero counts and null ids.
  EXPECT_EQ(list[1], (json{{"id", empty},
                           {"created_at", list[1].at("created_at")},
                           {"item_count", 0},
                           {"succeeded_count", 0},
                           {"failed_count", 0},
                           {"queued_count", 0},
                           {"sample_run_id", nullptr},
                           {"project_id", nullptr},
                           {"thread_id", nullptr}}));

  // Finishing changes the run alone, and the counts follow it: succeeded goes from 1 to 2 and
  // queued from 1 to 0.
  capsule.ok("finish_run", {{"runId", queued}, {"req", {{"status", "succeeded"}}}});
  list = comparisons();
  EXPECT_EQ(list[0].at("succeeded_count"), 2);
  EXPECT_EQ(list[0].at("queued_count"), 0);
  // The item keeps the status it joined with.
  const json items = capsule.ok("get_run_group", {{"runGroupId", mixed}}).at("items");
  // Index 2 because this run was the third to join the group.
  EXPECT_EQ(items[2].at("run_id"), queued);
  EXPECT_EQ(items[2].at("status"), "queued");
}

TEST_F(RunGroups, ComparisonFiltersAndPaging) {
  const auto p1 = capsule.project("one");
  const auto p2 = capsule.project("two");
  const auto t1 = capsule.thread(p1, "t1");
  const auto t2 = capsule.thread(p2, "t2");
  const json g1 = group();  // a run of p1/t1
  append(g1, run("failed", p1, t1), "failed");
  const json g2 = group();  // runs of p2/t2 and of p1 without a thread
  append(g2, run("queued", p2, t2));
  append(g2, run("queued", p1));
  const json g3 = group();  // p2 only
  append(g3, run("queued", p2, t2));
  const json ablation = group("memory_ablation");
  append(ablation, run("succeeded", p1, t1));
  const json g4 = group();  // no items

  const auto listed = [&](json req) { return ids_of(comparisons(std::move(req))); };
  using Ids = std::vector<std::int64_t>;
  const auto id = [](const json& v) { return v.get<std::int64_t>(); };
  // Newest first, with the empty g4 included and the ablation left out.
  EXPECT_EQ(listed(json::object()), (Ids{id(g4), id(g3), id(g2), id(g1)}));
  // One matching run is enough: g2 is listed for its second run. g3 has only runs of p2 and g4 has
  // none, so both drop out.
  EXPECT_EQ(listed({{"project_id", p1}}), (Ids{id(g2), id(g1)}));
  // Two independent tests: g2's project-1 run has no thread, its thread-2 run is of project 2.
  EXPECT_EQ(listed({{"project_id", p1}, {"thread_id", t2}}), (Ids{id(g2)}));
  EXPECT_EQ(listed({{"thread_id", t1}}), (Ids{id(g1)}));
  // Skips g4 and g3 and returns the remaining two.
  EXPECT_EQ(listed({{"limit", 2}, {"offset", 2}}), (Ids{id(g2), id(g1)}));
  // A negative limit sets no bound and a negative offset skips nothing.
  EXPECT_EQ(listed({{"limit", -1}, {"offset", -5}}), (Ids{id(g4), id(g3), id(g2), id(g1)}));

  // The reported project is the smallest among the runs, not the filter's.
  const json g2_row =
      comparisons({{"project_id", p2}, {"thread_id", t2}, {"limit", 1}, {"offset", 1}})[0];
  EXPECT_EQ(g2_row.at("id"), g2);
  EXPECT_EQ(g2_row.at("project_id"), p1);
  EXPECT_EQ(g2_row.at("thread_id"), t2);
  // Both items are counted although only one run matches the filter: filters choose groups, not
  // the items within them.
  EXPECT_EQ(g2_row.at("item_count"), 2);
}

TEST_F(RunGroups, ListingGroupsByType) {
  const json a = group("model_comparison");
  const json b = group("memory_ablation");
  const json c = group("memory_ablation");
  const json d = group("something else");
  // Equal times come newest id first; an older time goes last whatever its id.
  ASSERT_EQ(capsule.exec("UPDATE run_groups SET created_at = '2026-01-01T00:00:00.000Z'"), "");
  ASSERT_EQ(
      capsule.exec("UPDATE run_groups SET created_at = '2025-01-01T00:00:00.000Z' WHERE id = " +
                   d.dump()),
      "");
  const auto listed = [&](json req) {
    return ids_of(capsule.ok("list_run_groups", {{"req", std::move(req)}}));
  };
  using Ids = std::vector<std::int64_t>;
  const auto id = [](const json& v) { return v.get<std::int64_t>(); };
  EXPECT_EQ(listed(json::object()), (Ids{id(c), id(b), id(a), id(d)}));
  EXPECT_EQ(listed({{"group_type", "memory_ablation"}}), (Ids{id(c), id(b)}));
  // A null type means no filter. From c, b, a, d the page skips one and takes one, which leaves b.
  EXPECT_EQ(listed({{"group_type", nullptr}, {"limit", 1}, {"offset", 1}}), (Ids{id(b)}));
  // A type that no group has gives an empty list, not an error.
  EXPECT_EQ(listed({{"group_type", "none of these"}}), Ids{});
  EXPECT_EQ(ids_of(comparisons()), Ids{id(a)}) << "ablations and other types are not comparisons";

  const json row = capsule.ok("list_run_groups", {{"req", {{"limit", 1}}}})[0];
  // With every time set by the updates above, the whole row can be compared literally, created_at
  // included.
  EXPECT_EQ(row, (json{{"id", c},
                       {"group_type", "memory_ablation"},
                       {"prompt_snapshot", "the prompt"},
                       {"context_snapshot", nullptr},
                       {"created_at", "2026-01-01T00:00:00.000Z"}}));
}

}  // namespace
}  // namespace qm
