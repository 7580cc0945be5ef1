// Explainability statistics over runs with stored activation traces, and influence assessments
// with each refusal.

#include <gtest/gtest.h>

#include "memory/memory_explainability.h"
#include "memory_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;

std::string run_with_trace(const std::string& entries) {
  return R"({"prompt":"x","saved_memory":{"item_ids":[],"activation_trace":[)" + entries + "]}}";
}

TEST(MemoryExplainability, CountsTraceEntriesPerItem) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});  // 1
  capsule.seed_item({.key = "b"});  // 2
  capsule.seed_item({.key = "c"});  // 3: never mentioned
  capsule.seed_run(run_with_trace(R"({"id":1,"decision":"selected","estimated_chars":10},)"
                                  R"({"id":2,"decision":"suppressed","estimated_chars":4},)"
                                  R"({"id":99,"decision":"selected","estimated_chars":4})"),
                   "2026-03-01T10:00:00.000Z");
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
  capsule.seed_run(run_with_trace(R"({"id":3,"decision":"selected"})") + " and more");
  capsule.seed_run(R"({"saved_memory":{"activation_trace":[{"id":3}]},"saved_memory":null})");

  auto stats = get_memory_explainability_stats(capsule.db());
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_EQ(stats->size(), 3u);
  const MemoryActivationStats& a = (*stats)[0];
  EXPECT_EQ(a.memory_id, 1);
  EXPECT_EQ(a.considered_count, 3);
  EXPECT_EQ(a.selected_count, 2);
  EXPECT_EQ(a.selected_chars, 310);
  EXPECT_EQ(a.excluded_count, 1);
  EXPECT_EQ(a.last_considered_at, "2026-03-02T10:00:00.000Z");
  const MemoryActivationStats& b = (*stats)[1];
  EXPECT_EQ(b.considered_count, 2);
  EXPECT_EQ(b.suppressed_count, 1);
  EXPECT_EQ(b.excluded_count, 1);
  EXPECT_EQ(b.selected_count, 0);
  EXPECT_EQ((*stats)[2], (MemoryActivationStats{.memory_id = 3}));
}

TEST(MemoryExplainability, ItemIdsFarApartAreEachFound) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  capsule.seed_item({.key = "b"});
  capsule.seed_item({.key = "c"});
  capsule.exec(
      "UPDATE saved_memory_items SET id = CASE id WHEN 1 THEN -7 WHEN 2 THEN "
      "9223372036854775807 ELSE 3 END");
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
  for (const auto& s : *stats) EXPECT_EQ(s.considered_count, 1) << s.memory_id;
}

// A stored request that is not valid UTF-8 fails the statistics, as any text column read does.
TEST(MemoryExplainability, StoredRequestsThatAreNoUtf8FailWithTheirText) {
  struct Case {
    const char* stored;
    std::string error;
  };
  const Case cases[] = {
      {"x'7b2261637469766174696f6e5f7472616365223aff7d'",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index "
       "20"},
      {"x'7b2261637469766174696f6e5f7472616365223a22e282'",
       "Conversion error from type Text at index: 1, incomplete utf-8 byte sequence from index 21"},
  };
  for (const Case& c : cases) {
    MemoryCapsule capsule;
    capsule.seed_item({.key = "a"});
    capsule.seed_run(run_with_trace(R"({"id":1})"));
    capsule.exec(std::string("INSERT INTO runs (mode, status, request_json) VALUES ('chat', "
                             "'succeeded', CAST(") +
                 c.stored + " AS TEXT))");
    auto stats = get_memory_explainability_stats(capsule.db());
    ASSERT_FALSE(stats) << c.stored;
    EXPECT_EQ(stats.error(), c.error);
  }
}

TEST(MemoryExplainability, AssessmentCountsPerJudgment) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  const auto original = capsule.seed_run(std::nullopt);
  const auto provenance = [&](std::int64_t removed) {
    return R"({"provenance":{"parent_run_id":)" + std::to_string(original) +
           R"(,"removed_memory":{"id":)" + std::to_string(removed) + "}}}";
  };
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
  const auto all_removed =
      capsule.seed_run(R"({"provenance":{"parent_run_id":)" + std::to_string(original) +
                       R"(,"removed_memory":null}})");
  const auto unreadable = capsule.seed_run("{not json");
  const auto no_provenance = capsule.seed_run(R"({"saved_memory":null})");
  const auto fraction_parent = capsule.seed_run(R"({"provenance":{"parent_run_id":1.0}})");

  struct Case {
    CreateMemoryInfluenceAssessmentRequest req;
    std::string error;
  };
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
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_influence_assessments"), 0);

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
  ASSERT_TRUE(again);
  EXPECT_EQ(again->memory_id, std::nullopt);
  EXPECT_EQ(again->notes, std::nullopt);
}

}  // namespace
}  // namespace qm
