// The conflict policy on seeded rows: who is a rival (key, scope, scope id, NULL ids), the order
// of deprecation and of the decisions, and what it leaves alone.

#include <gtest/gtest.h>

#include "memory/conflict_policy.h"
#include "memory_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;
using testing::SeedItem;

// Runs the policy on a connection of its own and unwraps the result. A failure is recorded but
// does not end the test, and the caller then gets an empty list; tests that expect an error must
// call the policy directly.
std::vector<std::int64_t> resolve(const MemoryCapsule& capsule, std::int64_t id,
                                  std::string_view reason = "update_item") {
  auto db = capsule.connect();
  // SQLite keeps this setting for each connection, so it has to be turned on again here.
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys = ON"));
  auto r = resolve_saved_memory_conflicts(db, id, reason);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::vector<std::int64_t>{};
}

TEST(ConflictPolicy, WhoIsARival) {
  struct Case {
    const char* name;
    SeedItem other;
    bool rival;
  };
  // Each case below differs from this triple in at most one part of key, scope and scope id, apart
  // from the one that also changes value and type and must still be a rival.
  const SeedItem touched{.key = "language", .scope = "project", .scope_id = 5};
  const Case cases[] = {
      {"same triple", {.key = "language", .scope = "project", .scope_id = 5}, true},
      {"same triple, other type and value",
       {.key = "language", .value = "x", .type = "rule", .scope = "project", .scope_id = 5},
       true},
      {"other scope id", {.key = "language", .scope = "project", .scope_id = 6}, false},
      {"null scope id", {.key = "language", .scope = "project"}, false},
      {"other scope", {.key = "language", .scope = "thread", .scope_id = 5}, false},
      {"key case", {.key = "Language", .scope = "project", .scope_id = 5}, false},
      {"key trailing blank", {.key = "language ", .scope = "project", .scope_id = 5}, false},
      {"deprecated",
       {.key = "language", .scope = "project", .scope_id = 5, .status = "deprecated"},
       false},
  };
  for (const auto& c : cases) {
    // A new capsule for each case keeps the rows of one case from being rivals in the next.
    MemoryCapsule capsule;
    const auto other = capsule.seed_item(c.other);
    const auto mine = capsule.seed_item(touched);
    const auto deprecated = resolve(capsule, mine);
    EXPECT_EQ(deprecated.size(), c.rival ? 1u : 0u) << c.name;
    // For a row that is no rival the status must be the one it was seeded with, which for the last
    // case is already deprecated.
    EXPECT_EQ(capsule.item_status(other), c.rival ? "deprecated" : c.other.status) << c.name;
    EXPECT_EQ(capsule.item_status(mine), "active") << c.name;
    if (!c.rival) {
      // The status alone cannot show whether an already deprecated row was deprecated once more; a
      // decision written for it would.
      EXPECT_TRUE(capsule.decisions(other).empty()) << c.name;
    }
  }
}

// In SQL, NULL = NULL is not true, so a plain equality on the scope id would miss this pair.
TEST(ConflictPolicy, TwoNullScopeIdsMatch) {
  MemoryCapsule capsule;
  const auto a = capsule.seed_item({.key = "tone"});
  const auto b = capsule.seed_item({.key = "tone"});
  EXPECT_EQ(resolve(capsule, b), std::vector<std::int64_t>{a});
}

TEST(ConflictPolicy, DeprecatesHighestFirstAndWritesDecisionsInOrder) {
  MemoryCapsule capsule;
  // The unrelated keys only use up ids: three before the first tone, four between the two, so the
  // tones land on 4, 9 and 10.
  capsule.seed_item({.key = "other"});
  capsule.seed_item({.key = "other2"});
  capsule.seed_item({.key = "other3"});
  const auto four = capsule.seed_item({.key = "tone"});
  for (int i = 0; i < 4; ++i) capsule.seed_item({.key = "filler" + std::to_string(i)});
  const auto nine = capsule.seed_item({.key = "tone"});
  const auto touched = capsule.seed_item({.key = "tone"});
  // The expected texts below spell these ids out, so the test stops here if the numbering differs.
  ASSERT_EQ(four, 4);
  ASSERT_EQ(nine, 9);
  EXPECT_EQ(resolve(capsule, touched, "create_active_item"), (std::vector<std::int64_t>{9, 4}));
  // Ordered by id, the decisions show the order of writing: one for each loser, highest id first,
  // then the winner's, which lists the losers in that same order.
  EXPECT_EQ(
      capsule.texts("SELECT item_id || ' ' || action || ' ' || data_json FROM "
                    "saved_memory_decisions ORDER BY id"),
      (std::vector<std::string>{
          "9 auto_deprecated_conflict {\"reason\":\"create_active_item\",\"winner_item_id\":10}",
          "4 auto_deprecated_conflict {\"reason\":\"create_active_item\",\"winner_item_id\":10}",
          "10 conflict_resolution_winner {\"deprecated_item_ids\":[9,4],\"reason\":"
          "\"create_active_item\"}"}));
  EXPECT_EQ(*capsule.text("SELECT summary FROM saved_memory_decisions WHERE item_id = 4"),
            "Deprecated due to conflict with a newer active item.");
}

TEST(ConflictPolicy, NoRivalWritesNoDecision) {
  MemoryCapsule capsule;
  const auto id = capsule.seed_item({.key = "alone"});
  EXPECT_TRUE(resolve(capsule, id).empty());
  // Not even a winner's decision is written when nothing was deprecated.
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_decisions"), 0);
}

TEST(ConflictPolicy, DeprecatedOrMissingTouchedItem) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "tone"});
  const auto deprecated = capsule.seed_item({.key = "tone", .status = "deprecated"});
  // A touched item that is itself deprecated wins nothing, so the active item with the same key
  // stays active.
  EXPECT_TRUE(resolve(capsule, deprecated).empty());
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_items WHERE status = 'active'"), 1);

  auto db = capsule.connect();
  // Called without the helper, which would record the expected error as a test failure.
  auto missing = resolve_saved_memory_conflicts(db, 99, "update_item");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ERR_NOT_FOUND: saved memory item does not exist");
}

}  // namespace
}  // namespace qm
