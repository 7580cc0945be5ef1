// The saved-memory item operations on a real capsule: validation order and texts, the list's
// filters and order, the update's three-state fields, confirm and deprecate, their decisions,
// and that each operation is all-or-nothing.

#include <gtest/gtest.h>

#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_store.h"
#include "memory_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;
using testing::SeedItem;

// Builds a request that passes validation as it stands when given a real key: type "preference",
// scope "global", no scope id. Tests then spoil or set single members.
CreateSavedMemoryItemRequest item(std::string key, std::string value = "v",
                                  std::string scope = "global",
                                  std::optional<std::int64_t> scope_id = std::nullopt) {
  CreateSavedMemoryItemRequest r;
  r.type = "preference";
  r.scope = std::move(scope);
  r.scope_id = scope_id;
  r.key = std::move(key);
  r.value = std::move(value);
  return r;
}

TEST(SavedMemoryCreate, RefusalsComeInCheckOrderAndStoreNothing) {
  MemoryCapsule capsule;
  struct Case {
    const char* name;
    CreateSavedMemoryItemRequest req;
    const char* error;
  };
  auto bad_type = item("k");
  bad_type.type = "Preference";
  // Wrong in two ways at once, so the error returned shows which check runs first. "reference" is
  // "preference" without its first letter and must not match.
  auto bad_type_blank_key = item("   ");
  bad_type_blank_key.type = "reference";
  auto bad_scope = item("k");
  bad_scope.scope = "Global";
  // Blank covers more than the plain space: a key of tab, ideographic space (U+3000) and newline
  // is refused too. The last two cases hold the scope id rule from both sides: global must not
  // have one, thread must.
  const Case cases[] = {
      {"type is case-sensitive", bad_type,
       "ERR_INVALID_TYPE: type must be preference|rule|commitment|heuristic"},
      {"type before blank key", bad_type_blank_key,
       "ERR_INVALID_TYPE: type must be preference|rule|commitment|heuristic"},
      {"scope word", bad_scope, "ERR_INVALID_SCOPE: scope must be global|project|thread"},
      {"blank key", item("   "), "ERR_INVALID_KEY: key must not be empty"},
      {"key of other white space", item("\t\u3000\n"), "ERR_INVALID_KEY: key must not be empty"},
      {"blank value", item("k", " \n"), "ERR_INVALID_VALUE: value must not be empty"},
      {"global with scope id", item("k", "v", "global", 5),
       "ERR_INVALID_SCOPE: global scope must not provide scope_id"},
      {"thread without scope id", item("k", "v", "thread"),
       "ERR_INVALID_SCOPE: project/thread scope requires scope_id"},
  };
  for (const auto& c : cases) {
    auto id = create_saved_memory_item(capsule.db(), c.req);
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error(), c.error) << c.name;
  }
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_items"), 0);
}

TEST(SavedMemoryCreate, StoresKeyAndValueAsSentWithItsCreatedDecision) {
  MemoryCapsule capsule;
  // The blanks around key and value are kept as sent. The blank check decides whether a text is
  // acceptable but does not trim what is stored.
  auto req = item("  tone  ", " Short ");
  req.type = "heuristic";
  req.pinned = true;
  req.tags = "a,b";
  auto id = create_saved_memory_item(capsule.db(), req);
  ASSERT_TRUE(id) << id.error();
  // source_kind is "manual" although the request does not set it. Items made by applying a
  // proposal carry "memory_proposal" instead.
  EXPECT_EQ(capsule.text("SELECT key || '|' || value || '|' || source_kind || '|' || pinned || "
                         "'|' || tags || '|' || status FROM saved_memory_items WHERE id = ?1",
                         {*id}),
            "  tone  | Short |manual|1|a,b|active");
  EXPECT_EQ(capsule.decisions(*id),
            std::vector<std::string>{"created {\"conflicts_deprecated\":[]}"});
}

TEST(SavedMemoryCreate, SecondItemWithSameTripleDeprecatesTheFirst) {
  MemoryCapsule capsule;
  auto first = create_saved_memory_item(capsule.db(), item("tone", "a"));
  auto second = create_saved_memory_item(capsule.db(), item("tone", "b"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(capsule.item_status(*first), "deprecated");
  // The two requests differ in value alone. The new item wins and the older one, id 1 in this
  // fresh capsule, is deprecated. The winner's decision on the conflict is written before its
  // "created" decision, and both name the item that lost.
  EXPECT_EQ(
      capsule.decisions(*second),
      (std::vector<std::string>{"conflict_resolution_winner "
                                "{\"deprecated_item_ids\":[1],\"reason\":\"create_active_item\"}",
                                "created {\"conflicts_deprecated\":[1]}"}));
}

TEST(SavedMemoryList, FiltersAndOrder) {
  MemoryCapsule capsule;
  const auto a = capsule.seed_item({.key = "a", .updated_at = "2026-01-01T00:00:00.000Z"});
  const auto b = capsule.seed_item({.key = "b", .updated_at = "2026-01-03T00:00:00.000Z"});
  // Shares its update time with b, so the id has to settle their order. It is also the one
  // deprecated item.
  const auto c = capsule.seed_item(
      {.key = "c", .status = "deprecated", .updated_at = "2026-01-03T00:00:00.000Z"});
  // Has the oldest update time of all, so it can come first only by being pinned.
  const auto d =
      capsule.seed_item({.key = "d", .pinned = true, .updated_at = "2025-01-01T00:00:00.000Z"});
  const auto e = capsule.seed_item({.key = "e",
                                    .type = "rule",
                                    .scope = "project",
                                    .scope_id = 5,
                                    .updated_at = "2026-01-02T00:00:00.000Z"});
  const auto ids = [&](ListSavedMemoryItemsRequest req) {
    auto items = list_saved_memory_items(capsule.db(), req);
    // The error text is read just on failure, because a result that holds a value has no error to
    // ask for.
    EXPECT_TRUE(items) << (items ? "" : items.error());
    std::vector<std::int64_t> out;
    if (items) {
      for (const auto& i : *items) out.push_back(i.id);
    }
    return out;
  };
  // Pinned first, then newest update, then the higher id (c and b share their time).
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{d, c, b, e, a}));
  EXPECT_EQ(ids({.status = "deprecated"}), (std::vector<std::int64_t>{c}));
  EXPECT_EQ(ids({.scope = "project", .scope_id = 5}), (std::vector<std::int64_t>{e}));
  EXPECT_EQ(ids({.type = "rule"}), (std::vector<std::int64_t>{e}));
  // Unpinned items are c, b, e, a. The offset skips c and the limit of 2 takes b and e.
  EXPECT_EQ(ids({.pinned = false, .limit = 2, .offset = 1}), (std::vector<std::int64_t>{b, e}));
  EXPECT_EQ(ids({.limit = 0}), (std::vector<std::int64_t>{}));
  // A negative limit means no limit, as in SQLite's LIMIT, while 0 above returns nothing. Skipping
  // d, c and b leaves e and a.
  EXPECT_EQ(ids({.limit = -1, .offset = 3}), (std::vector<std::int64_t>{e, a}));

  struct Refusal {
    ListSavedMemoryItemsRequest req;
    const char* error;
  };
  // The last two requests also carry the type "x", yet scope or status is what gets reported.
  const Refusal refusals[] = {
      {{.status = "Active"}, "ERR_INVALID_STATUS: status must be active|deprecated"},
      {{.scope = "team", .type = "x"}, "ERR_INVALID_SCOPE: scope must be global|project|thread"},
      {{.type = "x", .status = "gone"}, "ERR_INVALID_STATUS: status must be active|deprecated"},
  };
  for (const auto& r : refusals) {
    auto items = list_saved_memory_items(capsule.db(), r.req);
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), r.error);
  }
}

TEST(SavedMemoryList, DefaultLimitIs200) {
  MemoryCapsule capsule;
  // 250 items with the distinct keys k1 to k250, enough for the default limit to cut some off.
  capsule.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO saved_memory_items (type, scope, key, value) "
      "SELECT 'rule', 'global', 'k' || i, 'v' FROM n");
  auto items = list_saved_memory_items(capsule.db(), {});
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 200u);
  // An explicit limit may go beyond the default, so 200 is not a ceiling.
  auto more = list_saved_memory_items(capsule.db(), {.limit = 1000});
  ASSERT_TRUE(more);
  EXPECT_EQ(more->size(), 250u);
}

TEST(SavedMemoryUpdate, ThreeStateFieldsAndScopeRule) {
  MemoryCapsule capsule;
  auto project_item = item("k", "v", "project", 5);
  project_item.confidence = 0.5;
  project_item.pinned = true;
  auto id = create_saved_memory_item(capsule.db(), project_item);
  ASSERT_TRUE(id);
  // Reads the row afresh on each call, so a refused update can be shown to have changed nothing.
  const auto row = [&] {
    return *capsule.text(
        "SELECT scope || '|' || COALESCE(scope_id, 'null') || '|' || COALESCE(confidence, 'null') "
        "|| '|' || pinned || '|' || status FROM saved_memory_items WHERE id = ?1",
        {*id});
  };
  const std::string updated_before =
      *capsule.text("SELECT updated_at FROM saved_memory_items WHERE id = ?1", {*id});

  // Nothing named: nothing written, no decision.
  ASSERT_TRUE(update_saved_memory_item(capsule.db(), *id, {}));
  EXPECT_EQ(*capsule.text("SELECT updated_at FROM saved_memory_items WHERE id = ?1", {*id}),
            updated_before);
  // The single decision is the "created" one.
  EXPECT_EQ(capsule.decisions(*id).size(), 1u);

  // Global with the scope id left out is judged on the item as it will stand.
  UpdateSavedMemoryItemRequest to_global;
  to_global.scope = "global";
  auto refused = update_saved_memory_item(capsule.db(), *id, to_global);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ERR_INVALID_SCOPE: global scope must not provide scope_id");
  EXPECT_EQ(row(), "project|5|0.5|1|active");

  // A field can be left out, set or cleared. Clearing the scope id in the same request as the new
  // scope makes the finished item valid. Confidence and pinned are not named, so 0.5 and 1 stay as
  // they were.
  to_global.scope_id = TriState<std::int64_t>::clear();
  to_global.pinned = std::nullopt;
  ASSERT_TRUE(update_saved_memory_item(capsule.db(), *id, to_global));
  EXPECT_EQ(row(), "global|null|0.5|1|active");

  UpdateSavedMemoryItemRequest clear_confidence;
  clear_confidence.confidence = TriState<double>::clear();
  clear_confidence.status = "deprecated";
  ASSERT_TRUE(update_saved_memory_item(capsule.db(), *id, clear_confidence));
  EXPECT_EQ(row(), "global|null|null|1|deprecated");
  // The decision gives the key and status of the item after the update, although the request did
  // not name the key. This update deactivates the item, and no other item is deprecated by it.
  EXPECT_EQ(capsule.decisions(*id).back(),
            "updated {\"conflicts_deprecated\":[],\"key\":\"k\",\"status\":\"deprecated\"}");

  // The scope id was cleared earlier in this test, so the item would end up as a thread without
  // one.
  UpdateSavedMemoryItemRequest to_thread;
  to_thread.scope = "thread";
  refused = update_saved_memory_item(capsule.db(), *id, to_thread);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ERR_INVALID_SCOPE: project/thread scope requires scope_id");
}

TEST(SavedMemoryUpdate, RefusalOrderForMissingItem) {
  MemoryCapsule capsule;
  // Item 99 does not exist and the key is blank as well, but the type is judged first, before the
  // row is looked up.
  UpdateSavedMemoryItemRequest bad_type;
  bad_type.type = "x";
  bad_type.key = " ";
  auto r = update_saved_memory_item(capsule.db(), 99, bad_type);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_INVALID_TYPE: type must be preference|rule|commitment|heuristic");
  // With no bad type in the way, the missing item is reported ahead of the blank key, so the key
  // is judged after the lookup.
  UpdateSavedMemoryItemRequest blank_key;
  blank_key.key = " ";
  r = update_saved_memory_item(capsule.db(), 99, blank_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_NOT_FOUND: saved memory item does not exist");
}

TEST(SavedMemoryUpdate, ReactivatingAnOldItemWinsOverTheNewer) {
  MemoryCapsule capsule;
  auto old_item = create_saved_memory_item(capsule.db(), item("tone", "a"));
  auto new_item = create_saved_memory_item(capsule.db(), item("tone", "b"));
  ASSERT_TRUE(old_item && new_item);
  // Creating the second item deprecated the first. Setting the status back to active runs the
  // conflict rule again, and this time the item being updated wins, although it is the older one.
  // The decision lists item 2 as deprecated.
  UpdateSavedMemoryItemRequest activate;
  activate.status = "active";
  ASSERT_TRUE(update_saved_memory_item(capsule.db(), *old_item, activate));
  EXPECT_EQ(capsule.item_status(*old_item), "active");
  EXPECT_EQ(capsule.item_status(*new_item), "deprecated");
  EXPECT_EQ(capsule.decisions(*old_item).back(),
            "updated {\"conflicts_deprecated\":[2],\"key\":\"tone\",\"status\":\"active\"}");
}

TEST(SavedMemoryConfirmDeprecate, StatesStampsAndDecisions) {
  MemoryCapsule capsule;
  auto old_item = create_saved_memory_item(capsule.db(), item("tone", "a"));
  auto new_item = create_saved_memory_item(capsule.db(), item("tone", "b"));
  ASSERT_TRUE(old_item && new_item);

  // Confirming works on a deprecated item: it becomes active again, gets a confirmation time and
  // displaces the newer item with the same key.
  ASSERT_TRUE(confirm_saved_memory_item(capsule.db(), *old_item));
  EXPECT_EQ(capsule.item_status(*old_item), "active");
  EXPECT_EQ(capsule.item_status(*new_item), "deprecated");
  EXPECT_TRUE(
      capsule.text("SELECT last_confirmed_at FROM saved_memory_items WHERE id = ?1", {*old_item}));
  EXPECT_EQ(capsule.decisions(*old_item).back(), "confirmed {\"conflicts_deprecated\":[2]}");
  // The losing item gets a decision of its own, which names the winner and the operation that
  // caused the change.
  EXPECT_EQ(capsule.decisions(*new_item).back(),
            "auto_deprecated_conflict {\"reason\":\"confirm_item\",\"winner_item_id\":1}");

  // Deprecating twice is no error, and the second call is recorded as well, so two equal decisions
  // end the history. They carry no data, hence "null".
  ASSERT_TRUE(deprecate_saved_memory_item(capsule.db(), *old_item));
  ASSERT_TRUE(deprecate_saved_memory_item(capsule.db(), *old_item));
  const auto decisions = capsule.decisions(*old_item);
  EXPECT_EQ(decisions[decisions.size() - 1], "deprecated_manual null");
  EXPECT_EQ(decisions[decisions.size() - 2], "deprecated_manual null");
  // Deprecating promotes nothing.
  EXPECT_EQ(capsule.item_status(*new_item), "deprecated");

  // Both functions share one signature, so a single loop can check that a missing item is refused
  // the same way by each.
  for (auto op : {&confirm_saved_memory_item, &deprecate_saved_memory_item}) {
    auto missing = op(capsule.db(), 77);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ERR_NOT_FOUND: saved memory item does not exist");
  }
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_decisions WHERE item_id = 77"), 0);
}

// A decision insert that fails late (after the item row and the conflict policy's writes) must
// leave nothing behind: the item operations each run in one transaction.
TEST(SavedMemoryTransactions, LateFailureLeavesNothingChanged) {
  MemoryCapsule capsule;
  auto rival = create_saved_memory_item(capsule.db(), item("tone", "a"));
  ASSERT_TRUE(rival);
  // Installed after the rival is stored, since its own "created" decision would be refused
  // otherwise. Conflict decisions such as "auto_deprecated_conflict" are not in the list, so those
  // writes still succeed and have to be rolled back with the rest.
  capsule.exec(
      "CREATE TRIGGER refuse_decisions BEFORE INSERT ON saved_memory_decisions "
      "WHEN NEW.action IN ('created', 'updated', 'confirmed', 'deprecated_manual') "
      "BEGIN SELECT RAISE(ABORT, 'decision refused'); END");
  // COALESCE is needed for last_confirmed_at: a NULL there would turn the whole joined text into
  // NULL and hide changes in the other columns.
  const auto snapshot = [&] {
    return capsule.texts(
        "SELECT id || status || updated_at || COALESCE(last_confirmed_at, '') || value "
        "FROM saved_memory_items ORDER BY id");
  };
  const auto before = snapshot();
  const auto decisions_before = capsule.integer("SELECT COUNT(*) FROM saved_memory_decisions");

  // Uses the rival's key, so the attempt reaches the conflict rule, and the rival's deprecation
  // must be undone too.
  auto created = create_saved_memory_item(capsule.db(), item("tone", "b"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "decision refused");

  UpdateSavedMemoryItemRequest change;
  change.value = "c";
  auto updated = update_saved_memory_item(capsule.db(), *rival, change);
  ASSERT_FALSE(updated);
  auto confirmed = confirm_saved_memory_item(capsule.db(), *rival);
  ASSERT_FALSE(confirmed);
  auto deprecated = deprecate_saved_memory_item(capsule.db(), *rival);
  ASSERT_FALSE(deprecated);

  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_decisions"), decisions_before);
  // sqlite_sequence holds the highest id handed out to an AUTOINCREMENT table. A value of 1 means
  // the refused create gave its id back as well.
  EXPECT_EQ(capsule.integer("SELECT seq FROM sqlite_sequence WHERE name = 'saved_memory_items'"),
            1);
}

TEST(SavedMemoryDecisions, NewestFirstWithLimitAndOffset) {
  MemoryCapsule capsule;
  auto id = create_saved_memory_item(capsule.db(), item("k"));
  ASSERT_TRUE(id);
  // Adds 449 decisions to the "created" one, 450 in all. The summaries n1 to n449 make the
  // position of a page visible.
  capsule.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 449) "
      "INSERT INTO saved_memory_decisions (item_id, action, summary) "
      "SELECT 1, 'deprecated_manual', 'n' || i FROM n");
  auto page = list_saved_memory_decisions(capsule.db(), {.item_id = *id});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 200u);
  EXPECT_EQ(page->front().summary, "n449");
  // The first page holds n449 down to n250, so the second begins at n249.
  auto next =
      list_saved_memory_decisions(capsule.db(), {.item_id = *id, .limit = 200, .offset = 200});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->front().summary, "n249");
  auto all = list_saved_memory_decisions(capsule.db(), {.item_id = *id, .limit = 1000});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 450u);
  // The oldest decision comes last, and that is the one written when the item was created.
  EXPECT_EQ(all->back().action, "created");
  EXPECT_EQ(all->back().data_json, "{\"conflicts_deprecated\":[]}");
  // An item id without decisions gives an empty list, not an error.
  auto none = list_saved_memory_decisions(capsule.db(), {.item_id = 42});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qm
