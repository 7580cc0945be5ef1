// Annotations and memory fragments on a real capsule: the target rules, the derived scope, the
// global filter with every field and its clamps, and the fragment view.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knowledge/annotations.h"
#include "knowledge/capsule_seed.h"
#include "knowledge/curations.h"
#include "knowledge/fragments.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using testing::SeededCapsule;
using ::testing::UnorderedElementsAre;

// Runs the annotation and memory fragment calls on a newly seeded capsule for each test, checking
// the returned values and, through plain SQL, what the tables hold. SetUp builds a chain in which
// each step needs an earlier one: project, thread, message, then a curation whose item points at
// that message. The helpers check for errors themselves, so test bodies can compare plain rows and
// ids, while refusals are tested by calling the library directly. The fixed ids 3, 5 and 9 differ,
// so a project id stored where a thread id belongs shows up as a mismatch.
class AnnotationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = capsule.project("Research", 3);
    other_project = capsule.project("Other", 5);
    thread = capsule.thread(project, "Reading", 9);
    message = capsule.message(thread, "An answer");
    auto set = create_curation(capsule.db(), "Evidence", std::nullopt);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with
    // curation or item still 0.
    ASSERT_TRUE(set) << set.error();
    curation = set->id;
    ASSERT_TRUE(add_curation_item(capsule.db(), curation, std::nullopt, message, std::nullopt,
                                  std::nullopt));
    // The add is checked for success alone, so the id is read back here. The capsule is new and
    // this is its one item, so the highest id is the right one.
    item = capsule.scalar("SELECT MAX(id) FROM curation_items");
  }

  // Records a failure without stopping and then hands back a default Annotation, because an ASSERT
  // cannot leave a function that returns a value. A test that relies on the returned id therefore
  // reports this failure first and further mismatches after it.
  Annotation create(const std::string& type, std::int64_t id, const std::string& title = "t",
                    std::optional<std::string> note = std::nullopt,
                    std::optional<std::string> tags = std::nullopt,
                    std::optional<std::string> kind = std::nullopt) {
    auto made = create_annotation(capsule.db(), type, id, title, note, tags, kind);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : Annotation{};
  }

  // Keeps the rows in the order the query gave them. Tests about paging rely on that order; tests
  // about which rows match must sort the ids or use an unordered matcher.
  std::vector<std::int64_t> listed(const ListAnnotationsFilter& filter) {
    auto rows = list_annotations_global(capsule.db(), filter);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::int64_t> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.id);
    }
    return ids;
  }

  SeededCapsule capsule;
  std::int64_t project = 0, other_project = 0, thread = 0, message = 0, curation = 0, item = 0;
};

TEST_F(AnnotationsTest, EachTargetTypeDerivesItsScope) {
  struct Case {
    std::string type;
    std::int64_t id;
    std::optional<std::int64_t> project_id, thread_id;
  };
  // The expected scope follows the target: a message or thread gives both ids, a project gives
  // itself and no thread, and a curation gives neither. The curation item takes project 3 and
  // thread 9 from the message it points at, not from its curation, which has no scope.
  for (const Case& c :
       {Case{"message", message, project, thread}, Case{"thread", thread, project, thread},
        Case{"project", other_project, other_project, std::nullopt},
        Case{"curation", curation, std::nullopt, std::nullopt},
        Case{"curation_item", item, project, thread}}) {
    SCOPED_TRACE(c.type);
    const auto a = create(c.type, c.id, "Title ", std::nullopt, std::nullopt);
    EXPECT_EQ(a.target_type, c.type);
    EXPECT_EQ(a.target_id, c.id);
    EXPECT_EQ(a.project_id, c.project_id);
    EXPECT_EQ(a.thread_id, c.thread_id);
    EXPECT_EQ(a.title, "Title ");  // stored exactly, untrimmed
    // No kind was passed, so this is the default one.
    EXPECT_EQ(a.kind, "annotation");
    EXPECT_FALSE(a.note);
    EXPECT_FALSE(a.tags);
    EXPECT_FALSE(a.updated_at);
    // The regex must match the whole string, so a "T" separator, a fraction or a zone suffix would
    // fail. LimitAndOffsetClamps writes its times by hand in this same form, so keep the two
    // alike.
    EXPECT_THAT(a.created_at,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  }
}

TEST_F(AnnotationsTest, UnsupportedTypesAndMissingTargetsStoreNothing) {
  struct Case {
    std::string type;
    std::int64_t id;
    std::string error;
  };
  // The first case pairs a wrongly capitalised type with an id that exists, so the type alone can
  // cause the refusal. The five supported types then each get an id that has no row, and each
  // error names its own kind of target.
  for (const Case& c : {Case{"Message", message, "Unsupported target_type: Message"},
                        Case{"session", 1, "Unsupported target_type: session"},
                        Case{"message", 404, "Message with id 404 not found"},
                        Case{"thread", 42, "Thread with id 42 not found"},
                        Case{"project", 77, "Project with id 77 not found"},
                        Case{"curation", 8, "Curation with id 8 not found"},
                        Case{"curation_item", 6, "Curation item with id 6 not found"}}) {
    SCOPED_TRACE(c.type);
    auto made = create_annotation(capsule.db(), c.type, c.id, "t", std::nullopt, std::nullopt,
                                  std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_EQ(capsule.scalar("SELECT COUNT(*) FROM annotations"), 0);
  // A message outside any thread exists but has no scope to derive.
  const auto orphan = capsule.orphan_message("lost");
  auto made = create_annotation(capsule.db(), "message", orphan, "t", std::nullopt, std::nullopt,
                                std::nullopt);
  // The orphan's session id has no row, so the path from message to thread breaks after the
  // message itself was found. That is why the error is not "Message with id ... not found".
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Query returned no rows");
}

TEST_F(AnnotationsTest, DeletedTargetsKeepTheirAnnotations) {
  const auto on_thread = create("thread", thread);
  const auto on_set = create("curation", curation);
  ASSERT_TRUE(delete_curation(capsule.db(), curation));
  capsule.exec("DELETE FROM threads WHERE id = ?1", {thread});
  EXPECT_THAT(listed({}), UnorderedElementsAre(on_thread.id, on_set.id));
  auto for_target = list_annotations_for_target(capsule.db(), "thread", thread, std::nullopt);
  ASSERT_TRUE(for_target);
  ASSERT_EQ(for_target->size(), 1u);
  // The thread row is gone by now, so the project id must have been stored with the annotation
  // when it was made, not looked up on reading.
  EXPECT_EQ((*for_target)[0].project_id, project);
  // Old annotations outlive the target, but a new one needs the target to exist at that moment.
  auto again = create_annotation(capsule.db(), "thread", thread, "t", std::nullopt, std::nullopt,
                                 std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Thread with id 9 not found");
}

TEST_F(AnnotationsTest, GlobalFilterFields) {
  // The tag strings are picked for substring matching: "xaby" holds "ab" inside a word, while
  // "Alpha, beta" has a comma and a space between its a and b. Rows c and b lack tags or a note,
  // so the filters also meet null columns.
  const auto a = create("message", message, "Budget notes", "about money", "Alpha, beta");
  const auto b = create("thread", thread, "Reading list", std::nullopt, "xaby, z", "fragment");
  const auto c = create("project", other_project, "50% done", "misc", std::nullopt);
  const auto d = create("curation", curation, "Evidence", std::nullopt, "beta");
  using F = ListAnnotationsFilter;
  struct Case {
    const char* name;
    F filter;
    std::vector<std::int64_t> expected;
  };
  // Unset fields do not filter, and set ones must all hold. The text in q is trimmed, ignores case
  // and is looked for in title, note and tags; blanks alone, even the wide space U+3000, count as
  // no filter. A "%" finds all four rows though only c contains one, so it works as a wildcard.
  // Tags are split at commas and each must occur somewhere in the row's tags: "alpha, BETA" finds
  // a but not d, which has only beta. Empty pieces between commas are dropped.
  const std::vector<Case> cases = {
      {"none", F{}, {a.id, b.id, c.id, d.id}},
      {"kind", F{.kind = "fragment"}, {b.id}},
      {"kind is exact", F{.kind = "Fragment"}, {}},
      {"target type", F{.target_type = "message"}, {a.id}},
      {"project", F{.project_id = project}, {a.id, b.id}},
      {"thread", F{.thread_id = thread}, {a.id, b.id}},
      {"q in title", F{.q = "  budget\t"}, {a.id}},
      {"q in note", F{.q = "MONEY"}, {a.id}},
      {"q in tags", F{.q = "xab"}, {b.id}},
      {"q of blanks", F{.q = " \u3000 "}, {a.id, b.id, c.id, d.id}},
      {"q wildcard", F{.q = "%"}, {a.id, b.id, c.id, d.id}},
      {"tag substring", F{.tags = "Ab"}, {b.id}},
      {"every tag", F{.tags = "alpha, BETA"}, {a.id}},
      {"one tag", F{.tags = "beta"}, {a.id, d.id}},
      {"tags of commas", F{.tags = " , ,, "}, {a.id, b.id, c.id, d.id}},
      {"everything",
       F{.kind = "annotation",
         .target_type = "message",
         .project_id = project,
         .thread_id = thread,
         .q = "notes",
         .tags = "alpha"},
       {a.id}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = listed(c.filter);
    // Rows made within the same second share a created_at, so their order is not tested here.
    // Sorting by id gives creation order, which is how the expected lists are written.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.expected);
  }
}

TEST_F(AnnotationsTest, LimitAndOffsetClamps) {
  // One transaction around the loop spares a separate commit for each of the 1005 inserts.
  capsule.exec("BEGIN");
  // Five rows more than the upper limit of 1000 make that clamp visible. Each row gets its own
  // second, from 00:00:00 to 00:16:44 for i = 1004, so the order by time has no ties.
  for (int i = 0; i < 1005; ++i) {
    capsule.exec(
        "INSERT INTO annotations (target_type, target_id, title, kind, created_at) VALUES "
        "('project', 3, 't', 'annotation', printf('2026-01-01 00:%02d:%02d', ?1 / 60, ?1 % 60))",
        {std::int64_t{i}});
  }
  capsule.exec("COMMIT");
  using F = ListAnnotationsFilter;
  // With no limit given the list stops at 200. Given limits are pulled into 1 to 1000, so 0 and -5
  // both answer one row, not none and not an error.
  EXPECT_EQ(listed(F{}).size(), 200u);
  EXPECT_EQ(listed(F{.limit = 0}).size(), 1u);
  EXPECT_EQ(listed(F{.limit = -5}).size(), 1u);
  EXPECT_EQ(listed(F{.limit = 5000}).size(), 1000u);
  // A negative offset counts as 0.
  EXPECT_EQ(listed(F{.limit = 3, .offset = -2}), listed(F{.limit = 3}));
  const auto three = listed(F{.limit = 3});
  // Offset 1 with limit 2 must give the second and third of the three newest rows, which also
  // shows that the order is stable between calls.
  EXPECT_EQ(listed(F{.limit = 2, .offset = 1}),
            std::vector<std::int64_t>(three.begin() + 1, three.end()));
  // Newest first by the stored time.
  const auto newest = listed(F{.limit = 1});
  // The row inserted last has both the latest time and the highest id, so MAX(id) names the
  // newest.
  EXPECT_EQ(newest, std::vector<std::int64_t>{capsule.scalar("SELECT MAX(id) FROM annotations")});
}

TEST_F(AnnotationsTest, TargetListAndDelete) {
  const auto first = create("message", message, "one");
  const auto second = create("message", message, "two", std::nullopt, std::nullopt, "fragment");
  // Sits on another target and must appear in none of the lists below.
  create("thread", thread, "elsewhere");
  auto all = list_annotations_for_target(capsule.db(), "message", message, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto fragments = list_annotations_for_target(capsule.db(), "message", message, "fragment");
  ASSERT_TRUE(fragments);
  ASSERT_EQ(fragments->size(), 1u);
  EXPECT_EQ((*fragments)[0].id, second.id);
  // Listing does not validate the type: an unsupported one answers an empty list, where
  // create_annotation would refuse it.
  auto unknown = list_annotations_for_target(capsule.db(), "Message", message, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());

  EXPECT_TRUE(delete_annotation(capsule.db(), first.id));
  EXPECT_TRUE(delete_annotation(capsule.db(), 123456));  // no such row: still fine
  auto left = list_annotations_for_target(capsule.db(), "message", message, std::nullopt);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, second.id);
}

TEST_F(AnnotationsTest, FragmentAnswersTheStoredRowNotTheGivenIds) {
  // The page passes project 5 and thread 42 (no such thread): the fragment is stored on the
  // message, with its own project and thread, and answered as stored.
  auto made =
      create_memory_fragment(capsule.db(), other_project, 42, message, "Key point", "note", "a,b");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->project_id, project);
  EXPECT_EQ(made->thread_id, thread);
  EXPECT_EQ(made->message_id, message);
  EXPECT_EQ(made->project_name, "Research");
  EXPECT_EQ(made->thread_title, "Reading");
  EXPECT_EQ(made->title, "Key point");
  EXPECT_EQ(made->note, "note");
  EXPECT_EQ(made->tags, "a,b");
  auto listed_now = list_memory_fragments(capsule.db(), std::nullopt, std::nullopt);
  ASSERT_TRUE(listed_now);
  ASSERT_EQ(listed_now->size(), 1u);
  // Compares whole rows, so the answer to a create and the row in the list must agree in every
  // compared field, names and titles included.
  EXPECT_EQ((*listed_now)[0], *made);

  // The same target and title again: the answer is the new row.
  auto again = create_memory_fragment(capsule.db(), project, thread, message, "Key point",
                                      std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  // Both rows share target and title, so a lookup by those could answer the older one. Only the id
  // tells them apart.
  EXPECT_GT(again->id, made->id);
}

TEST_F(AnnotationsTest, FragmentTargetsAndTheirErrors) {
  auto on_thread = create_memory_fragment(capsule.db(), project, thread, std::nullopt, "Whole",
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(on_thread) << on_thread.error();
  // Without a message the fragment is attached to the thread itself, so there is no message id to
  // answer.
  EXPECT_FALSE(on_thread->message_id);
  EXPECT_EQ(on_thread->thread_id, thread);

  // When a message is given it is the target, so the error names it even though thread 9 exists.
  auto missing_message =
      create_memory_fragment(capsule.db(), project, thread, 999, "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing_message);
  EXPECT_EQ(missing_message.error(), "Message with id 999 not found");
  auto missing_thread = create_memory_fragment(capsule.db(), project, 77, std::nullopt, "x",
                                               std::nullopt, std::nullopt);
  ASSERT_FALSE(missing_thread);
  EXPECT_EQ(missing_thread.error(), "Thread with id 77 not found");
  // Only the "Whole" fragment remains; the two refused calls left no row.
  EXPECT_EQ(capsule.scalar("SELECT COUNT(*) FROM annotations"), 1);
}

TEST_F(AnnotationsTest, FragmentListFilters) {
  const auto other_thread = capsule.thread(other_project, "Elsewhere");
  auto a = create_memory_fragment(capsule.db(), project, thread, message, "a", std::nullopt,
                                  "Alpha,beta");
  auto b = create_memory_fragment(capsule.db(), other_project, other_thread, std::nullopt, "b",
                                  std::nullopt, std::nullopt);
  // Both results are dereferenced for their ids further down, so the test must stop here if either
  // failed.
  ASSERT_TRUE(a && b);
  // Fragment-kind annotations without a thread never list; one on an evidence item does.
  create("project", project, "no thread", std::nullopt, "alpha", "fragment");
  const auto on_item = create("curation_item", item, "item", std::nullopt, "alpha", "fragment");

  // Sorts by id, so the expected lists below are written in creation order: a, b, on_item.
  auto ids = [&](std::optional<std::int64_t> p, std::optional<std::string> tag) {
    auto rows = list_memory_fragments(capsule.db(), p, tag);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::int64_t> out;
    for (const auto& row : *rows) out.push_back(row.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector{a->id, b->id, on_item.id}));
  EXPECT_EQ(ids(other_project, std::nullopt), (std::vector{b->id}));
  // The tag is matched without regard to case: a holds "Alpha,beta" and the item "alpha". Fragment
  // b has no tags and drops out.
  EXPECT_EQ(ids(std::nullopt, "ALPHA"), (std::vector{a->id, on_item.id}));
  EXPECT_EQ(ids(std::nullopt, ""), (std::vector{a->id, on_item.id}));  // untagged ones drop

  auto item_row = list_memory_fragments(capsule.db(), std::nullopt, "alpha");
  ASSERT_TRUE(item_row);
  for (const auto& row : *item_row) {
    if (row.id == on_item.id) {
      // The item points at a message, but the annotation's target is the item, so the fragment
      // carries no message id.
      EXPECT_FALSE(row.message_id);
    }
  }
  // A deleted project takes its fragments out of this list, not out of the annotations.
  capsule.exec("DELETE FROM projects WHERE id = ?1", {other_project});
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector{a->id, on_item.id}));
  EXPECT_EQ(capsule.scalar("SELECT COUNT(*) FROM annotations WHERE id = ?1", {b->id}), 1);
}

}  // namespace
}  // namespace qm
