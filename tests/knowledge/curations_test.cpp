// Evidence sets on a real capsule: sort positions, cascades through foreign keys, the update's
// keep rules and the all-or-nothing reorder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knowledge/capsule_seed.h"
#include "knowledge/curations.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using testing::SeededCapsule;

// Exercises evidence sets and their items on a new capsule for each test, seeded with two messages
// in one thread and one empty set. Tests add items through the library and read the set back as
// ids or as sort orders, which shows separately who is in the list and which numbers they got.
// Plain SQL steps in where a test needs a state of its own making, such as a gap in the positions,
// a deleted message or a trigger that refuses an update.
class CurationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto project = capsule.project("Research");
    thread = capsule.thread(project, "Reading");
    first = capsule.message(thread, "first message");
    second = capsule.message(thread, "second message");
    set = make("Evidence");
  }
  std::int64_t make(const std::string& name) {
    auto made = create_curation(capsule.db(), name, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? made->id : 0;
  }
  // An `into` of 0 stands for the fixture's own set. The ASSERT leaves only this helper, so after
  // a failed add the calling test still runs on.
  void add(std::int64_t message, std::optional<std::int64_t> sort = std::nullopt,
           std::int64_t into = 0) {
    auto added = add_curation_item(capsule.db(), into ? into : set, std::nullopt, message,
                                   std::nullopt, sort);
    ASSERT_TRUE(added) << added.error();
  }
  std::vector<std::int64_t> sort_orders(std::int64_t of) {
    auto items = list_curation_items(capsule.db(), of);
    EXPECT_TRUE(items) << items.error();
    std::vector<std::int64_t> orders;
    for (const auto& item : *items) orders.push_back(item.sort_order);
    return orders;
  }
  std::vector<std::int64_t> item_ids(std::int64_t of) {
    auto items = list_curation_items(capsule.db(), of);
    EXPECT_TRUE(items) << items.error();
    std::vector<std::int64_t> ids;
    for (const auto& item : *items) ids.push_back(item.id);
    return ids;
  }
  SeededCapsule capsule;
  std::int64_t thread = 0, first = 0, second = 0, set = 0;
};

TEST_F(CurationsTest, CreateAnswersWhatItStoredAndListsNewestFirst) {
  auto made = create_curation(capsule.db(), "  Spaced ", "why");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "  Spaced ");
  EXPECT_EQ(made->description, "why");
  // This time has a "T", an optional fraction and a "+00:00" offset, unlike the plain form with a
  // space that annotations store.
  EXPECT_THAT(made->created_at,
              ::testing::MatchesRegex(
                  "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00"));
  auto all = list_curations(capsule.db());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The fixture made "Evidence" earlier, so the new set comes first, and it must equal the created
  // answer in full.
  EXPECT_EQ((*all)[0], *made);
}

TEST_F(CurationsTest, SortOrderFollowsTheHighest) {
  add(first);
  add(second);
  EXPECT_THAT(sort_orders(set), ElementsAre(0, 1));
  // Moves the second item from 1 to 9 to leave a gap. The explicit 5 is then stored as given, and
  // the last add gets 10: one past the highest, not one past the latest (6) or the item count (3).
  capsule.exec("UPDATE curation_items SET sort_order = 9 WHERE sort_order = 1");
  add(first, 5);
  add(second);
  EXPECT_THAT(sort_orders(set), ElementsAre(0, 5, 9, 10));
}

TEST_F(CurationsTest, ItemsCarryTheirMessageAndEqualOrdersComeNewestFirst) {
  add(first, 3);
  add(second, 3);
  add(first, 3);  // the same message twice: two items
  auto items = list_curation_items(capsule.db(), set);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_GT((*items)[0].id, (*items)[1].id);
  EXPECT_GT((*items)[1].id, (*items)[2].id);
  // All three items share order 3, so the middle one is the second added, the only one on the
  // second message.
  const auto& item = (*items)[1];
  EXPECT_EQ(item.source_message_id, second);
  EXPECT_EQ(item.thread_id, thread);
  EXPECT_EQ(item.project_name, "Research");
  EXPECT_EQ(item.thread_title, "Reading");
  EXPECT_EQ(item.role, "user");
  EXPECT_EQ(item.content, "second message");
  EXPECT_FALSE(item.group_id);
  // An unknown set answers an empty list, not an error.
  auto none = list_curation_items(capsule.db(), 999);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CurationsTest, ForeignKeysCascadeAndRefuse) {
  add(first);
  add(second);
  const auto other = make("Other");
  add(first, std::nullopt, other);
  // A deleted message leaves every set.
  capsule.exec("DELETE FROM messages WHERE id = ?1", {first});
  // The first message was in both sets: this one keeps its item on the second message, and the
  // other is left empty.
  EXPECT_EQ(item_ids(set).size(), 1u);
  EXPECT_TRUE(item_ids(other).empty());
  // A deleted set takes its items along.
  ASSERT_TRUE(delete_curation(capsule.db(), set));
  EXPECT_EQ(capsule.scalar("SELECT COUNT(*) FROM curation_items WHERE curation_id = ?1", {set}), 0);
  ASSERT_TRUE(delete_curation(capsule.db(), 12345));  // no such set: fine

  // Each case has exactly one bad reference, in turn the set, the message and the group. The rest
  // still exist at this point, so each refusal can be traced to a single foreign key.
  for (auto [curation, message, group] :
       {std::tuple{std::int64_t{999}, second, std::optional<std::int64_t>()},
        std::tuple{other, std::int64_t{999}, std::optional<std::int64_t>()},
        std::tuple{other, second, std::optional<std::int64_t>(77)}}) {
    auto refused =
        add_curation_item(capsule.db(), curation, group, message, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  }
}

TEST_F(CurationsTest, UpdateKeepsWhatIsNotGiven) {
  // Two updates with one field each: the second must not wipe the description that the first one
  // set.
  ASSERT_TRUE(update_curation(capsule.db(), set, std::nullopt, "described"));
  ASSERT_TRUE(update_curation(capsule.db(), set, "Renamed", std::nullopt));
  auto all = list_curations(capsule.db());
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].name, "Renamed");
  EXPECT_EQ((*all)[0].description, "described");
  // An empty string is a given value and replaces the description; only nullopt keeps the old one.
  ASSERT_TRUE(update_curation(capsule.db(), set, std::nullopt, ""));
  all = list_curations(capsule.db());
  EXPECT_EQ((*all)[0].description, "");
  auto missing = update_curation(capsule.db(), 404, "x", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Curation not found");
}

TEST_F(CurationsTest, ReorderGivesPositionsAndIgnoresOtherSets) {
  for (int i = 0; i < 3; ++i) add(first);
  const auto ids = item_ids(set);  // all at 0, 1, 2
  const auto other = make("Other");
  add(second, 7, other);
  const auto foreign = item_ids(other).front();
  const auto a = ids[0], b = ids[1], c = ids[2];
  // Positions come from the index in the list: c gets 0, a gets 1 and b gets 3. The foreign id
  // uses up index 2 but is not touched, as it belongs to another set, so its item stays at 7.
  ASSERT_TRUE(reorder_curation_items(capsule.db(), set, {c, a, foreign, b}));
  EXPECT_THAT(item_ids(set), ElementsAre(c, a, b));
  EXPECT_THAT(sort_orders(set), ElementsAre(0, 1, 3));
  EXPECT_THAT(sort_orders(other), ElementsAre(7));
  // An empty list is accepted and leaves the positions as they were.
  ASSERT_TRUE(reorder_curation_items(capsule.db(), set, {}));
  EXPECT_THAT(sort_orders(set), ElementsAre(0, 1, 3));
  ASSERT_TRUE(remove_curation_item(capsule.db(), a));
  ASSERT_TRUE(remove_curation_item(capsule.db(), 999999));
  EXPECT_THAT(item_ids(set), ElementsAre(c, b));
}

TEST_F(CurationsTest, AFailedReorderChangesNothing) {
  add(first);
  add(second);
  const auto ids = item_ids(set);
  // A trigger that refuses one position makes the third update fail part-way.
  capsule.exec(
      "CREATE TRIGGER refuse_two BEFORE UPDATE OF sort_order ON curation_items "
      "WHEN NEW.sort_order = 2 BEGIN SELECT RAISE(ABORT, 'position two refused'); END");
  // The steps would put ids[1] at 0, ids[0] at 1 and ids[1] at 2, where the trigger fires. ABORT
  // undoes only the statement it stops, so the first two updates vanish only if the whole reorder
  // is rolled back. Without that, the set would read ids[1], ids[0].
  auto reordered = reorder_curation_items(capsule.db(), set, {ids[1], ids[0], ids[1]});
  ASSERT_FALSE(reordered);
  EXPECT_EQ(reordered.error(), "position two refused");
  EXPECT_THAT(item_ids(set), ElementsAre(ids[0], ids[1]));
  EXPECT_THAT(sort_orders(set), ElementsAre(0, 1));
}

}  // namespace
}  // namespace qm
