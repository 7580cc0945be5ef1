// Memory health on seeded rows (as the import leaves them): conflict groups, a value holding
// U+001F, the 90-day rule, and the shared row helpers.

#include <gtest/gtest.h>

#include "memory/memory_health.h"
#include "memory_fixture.h"
#include "platform/time_text.h"

namespace qm {
namespace {

using testing::MemoryCapsule;
using testing::SeedItem;

// Each call reads over a new connection. A failed read marks the test failed and hands back an
// all-zero record, so the caller goes on without touching a missing value.
MemoryHealthExport health_of(const MemoryCapsule& capsule) {
  auto db = capsule.connect();
  auto health = get_memory_health(db);
  EXPECT_TRUE(health) << (health ? "" : health.error());
  return health ? *health : MemoryHealthExport{};
}

TEST(MemoryHealth, NewCapsuleIsAllZero) {
  MemoryCapsule capsule;
  EXPECT_EQ(health_of(capsule), MemoryHealthExport{});
}

// Items conflict when they are active, share key, scope and scope id, and hold at least two
// different values. Row 4 is deprecated and drops out, 5 and 6 agree, and 7 and 8 belong to
// different projects. That leaves rows 1 to 3 and rows 9 and 10.
TEST(MemoryHealth, ConflictGroups) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "tone", .value = "a"});                                     // 1
  capsule.seed_item({.key = "tone", .value = "b"});                                     // 2
  capsule.seed_item({.key = "tone", .value = "a"});                                     // 3
  capsule.seed_item({.key = "tone", .value = "c", .status = "deprecated"});             // 4
  capsule.seed_item({.key = "same", .value = "x"});                                     // 5
  capsule.seed_item({.key = "same", .value = "x"});                                     // 6
  capsule.seed_item({.key = "p", .value = "1", .scope = "project", .scope_id = 5});     // 7
  capsule.seed_item({.key = "p", .value = "2", .scope = "project", .scope_id = 6});     // 8
  capsule.seed_item({.key = "Tone", .value = "q", .scope = "project", .scope_id = 1});  // 9
  capsule.seed_item({.key = "Tone", .value = "r", .scope = "project", .scope_id = 1});  // 10
  capsule.run(
      "INSERT INTO memory_proposals (proposal_type, target_scope, payload_json, status) "
      "VALUES ('summary', 'global', '{}', 'pending'), ('x', 'global', '{}', 'accepted')");

  const auto health = health_of(capsule);
  EXPECT_EQ(health.active_count, 9);
  EXPECT_EQ(health.deprecated_count, 1);
  EXPECT_EQ(health.pending_proposal_count, 1);
  EXPECT_EQ(health.conflict_count, 2);
  // A group lists each of its rows, so "a" appears twice and every value stays in step with its
  // id. Keys are compared by bytes, which keeps "Tone" apart from "tone" and puts it first, even
  // though "global" would sort before "project".
  EXPECT_EQ(health.conflicts, (std::vector<MemoryConflict>{
                                  {"Tone", "project", 1, {9, 10}, {"q", "r"}},
                                  {"tone", "global", std::nullopt, {1, 2, 3}, {"a", "b", "a"}}}));
}

// A value holding the unit separator used to shift the values against their ids; ids and values
// now come from the same rows.
TEST(MemoryHealth, UnitSeparatorInAValueKeepsIdsAndValuesPaired) {
  MemoryCapsule capsule;
  // The escape ends at the `r`, which is no hex digit. A letter from a to f in that place would
  // become part of the escape.
  capsule.seed_item({.key = "k", .value = "left\x1fright"});
  capsule.seed_item({.key = "k", .value = "plain"});
  const auto health = health_of(capsule);
  ASSERT_EQ(health.conflicts.size(), 1u);
  EXPECT_EQ(health.conflicts[0].item_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(health.conflicts[0].values, (std::vector<std::string>{"left\x1fright", "plain"}));
}

TEST(MemoryHealth, NinetyDayRuleComparesDates) {
  MemoryCapsule capsule;
  // The first 11 characters are the date and its T, such as "2026-05-01T", and the given time of
  // day follows. Dates are counted back from now, so the cases do not age.
  const auto day = [](int days_ago, const char* time) {
    const auto instant = now_utc() - std::chrono::days(days_ago);
    return format_sqlite_millis(instant).substr(0, 11) + time;
  };
  struct Case {
    std::optional<std::string> confirmed;
    std::string updated;
    bool counted;
  };
  // Day 90 is still fresh at any hour and day 91 is old even in its last millisecond, so hours
  // play no part. A confirmation date decides when there is one: confirmed 100 days ago counts
  // despite an update yesterday. Without one, the update date decides. Three cases count.
  const Case cases[] = {
      {day(90, "00:00:00.000Z"), day(1, "12:00:00.000Z"), false},
      {day(90, "23:59:59.999Z"), day(1, "12:00:00.000Z"), false},
      {day(91, "23:59:59.999Z"), day(1, "12:00:00.000Z"), true},
      {std::nullopt, day(1, "12:00:00.000Z"), false},
      {day(100, "12:00:00.000Z"), day(1, "12:00:00.000Z"), true},
      {std::nullopt, day(120, "12:00:00.000Z"), true},
  };
  int expected = 0;
  for (const auto& c : cases) {
    capsule.seed_item({.key = "k" + std::to_string(expected + 100),
                       .last_confirmed_at = c.confirmed,
                       .updated_at = c.updated});
    if (c.counted) ++expected;
  }
  // Age matters for active items alone, so this 300-day-old deprecated one must not raise the
  // count.
  capsule.seed_item(
      {.key = "dep", .status = "deprecated", .updated_at = day(300, "00:00:00.000Z")});
  EXPECT_EQ(health_of(capsule).old_unconfirmed_count, expected);
}

TEST(MemoryHealth, RowsAsJsonAndCounts) {
  MemoryCapsule capsule;
  auto db = capsule.connect();
  auto rows = query_rows_as_json(db,
                                 "SELECT 1 AS b, NULL AS a, 2.5 AS c, zeroblob(16) AS d, "
                                 "CAST(X'66FF6F' AS TEXT) AS e, 1 AS a");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // Keys come out sorted, and of two columns named `a` the later one wins, so 1 replaces the null.
  // A blob shows as its size, and the stray byte FF between `f` and `o` becomes U+FFFD. The
  // literal is split because a raw string does not read escapes.
  EXPECT_EQ((*rows)[0].dump(), R"({"a":1,"b":1,"c":2.5,"d":"<16 bytes>","e":"f)"
                               "\xEF\xBF\xBD"
                               R"(o"})");

  // A parameter left without a value is an error here; it is not read as null.
  auto with_parameter = query_rows_as_json(db, "SELECT ?1");
  ASSERT_FALSE(with_parameter);
  EXPECT_NE(with_parameter.error().find("Wrong number of parameters"), std::string::npos);

  // No row is an error, not a count of 0, so a caller can tell the two apart.
  auto no_row = query_count(db, "SELECT 1 WHERE 0");
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error(), "Query returned no rows");
  auto by_id = query_count_by_id(db, 3, "SELECT ?1 + 1");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, 4);
}

}  // namespace
}  // namespace qm
