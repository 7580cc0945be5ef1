// The saved-memory injection on seeded items: the worked example byte for byte, limits and their
// clamps, the character budget with its cut lines, suppression, expiry and scope eligibility; the
// command's answer written straight against the record's text; the rows a connection keeps
// between injections, against every way the items change.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "memory/memory_injection.h"
#include "memory_fixture.h"
#include "records/record.h"
#include "storage/db.h"

namespace qm {
namespace {

using testing::MemoryCapsule;
using testing::SeedItem;

// Requests run on the capsule's own connection. A failure is recorded and an empty record
// returned, so callers that index into the trace should check its size first.
SavedMemoryInjection inject(const MemoryCapsule& capsule, BuildSavedMemoryInjectionRequest req) {
  auto r = build_saved_memory_injection(capsule.db(), req);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : SavedMemoryInjection{};
}

// Each trace entry becomes one line such as "2 excluded: Item limit reached (1).", in trace order,
// so a single comparison covers ids, decisions, reasons and order.
std::vector<std::string> decisions(const SavedMemoryInjection& injection) {
  std::vector<std::string> out;
  for (const auto& t : injection.activation_trace) {
    out.push_back(std::to_string(t.id) + " " + t.decision + ": " + t.reason);
  }
  return out;
}

// The pinned global item comes first and takes the key "tone", so the thread's own "tone" is
// suppressed although its scope matches. Item 4 belongs to project 8 while the request names 7,
// and item 5 is deprecated. Those three make up `excluded_count`, so a suppressed item counts as
// excluded.
TEST(MemoryInjection, WorkedExampleByteForByte) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "tone", .value = "Short answers", .pinned = true});
  capsule.seed_item({.key = "format",
                     .value = "Use tables\nwhen possible",
                     .type = "rule",
                     .scope = "thread",
                     .scope_id = 42,
                     .confidence = 0.9});
  capsule.seed_item({.key = "tone", .value = "Be brief", .scope = "thread", .scope_id = 42});
  capsule.seed_item({.key = "budget",
                     .value = "Stay under 2000",
                     .type = "rule",
                     .scope = "project",
                     .scope_id = 8});
  capsule.seed_item({.key = "pace", .value = "Slow", .type = "heuristic", .status = "deprecated"});

  const auto injection =
      inject(capsule, {.project_id = 7, .thread_id = 42, .query = "  plan trip \n"});
  const std::string ordered =
      "ordered by pin, scope priority, confirmation, confidence, and recency.";
  // `total_chars` is the two item lines alone, 29 + 42 = 71, without hint, type headings or line
  // feeds. `token_estimate` comes from the whole payload: 112 bytes, rounded up to fours, give 28.
  // `estimated_chars` is the value's length alone, 13 for "Short answers". The order of the fields
  // is part of the comparison.
  EXPECT_EQ(
      write_json(injection),
      "{\"payload\":\"Query hint: plan trip\\npreference:\\n- [global:tone] Short answers\\nrule:"
      "\\n- [thread:format] Use tables when possible\",\"item_ids\":[1,2],\"selected_count\":2,"
      "\"token_estimate\":28,\"total_chars\":71,\"truncated\":false,\"max_items\":24,"
      "\"max_chars\":32000,\"items\":[{\"id\":1,\"type\":\"preference\",\"scope\":\"global\","
      "\"scope_id\":null,\"key\":\"tone\",\"value_preview\":\"Short answers\",\"confidence\":null,"
      "\"pinned\":true},{\"id\":2,\"type\":\"rule\",\"scope\":\"thread\",\"scope_id\":42,\"key\":"
      "\"format\",\"value_preview\":\"Use tables when possible\",\"confidence\":0.9,\"pinned\":"
      "false}],\"considered_count\":5,\"excluded_count\":3,\"activation_trace\":[{\"id\":1,"
      "\"type\":\"preference\",\"scope\":\"global\",\"scope_id\":null,\"key\":\"tone\","
      "\"value_preview\":\"Short answers\",\"confidence\":null,\"pinned\":true,\"decision\":"
      "\"selected\",\"reason\":\"Eligible global scope; pinned; " +
          ordered +
          "\",\"selection_rank\":1,\"estimated_chars\":13},{\"id\":2,\"type\":\"rule\",\"scope\":"
          "\"thread\",\"scope_id\":42,\"key\":\"format\",\"value_preview\":\"Use tables when "
          "possible\",\"confidence\":0.9,\"pinned\":false,\"decision\":\"selected\",\"reason\":"
          "\"Eligible thread scope; " +
          ordered +
          "\",\"selection_rank\":2,\"estimated_chars\":24},{\"id\":3,\"type\":\"preference\","
          "\"scope\":\"thread\",\"scope_id\":42,\"key\":\"tone\",\"value_preview\":\"Be brief\","
          "\"confidence\":null,\"pinned\":false,\"decision\":\"suppressed\",\"reason\":\"A "
          "higher-priority active memory with the same key was selected.\",\"selection_rank\":"
          "null,\"estimated_chars\":8},{\"id\":4,\"type\":\"rule\",\"scope\":\"project\","
          "\"scope_id\":8,\"key\":\"budget\",\"value_preview\":\"Stay under 2000\",\"confidence\":"
          "null,\"pinned\":false,\"decision\":\"excluded\",\"reason\":\"project scope does not "
          "match the current project/thread.\",\"selection_rank\":null,\"estimated_chars\":15},"
          "{\"id\":5,\"type\":\"heuristic\",\"scope\":\"global\",\"scope_id\":null,\"key\":"
          "\"pace\",\"value_preview\":\"Slow\",\"confidence\":null,\"pinned\":false,\"decision\":"
          "\"excluded\",\"reason\":\"Memory status is deprecated.\",\"selection_rank\":null,"
          "\"estimated_chars\":4}]}");
}

TEST(MemoryInjection, LimitsAreClamped) {
  MemoryCapsule capsule;
  struct Case {
    std::optional<std::int64_t> items, chars;
    std::int64_t max_items, max_chars;
  };
  // Items are held within 1 to 256 and characters within 200 to 1000000. An absent limit takes the
  // default of 24 or 32000, while a given 0 is clamped to the lower end, so 0 does not mean "no
  // limit". The answer reports the limits in force, not the ones asked for.
  const Case cases[] = {{std::nullopt, std::nullopt, 24, 32000},
                        {0, 100, 1, 200},
                        {-5, 5000000, 1, 1000000},
                        {1000, 200, 256, 200},
                        {7, 999, 7, 999}};
  for (const auto& c : cases) {
    const auto injection = inject(capsule, {.max_items = c.items, .max_chars = c.chars});
    EXPECT_EQ(injection.max_items, c.max_items);
    EXPECT_EQ(injection.max_chars, c.max_chars);
  }
}

TEST(MemoryInjection, ItemLimitThenSuppression) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "a", .value = "one", .pinned = true});
  capsule.seed_item({.key = "b", .value = "two"});
  // The old update time ranks this item behind `b`, so it is decided after the limit of one has
  // been reached.
  capsule.seed_item({.key = "a", .value = "three", .updated_at = "2000-01-01T00:00:00.000Z"});
  const auto injection = inject(capsule, {.max_items = 1});
  EXPECT_TRUE(injection.truncated);
  // Item 3 is told as suppressed although the limit is full as well: a key already taken is looked
  // at before the item limit. Swapping the two checks would change the reason shown here.
  EXPECT_EQ(decisions(injection),
            (std::vector<std::string>{
                "1 selected: Eligible global scope; pinned; ordered by pin, scope priority, "
                "confirmation, confidence, and recency.",
                "2 excluded: Item limit reached (1).",
                "3 suppressed: A higher-priority active memory with the same key was selected."}));
  EXPECT_EQ(injection.excluded_count, 2);
}

TEST(MemoryInjection, BudgetCutsWithEllipsisAndExcludesWhenLittleIsLeft) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "long", .value = std::string(250, 'x'), .pinned = true});
  capsule.seed_item({.key = "next", .value = "short"});
  auto injection = inject(capsule, {.max_chars = 200});
  ASSERT_EQ(injection.activation_trace.size(), 2u);
  EXPECT_EQ(injection.activation_trace[0].decision, "selected_truncated");
  EXPECT_EQ(injection.activation_trace[1].reason, "Character limit reached (200).");
  EXPECT_EQ(injection.total_chars, 200);
  EXPECT_TRUE(injection.truncated);
  // The line's start, "- [global:long] ", takes 16 of the 200 characters, which leaves 184: 181 of
  // the value and three dots. The heading "preference:" is not charged, so the payload is longer
  // than `max_chars`.
  const std::string line = "- [global:long] " + std::string(181, 'x') + "...";
  EXPECT_EQ(injection.payload, "preference:\n" + line);

  // 24 characters left: the next line is not cut but excluded; a shorter one still fits whole.
  MemoryCapsule tight;
  // The first line is built to fill 176 characters: 13 for its start and 163 for the value.
  // Exactly 24 remain.
  const std::string first_value(200 - 24 - std::string("- [global:a] ").size(), 'y');
  tight.seed_item({.key = "a", .value = first_value, .pinned = true});
  // The confidence ranks this item before `c`, so the line that does not fit is met first. It
  // needs 13 + 40 = 53 characters.
  tight.seed_item({.key = "b", .value = std::string(40, 'z'), .confidence = 0.9});
  tight.seed_item({.key = "c", .value = "ok"});
  injection = inject(tight, {.max_chars = 200});
  EXPECT_EQ(decisions(injection)[1], "2 excluded: Character limit reached (200).");
  // An item that does not fit does not end the selection. The 15 characters of "- [global:c] ok"
  // go into the 24 that are left, for a total of 191.
  EXPECT_EQ(injection.activation_trace[2].decision, "selected");
  EXPECT_EQ(injection.total_chars, 176 + 15);
}

TEST(MemoryInjection, ValuesAreFlattenedPreviewedAndCountedInCharacters) {
  MemoryCapsule capsule;
  std::string long_value;
  for (int i = 0; i < 300; ++i) long_value += "\u00e9";  // two bytes, one character
  capsule.seed_item({.key = "long", .value = long_value});
  // Each line feed becomes a space while the carriage return stays, and both ends are trimmed,
  // including the wide space U+3000. The result is "first\r second third".
  capsule.seed_item({.key = "lines", .value = "\n\n  first\r\nsecond\nthird \u3000\n"});
  const auto injection = inject(capsule, {});
  // The two entries are picked by id, so the test does not depend on which of them ranks first.
  const auto& longest = injection.activation_trace[1].id == 1 ? injection.activation_trace[1]
                                                              : injection.activation_trace[0];
  const auto& lines = injection.activation_trace[1].id == 2 ? injection.activation_trace[1]
                                                            : injection.activation_trace[0];
  std::string preview;
  // A preview holds 240 characters at most: 237 of the value and three dots. Cutting by bytes
  // would stop after half as many letters here and could split one. The payload still carries the
  // whole value.
  for (int i = 0; i < 237; ++i) preview += "\u00e9";
  EXPECT_EQ(longest.value_preview, preview + "...");
  EXPECT_EQ(longest.estimated_chars, 300);
  EXPECT_NE(injection.payload.find("- [global:long] " + long_value), std::string::npos);
  EXPECT_EQ(lines.value_preview, "first\r second third");
  // Tokens are estimated from bytes, unlike the limits and lengths, which count characters. The
  // 300 letters of the long value therefore weigh 600 in this sum.
  EXPECT_EQ(injection.token_estimate,
            static_cast<std::int64_t>((injection.payload.size() + 3) / 4));
}

TEST(MemoryInjection, ExpiryAndEligibility) {
  MemoryCapsule capsule;
  const auto expired = capsule.seed_item({.key = "old", .expires_at = "2001-01-01T00:00:00.000Z"});
  const auto future = capsule.seed_item({.key = "new", .expires_at = "2999-01-01T00:00:00.000Z"});
  // This item is both deprecated and past its time. The reason expected below names the status, so
  // status is checked before expiry.
  const auto gone = capsule.seed_item(
      {.key = "gone", .status = "deprecated", .expires_at = "2001-01-01T00:00:00.000Z"});
  const auto thread_no_id = capsule.seed_item({.key = "t0", .scope = "thread"});
  const auto project_no_id = capsule.seed_item({.key = "p0", .scope = "project"});
  const auto other_thread = capsule.seed_item({.key = "t9", .scope = "thread", .scope_id = 9});
  const auto other_project = capsule.seed_item({.key = "p9", .scope = "project", .scope_id = 9});
  const auto odd_scope = capsule.seed_item({.key = "odd", .scope = "team"});

  // The text "absent" makes a missing trace entry show up as such in a failed comparison.
  const auto reason_of = [](const SavedMemoryInjection& inj, std::int64_t id) {
    for (const auto& t : inj.activation_trace) {
      if (t.id == id) return t.decision + ": " + t.reason;
    }
    return std::string("absent");
  };
  // Without a project or thread in the request, scoped items that carry no id are eligible, as
  // both sides are empty. The comparisons below look at the first 8 characters, which also match
  // "selected_truncated".
  auto no_context = inject(capsule, {});
  EXPECT_EQ(reason_of(no_context, expired), "excluded: Memory has expired.");
  EXPECT_EQ(reason_of(no_context, future).substr(0, 8), "selected");
  EXPECT_EQ(reason_of(no_context, gone), "excluded: Memory status is deprecated.");
  EXPECT_EQ(reason_of(no_context, thread_no_id).substr(0, 8), "selected");
  EXPECT_EQ(reason_of(no_context, project_no_id).substr(0, 8), "selected");
  // A scope outside the known three matches no request, and the reason repeats its stored name.
  EXPECT_EQ(reason_of(no_context, odd_scope),
            "excluded: team scope does not match the current project/thread.");

  // Once the request names project 3, a project item without an id no longer matches: a missing id
  // is not a wildcard.
  auto in_project = inject(capsule, {.project_id = 3, .thread_id = 4});
  EXPECT_EQ(reason_of(in_project, project_no_id),
            "excluded: project scope does not match the current project/thread.");
  EXPECT_EQ(reason_of(in_project, other_thread),
            "excluded: thread scope does not match the current project/thread.");

  // The flag opens items of other threads and nothing more; an item of project 9 stays out of
  // project 3.
  auto cross =
      inject(capsule, {.project_id = 3, .thread_id = 4, .include_cross_thread_memories = true});
  EXPECT_EQ(reason_of(cross, other_thread).substr(0, 8), "selected");
  EXPECT_EQ(reason_of(cross, other_project),
            "excluded: project scope does not match the current project/thread.");
  // Another thread's item ranks after the global items.
  const auto& order = cross.item_ids;
  const auto at = [&](std::int64_t id) { return std::find(order.begin(), order.end(), id); };
  EXPECT_LT(at(future), at(other_thread));
}

// "Tone" and "tone" are different keys, so neither suppresses the other. `item_ids` keeps the rank
// order, with the pinned rule first, while the payload and `items` are grouped by type, and
// "preference" sorts before "rule". Code that pairs `item_ids` with `items` by place would mix
// them up.
TEST(MemoryInjection, KeysAreByteExactAndTypesGroupInByteOrder) {
  MemoryCapsule capsule;
  capsule.seed_item({.key = "Tone", .value = "a", .type = "rule", .pinned = true});
  capsule.seed_item({.key = "tone", .value = "b", .type = "preference"});
  const auto injection = inject(capsule, {});
  EXPECT_EQ(injection.item_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(injection.payload, "preference:\n- [global:tone] b\nrule:\n- [global:Tone] a");
  ASSERT_EQ(injection.items.size(), 2u);
  EXPECT_EQ(injection.items[0].id, 2);
}

TEST(MemoryInjection, QueryHintAlone) {
  MemoryCapsule capsule;
  // A query of blanks counts as none and leaves no empty hint line behind.
  EXPECT_EQ(inject(capsule, {.query = " \t "}).payload, "");
  const auto hinted = inject(capsule, {.query = "abcd"});
  EXPECT_EQ(hinted.payload, "Query hint: abcd");
  // The hint has 16 bytes, and (16 + 3) / 4 is 4 in whole numbers. Adding 3 rounds up.
  EXPECT_EQ(hinted.token_estimate, 4);
  EXPECT_EQ(hinted.considered_count, 0);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(MemoryInjection, RankingKeys) {
  testing::MemoryCapsule capsule;
  // Inserted in reverse of the expected rank; each differs from the next by one key.
  const auto last = capsule.seed_item({.key = "g", .updated_at = "2026-01-01T00:00:00.000Z"});
  const auto by_id = capsule.seed_item({.key = "f", .updated_at = "2026-01-01T00:00:00.000Z"});
  const auto by_update = capsule.seed_item({.key = "e", .updated_at = "2026-02-01T00:00:00.000Z"});
  // A confidence of -0.5 still outranks items without one, so a missing confidence must count as
  // less than that, not as zero.
  const auto by_confidence = capsule.seed_item({.key = "d", .confidence = -0.5});
  const auto by_confirmation =
      capsule.seed_item({.key = "c", .last_confirmed_at = "2026-01-01T00:00:00.000Z"});
  const auto by_scope = capsule.seed_item({.key = "b", .scope = "project", .scope_id = 3});
  // An item of another thread has the weakest scope of this list, yet its pin puts it first, as
  // pins are compared before scopes.
  const auto by_pin =
      capsule.seed_item({.key = "a", .scope = "thread", .scope_id = 9, .pinned = true});
  auto injection = build_saved_memory_injection(
      capsule.db(), {.project_id = 3, .thread_id = 4, .include_cross_thread_memories = true});
  ASSERT_TRUE(injection) << injection.error();
  EXPECT_EQ(injection->item_ids,
            (std::vector<std::int64_t>{by_pin, by_scope, by_confirmation, by_confidence, by_update,
                                       by_id, last}));
}

// Pins, confidences and ids rank by their values across the sign and at the ends of their
// ranges, as a stored file may hold them.
TEST(MemoryInjection, RankingKeysCompareByValueAcrossTheirRanges) {
  testing::MemoryCapsule capsule;
  capsule.seed_item({.key = "a"});
  capsule.seed_item({.key = "b"});
  capsule.seed_item({.key = "c"});
  capsule.seed_item({.key = "d"});
  capsule.seed_item({.key = "e", .confidence = -2.5});
  capsule.seed_item({.key = "f", .confidence = -0.25});
  const auto lowest_id = capsule.seed_item({.key = "g", .confidence = 1e300});
  const auto highest_id = capsule.seed_item({.key = "h", .confidence = 1e300});
  // One shared update time leaves pin, confidence and id to decide. The extreme pins catch a
  // comparison by subtraction, which would overflow, and one that treats them as unsigned or as
  // yes and no.
  capsule.exec(
      "UPDATE saved_memory_items SET updated_at = '2026-01-01T00:00:00.000Z', pinned = CASE key "
      "WHEN 'a' THEN -9223372036854775808 WHEN 'c' THEN 9223372036854775807 ELSE 0 END");
  // The ids are moved to the ends of their range after seeding. Items `g` and `h` share pin and
  // confidence, so their order rests on comparing a negative id with a positive one.
  capsule.exec(std::string("UPDATE saved_memory_items SET id = -9223372036854775807 WHERE id = ") +
               std::to_string(lowest_id));
  capsule.exec(std::string("UPDATE saved_memory_items SET id = 9223372036854775807 WHERE id = ") +
               std::to_string(highest_id));
  const auto injection = inject(capsule, {.max_items = 256});
  std::vector<std::string> keys;
  // The trace lists items in rank order, so its keys are the ranking. `e` with -2.5 falls below
  // `d` and `b`, which have no confidence and count as -1.
  for (const auto& t : injection.activation_trace) keys.push_back(t.key);
  // Among equal pins: the higher confidence, none counting as -1, then the higher id.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "h", "g", "f", "d", "b", "e", "a"}));
}

// Times rank by their texts' byte order, whether every text has the store's shape or not.
TEST(MemoryInjection, TimesRankInTheirTextsByteOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> updated_at;  // as seeded
    std::vector<std::size_t> ranked;      // places in `updated_at`, first ranked first
  };
  // In the second case "Z" sorts after ".", so the time without milliseconds leads. The blank
  // before 09:00:00 sorts before "T", which puts that text behind midnight although its clock time
  // is later. The bare date begins all the others and so ranks last.
  const Case cases[] = {
      {"the store's shape",
       {"2026-01-01T00:00:00.000Z", "2025-12-31T23:59:59.999Z", "2026-01-01T00:00:00.001Z",
        "2126-01-01T00:00:00.000Z"},
       {3, 2, 0, 1}},
      {"other shapes among them",
       {"2026-01-01", "2026-01-01T00:00:00.000Z", "2026-01-01 09:00:00", "2026-01-01T00:00:00Z"},
       {3, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    testing::MemoryCapsule capsule;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < c.updated_at.size(); ++i) {
      ids.push_back(
          capsule.seed_item({.key = "k" + std::to_string(i), .updated_at = c.updated_at[i]}));
    }
    // Places in the seeded list are turned into the ids the capsule gave out, so the expected
    // order does not assume particular ids.
    std::vector<std::int64_t> expected;
    for (std::size_t at : c.ranked) expected.push_back(ids[at]);
    auto injection = build_saved_memory_injection(capsule.db(), {});
    ASSERT_TRUE(injection) << c.name << ": " << injection.error();
    EXPECT_EQ(injection->item_ids, expected) << c.name;
  }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A larger generated capsule whose answers must keep their bytes: every status, expiry, scope
// and scope id, pins beyond 0 and 1, confidences with and without a value, repeated keys and
// timestamps, values that need trimming, carry line feeds, are not ASCII or run past the
// preview, and texts that need escaping. Each request's whole answer is compared with its copy.
// A stored value of another storage class, or text that is not UTF-8, fails the whole injection
// with the text that names the column, whatever the other rows hold.
TEST(MemoryInjection, StoredColumnsOfAnotherKindFailWithTheirText) {
  MemoryCapsule capsule;
  struct Case {
    const char* change;
    const char* failure;
  };
  // The index is the column's place in the rows read, and the name is that column's text there,
  // hence the COALESCE expression for the confirmation time. For bad text the position counts
  // bytes: in 41 ff 42 the letter A is byte 0 and ff is byte 1. An unfinished character at the
  // end, e2 82, gets a message of its own, and ed bf bf encodes a surrogate, which UTF-8 does not
  // allow.
  const Case cases[] = {
      {"value = x'37'", "Invalid column type Blob at index: 5, name: value"},
      {"value = CAST(x'41ff42' AS TEXT)",
       "Conversion error from type Text at index: 5, invalid utf-8 sequence of 1 bytes from index "
       "1"},
      {"key = CAST(x'41e282' AS TEXT)",
       "Conversion error from type Text at index: 4, incomplete utf-8 byte sequence from index 1"},
      {"type = CAST(x'6eedbfbf' AS TEXT)",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index "
       "1"},
      {"scope_id = 2.5", "Invalid column type Real at index: 3, name: scope_id"},
      {"confidence = 'high'", "Invalid column type Text at index: 6, name: confidence"},
      {"pinned = 'yes'", "Invalid column type Text at index: 7, name: pinned"},
      {"status = x'00'", "Invalid column type Blob at index: 8, name: status"},
      {"last_confirmed_at = x'01'",
       "Invalid column type Blob at index: 10, name: COALESCE(last_confirmed_at, '')"},
      {"updated_at = zeroblob(2)", "Invalid column type Blob at index: 11, name: updated_at"},
  };
  for (const Case& c : cases) {
    // The cases share one capsule, so each starts by removing the rows of the one before; a broken
    // row left over would fail the next case with the wrong text.
    capsule.exec("DELETE FROM saved_memory_items");
    capsule.seed_item({.key = "tone", .value = "Short answers"});
    // The broken row stands between two sound ones. Skipping it and answering from the others
    // would hide the damage, so the whole injection has to fail.
    const auto broken = capsule.seed_item({.key = "pace", .value = "Slow \xC3\xA9"});
    capsule.seed_item({.key = "format", .value = "Use tables"});
    capsule.exec("UPDATE saved_memory_items SET " + std::string(c.change) +
                 " WHERE id = " + std::to_string(broken));
    auto injection = build_saved_memory_injection(capsule.db(), {});
    ASSERT_FALSE(injection) << c.change;
    EXPECT_EQ(injection.error(), c.failure) << c.change;
    // The record and the command's answer must fail with the same text, as a caller may use
    // either.
    auto answer = build_saved_memory_injection_answer(capsule.db(), {});
    ASSERT_FALSE(answer) << c.change;
    EXPECT_EQ(answer.error(), c.failure) << c.change;
  }
}

TEST(MemoryInjection, GeneratedCapsuleAnswersKeepTheirBytes) {
  testing::MemoryCapsule capsule;
  // Each column follows from the row number by a remainder, so the 400 rows are the same on every
  // run. Row 1 is a rule in project 1 with key "key 1", a two-line value, confidence 1 / 10 - 0.2
  // = -0.1 and an expiry in 2999. Differing divisors mix the features across rows. Changing any of
  // them changes the golden copies. The expiry years 2001 and 2999 keep the result apart from
  // today's date.
  capsule.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
      "pinned, expires_at, last_confirmed_at, updated_at) SELECT "
      "CASE i % 4 WHEN 0 THEN 'preference' WHEN 1 THEN 'rule' WHEN 2 THEN 'commitment' "
      "ELSE 'heuristic' END, "
      "CASE i % 5 WHEN 0 THEN 'global' WHEN 1 THEN 'project' WHEN 2 THEN 'thread' "
      "WHEN 3 THEN 'global' ELSE 'team' END, "
      "CASE WHEN i % 5 IN (0, 3) THEN NULL ELSE i % 7 END, "
      "'key ' || (i % 37) || CASE i % 11 WHEN 0 THEN ' \"q\"\\' ELSE '' END, "
      "CASE i % 9 "
      "WHEN 0 THEN '  padded value ' || i || char(10) "
      "WHEN 1 THEN 'line one' || char(10) || 'line two ' || i "
      "WHEN 2 THEN 'caf' || char(233) || ' ' || char(8364) || ' ' || i "
      "WHEN 3 THEN printf('%.300c', 'x') || ' long ' || i "
      "WHEN 4 THEN printf('%.120c', char(233)) || ' ' || i "
      "WHEN 5 THEN 'tab' || char(9) || 'and ' || char(1) || ' control ' || i "
      "ELSE 'A remembered statement number ' || i END, "
      "CASE WHEN i % 6 = 0 THEN NULL ELSE (i % 13) / 10.0 - 0.2 END, "
      "CASE i % 10 WHEN 0 THEN 'deprecated' WHEN 7 THEN 'archived' ELSE 'active' END, "
      "CASE WHEN i % 17 = 0 THEN 2 WHEN i % 8 = 0 THEN 1 ELSE 0 END, "
      "CASE i % 23 WHEN 0 THEN '2001-01-01T00:00:00.000Z' WHEN 1 THEN '2999-01-01T00:00:00.000Z' "
      "ELSE NULL END, "
      "CASE i % 4 WHEN 0 THEN '2026-01-0' || (i % 3 + 1) || 'T00:00:00.000Z' WHEN 1 THEN "
      "'2026-01-01T00:00:00.000Z' ELSE NULL END, "
      "'2026-02-' || printf('%02d', i % 28 + 1) || 'T10:00:00.000Z' FROM n");
  struct Case {
    const char* name;
    BuildSavedMemoryInjectionRequest req;
  };
  // The tight request asks for 0 characters, which is raised to 200, so most of its items meet the
  // character limit while up to 256 could be chosen. The lab request mixes a hint that needs
  // trimming with middling limits and other threads' items.
  const Case cases[] = {
      {"injection-default.json", {}},
      {"injection-lab.json",
       {.project_id = 3,
        .thread_id = 5,
        .query = " plan the trip ",
        .max_items = 12,
        .max_chars = 1800,
        .include_cross_thread_memories = true}},
      {"injection-tight.json", {.project_id = 1, .thread_id = 2, .max_items = 256, .max_chars = 0}},
  };
  const auto golden = std::filesystem::path(QM_SOURCE_DIR) / "tests/memory/golden";
  for (const Case& c : cases) {
    auto injection = build_saved_memory_injection(capsule.db(), c.req);
    ASSERT_TRUE(injection) << c.name << ": " << injection.error();
    const std::string written = write_json(*injection);
    // As with the export's copies, this takes the present text as right, and the comparison below
    // then passes for it.
    if (std::getenv("QM_WRITE_GOLDEN") != nullptr) {
      ::qm::testing::write_file(golden / c.name, written);
    }
    EXPECT_EQ(written, ::qm::testing::read_file(golden / c.name)) << c.name;
    // The command's answer, written as the items are decided, is the record's text.
    auto answer = build_saved_memory_injection_answer(capsule.db(), c.req);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // The answer is compared with the text just produced, not with the file, so a difference
    // between the two ways of writing shows up on its own.
    EXPECT_EQ(answer->json, written) << c.name;
  }
}

TEST(MemoryInjection, AnswerOfACapsuleWithoutItemsIsTheRecordsText) {
  MemoryCapsule capsule;
  const BuildSavedMemoryInjectionRequest req{.query = "q"};
  auto answer = build_saved_memory_injection_answer(capsule.db(), req);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->json, write_json(inject(capsule, req)));
  // The empty trace must still be closed as a list; an answer written piece by piece has no item
  // here to open or end it.
  EXPECT_TRUE(answer->json.ends_with(R"("activation_trace":[]})")) << answer->json;
}

}  // namespace
}  // namespace qm

// ---- the rows a connection keeps between injections ------------------------------------------
// A connection keeps the rows it read while the capsule's count of item changes says nothing
// changed. Each answer here is compared with one read afresh, on a connection that kept nothing.

namespace qm {
namespace {

using testing::MemoryCapsule;

// It must equal the reason text in the trace letter by letter: one test waits for it and another
// filters by it.
constexpr std::string_view kExpiredReason = "Memory has expired.";

// The command's answer is built first and the record after it on the same connection, and the two
// must agree. The limit of 256 items leaves room for all rows of these small capsules, so a change
// to any of them can show. A failure is recorded and gives an empty text.
std::string answer_on(const sql::Connection& db) {
  const BuildSavedMemoryInjectionRequest req{.max_items = 256};
  auto answer = build_saved_memory_injection_answer(db, req);
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  if (!answer) return "";
  // The record is decided from the same rows.
  auto record = build_saved_memory_injection(db, req);
  EXPECT_TRUE(record) << (record ? "" : record.error());
  if (record) {
    EXPECT_EQ(write_json(*record), answer->json);
  }
  return answer->json;
}

// The reference answer: the connection is opened for this one call, so it holds no rows from an
// earlier injection.
std::string fresh_answer(const MemoryCapsule& capsule) {
  auto db = open_runs_db(capsule.path());
  EXPECT_TRUE(db) << (db ? "" : db.error());
  return db ? answer_on(*db) : "";
}

// The caller chooses the connection, which matters here because a write on the injection's own
// connection and one on another must both be noticed.
void exec_on(const sql::Connection& db, std::string_view statement) {
  auto done = db.exec(statement);
  ASSERT_TRUE(done) << done.error() << " in " << statement;
}

void seed_three(const MemoryCapsule& capsule) {
  capsule.seed_item({.key = "tone", .value = "Short answers"});
  capsule.seed_item({.key = "format", .value = "Use tables", .type = "rule"});
  capsule.seed_item({.key = "pace", .value = "Slow", .type = "heuristic"});
}

// Every kind of write, by the injection's own connection or by a second one on the same file
// that keeps rows of its own, shows in the next injection on both.
TEST(MemoryInjectionKeptRows, EveryWriteShowsInTheNextInjection) {
  // The order matters, as each write builds on those before it. The item "added" must exist before
  // it expires, "format" must be deprecated before it returns, and "pace" is pinned before it is
  // deleted. Each write also has to change the answer, since the loop expects a difference. SQLite
  // fires delete triggers for a row removed by REPLACE only with recursive triggers on, so that
  // case cannot lean on them.
  const std::pair<const char*, const char*> kWrites[] = {
      {"an insert",
       "INSERT INTO saved_memory_items (type, scope, key, value) VALUES ('rule', 'global', "
       "'added', 'A new rule')"},
      {"an edit", "UPDATE saved_memory_items SET value = 'Edited answers' WHERE key = 'tone'"},
      {"a status change",
       "UPDATE saved_memory_items SET status = 'deprecated' WHERE key = 'format'"},
      {"a status change back",
       "UPDATE saved_memory_items SET status = 'active' WHERE key = 'format'"},
      {"a pin", "UPDATE saved_memory_items SET pinned = 1 WHERE key = 'pace'"},
      {"an expiry",
       "UPDATE saved_memory_items SET expires_at = '2001-01-01T00:00:00.000Z' WHERE key = "
       "'added'"},
      {"a replace",
       "INSERT OR REPLACE INTO saved_memory_items (id, type, scope, key, value) VALUES (1, "
       "'preference', 'global', 'tone', 'Replaced')"},
      {"a delete", "DELETE FROM saved_memory_items WHERE key = 'pace'"},
      {"every row", "DELETE FROM saved_memory_items"},
  };
  for (const bool by_own_connection : {true, false}) {
    SCOPED_TRACE(by_own_connection ? "written on the injection's connection"
                                   : "written on a second connection");
    MemoryCapsule capsule;
    seed_three(capsule);
    const sql::Connection& db = capsule.db();
    const sql::Connection second = capsule.connect();
    std::string before = answer_on(db);
    // This also makes both connections read and keep rows before the first write, so every later
    // answer starts from kept rows that are out of date.
    EXPECT_EQ(answer_on(second), before);
    for (const auto& [what, write] : kWrites) {
      SCOPED_TRACE(what);
      exec_on(by_own_connection ? db : second, write);
      const std::string after = answer_on(db);
      // A stale answer would equal `before`. The comparison with a fresh read then shows that the
      // change is the right one, and the one after it that the second connection follows too.
      EXPECT_NE(after, before);
      EXPECT_EQ(after, fresh_answer(capsule));
      EXPECT_EQ(answer_on(second), after);
      before = after;
    }
  }
}

// Inside a transaction the injection sees its own writes; rolled back, they are gone, also when
// another connection then commits as many changes as the rolled-back ones made.
TEST(MemoryInjectionKeptRows, ATransactionsWritesAreSeenAndGoWithItsRollback) {
  MemoryCapsule capsule;
  seed_three(capsule);
  const sql::Connection& db = capsule.db();
  const std::string committed = answer_on(db);
  // The answer inside the transaction is read on the writing connection, which is the moment when
  // uncommitted rows could be kept by mistake.
  const auto rolled_back_edit = [&] {
    exec_on(db, "BEGIN");
    exec_on(db, "UPDATE saved_memory_items SET value = 'Uncommitted' WHERE key = 'tone'");
    EXPECT_NE(answer_on(db).find("Uncommitted"), std::string::npos);
    exec_on(db, "ROLLBACK");
  };
  rolled_back_edit();
  EXPECT_EQ(answer_on(db), committed);

  rolled_back_edit();
  // Say the count stands at 5. The edit raised it to 6, the rollback took it back to 5, and this
  // committed edit makes it 6 again. Rows kept from inside the transaction under 6 would now pass
  // for current and bring "Uncommitted" back, so the number alone does not prove that kept rows
  // are valid.
  capsule.exec("UPDATE saved_memory_items SET value = 'Committed' WHERE key = 'tone'");
  const std::string after = answer_on(db);
  EXPECT_EQ(after.find("Uncommitted"), std::string::npos);
  EXPECT_NE(after.find("Committed"), std::string::npos);
  EXPECT_EQ(after, fresh_answer(capsule));
}

// Where the count is missing or may miss writes, the rows are read again for every injection.
TEST(MemoryInjectionKeptRows, WithoutACountToTrustEveryInjectionReadsTheRows) {
  // Three ways to lose the count: its table is gone, its row is gone, or one of its triggers is.
  // In the last the number is still there and readable but stands still while items are edited, so
  // finding a number is not enough; the triggers have to be there as well.
  const std::pair<const char*, const char*> kCounts[] = {
      {"a capsule from before the count",
       "DROP TRIGGER saved_memory_item_changes_after_insert; "
       "DROP TRIGGER saved_memory_item_changes_after_update; "
       "DROP TRIGGER saved_memory_item_changes_after_delete; "
       "DROP TABLE saved_memory_item_changes; "
       "DELETE FROM schema_migrations WHERE id = '20261217_023_saved_memory_item_changes'"},
      {"the count's row not written yet", "DELETE FROM saved_memory_item_changes"},
      {"a trigger dropped", "DROP TRIGGER saved_memory_item_changes_after_update"},
  };
  for (const auto& [what, change] : kCounts) {
    SCOPED_TRACE(what);
    MemoryCapsule capsule;
    seed_three(capsule);
    const sql::Connection& db = capsule.db();
    // Rows are read and kept on purpose before the count is damaged. They must not be served
    // afterwards.
    answer_on(db);  // rows kept while the count was whole
    capsule.exec(change);
    // Two edits are needed. The first shows that the old rows are dropped, the second that the
    // rows read after it were not kept in their place.
    for (const char* value : {"First edit", "Second edit"}) {
      // An edit the dropped trigger does not count.
      capsule.run("UPDATE saved_memory_items SET value = ?1 WHERE key = 'tone'", {value});
      const std::string answer = answer_on(db);
      EXPECT_NE(answer.find(value), std::string::npos) << value;
      EXPECT_EQ(answer, fresh_answer(capsule)) << value;
    }
  }
}

// An old capsule gains the count when it is opened, and its rows are then kept and followed.
TEST(MemoryInjectionKeptRows, AnOldCapsuleGainsTheCountWhenOpened) {
  MemoryCapsule capsule;
  seed_three(capsule);
  // Removing the migration's id along with its table and triggers makes the next opening treat the
  // step as not yet done and run it.
  capsule.exec(
      "DROP TRIGGER saved_memory_item_changes_after_insert; "
      "DROP TRIGGER saved_memory_item_changes_after_update; "
      "DROP TRIGGER saved_memory_item_changes_after_delete; "
      "DROP TABLE saved_memory_item_changes; "
      "DELETE FROM schema_migrations WHERE id = '20261217_023_saved_memory_item_changes'");
  const std::string before = fresh_answer(capsule);
  ASSERT_TRUE(init_db(capsule.path(), DbFile::must_exist));
  // The count starts with its row in place; without that row every injection would read the items
  // again.
  EXPECT_EQ(capsule.integer("SELECT count(*) FROM saved_memory_item_changes"), 1);
  auto db = open_command_db(capsule.path());
  ASSERT_TRUE(db) << db.error();
  // Adding the count must not alter what an injection says, and this read also fills the kept rows
  // that the edit below has to outdate.
  EXPECT_EQ(answer_on(*db), before);
  capsule.exec("UPDATE saved_memory_items SET value = 'Edited' WHERE key = 'pace'");
  const std::string after = answer_on(*db);
  EXPECT_NE(after.find("Edited"), std::string::npos);
  EXPECT_EQ(after, fresh_answer(capsule));
}

// Kept rows tell expiry at each injection: an item expires with no write to the capsule.
TEST(MemoryInjectionKeptRows, AnItemExpiresWithoutAnyWrite) {
  MemoryCapsule capsule;
  // The expiry is written by the database's own clock in the stored form. Three seconds leave time
  // for the first check below, which must still find the item alive.
  capsule.exec(
      "INSERT INTO saved_memory_items (type, scope, key, value, expires_at) VALUES ('rule', "
      "'global', 'soon', 'Short', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+3 seconds'))");
  const auto reason = [&]() -> std::string {
    auto injection = build_saved_memory_injection(capsule.db(), {});
    EXPECT_TRUE(injection) << (injection ? "" : injection.error());
    return injection && !injection->activation_trace.empty() ? injection->activation_trace[0].reason
                                                             : "";
  };
  ASSERT_NE(reason(), kExpiredReason);
  // The wait polls every 50 milliseconds and gives up after 20 seconds, so a slow machine has room
  // and a failure still ends. No write happens meanwhile, so the count stands still. If the
  // verdict were kept along with the rows, the item would not expire here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string seen;
  while ((seen = reason()) != kExpiredReason && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, kExpiredReason);
}

// Expiry is told as the database compares `expires_at <= now`, whatever the stored value.
TEST(MemoryInjectionKeptRows, ExpiryComparesAsTheDatabaseDoes) {
  MemoryCapsule capsule;
  // Most values are compared as text, byte by byte. The empty text, "2026" and " 2999" with its
  // leading blank sort before the present time and count as expired. "9", "soon" and the accented
  // word sort after it. A blob sorts after any text, and a null compares as neither, so that item
  // does not expire.
  capsule.exec(
      "INSERT INTO saved_memory_items (type, scope, key, value, expires_at) VALUES "
      "('rule', 'global', 'none', 'v', NULL), ('rule', 'global', 'empty', 'v', ''), "
      "('rule', 'global', 'year', 'v', '2026'), ('rule', 'global', 'nine', 'v', '9'), "
      "('rule', 'global', 'word', 'v', 'soon'), ('rule', 'global', 'blob', 'v', x'00'), "
      "('rule', 'global', 'number', 'v', 5), ('rule', 'global', 'space', 'v', ' 2999'), "
      "('rule', 'global', 'past', 'v', '2001-01-01T00:00:00.000Z'), "
      "('rule', 'global', 'future', 'v', '2999-01-01T00:00:00.000Z'), "
      "('rule', 'global', 'accent', 'v', 'caf' || char(233))");
  // The expected keys come from the database's own comparison, not from a list in the test. None
  // of the values lies near the present, so it does no harm that the clock is read again for the
  // injection.
  const auto by_database = capsule.texts(
      "SELECT key FROM saved_memory_items WHERE expires_at IS NOT NULL AND "
      "expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now') ORDER BY key");
  // Without this check two empty lists would agree and the test would prove nothing.
  ASSERT_FALSE(by_database.empty());
  auto injection = build_saved_memory_injection(capsule.db(), {.max_items = 256});
  ASSERT_TRUE(injection) << injection.error();
  std::vector<std::string> expired;
  for (const auto& t : injection->activation_trace) {
    if (t.reason == kExpiredReason) expired.push_back(t.key);
  }
  // The trace is in rank order while the query sorts by key, so the keys are sorted before the two
  // are compared.
  std::sort(expired.begin(), expired.end());
  EXPECT_EQ(expired, by_database);
}

}  // namespace
}  // namespace qm
