// Memory proposals on a real capsule: create with its action, the list's filters, review, the
// action history and actors, and the apply/revert state machine with every refusal.

#include <gtest/gtest.h>

#include "memory/memory_proposals.h"
#include "memory/proposal_apply.h"
#include "memory_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;

// The null scope_id has to count as absent, because a global item that carries a scope id is
// refused. The payload names no evidence, source message or source thread, which is why those
// members come out as null in the decision that apply writes.
constexpr const char* kMessagePayload =
    R"({"kind":"message_answer_memory_proposal","memory_item":{"type":"preference",)"
    R"("scope":"global","scope_id":null,"key":"tone","value":"Short answers",)"
    R"("confidence":0.7,"tags":["chat","review"]}})";

// Takes bare JSON members without their braces and wraps them as memory_item. No "kind" is added.
std::string payload_with_item(const std::string& item_members) {
  return R"({"memory_item":{)" + item_members + "}}";
}

// Gives "status|reviewed_at" for one proposal. In SQL, joining NULL to a text gives NULL, so
// COALESCE keeps the status readable before the first review. The id must exist, since the
// optional result is dereferenced unchecked.
std::string proposal_row(const MemoryCapsule& capsule, std::int64_t id) {
  return *capsule.text(
      "SELECT status || '|' || COALESCE(reviewed_at, 'null') FROM memory_proposals WHERE id = ?1",
      {id});
}

// Lists a proposal's actions oldest first, so back() is the latest one. That is the reverse of
// list_memory_proposal_actions.
std::vector<std::string> actions(const MemoryCapsule& capsule, std::int64_t id) {
  return capsule.texts(
      "SELECT action || ' ' || COALESCE(data_json, 'null') FROM memory_proposal_actions "
      "WHERE proposal_id = ?1 ORDER BY id",
      {id});
}

// Type, scope and payload are free text at this stage: "whatever", "team" and a payload that is
// not JSON all go in, and a payload is judged when it is applied. The create action records the
// type, run and scope but not the payload, and its actor is "system" although the request names
// none.
TEST(MemoryProposals, CreateStoresAnythingWithOneCreateAction) {
  MemoryCapsule capsule;
  auto id = create_memory_proposal(capsule.db(), {"whatever", std::nullopt, "team", "not json"});
  ASSERT_TRUE(id) << id.error();
  auto history = list_memory_proposal_actions(capsule.db(), *id);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].action, "create");
  EXPECT_EQ((*history)[0].actor, "system");
  EXPECT_EQ((*history)[0].notes, "proposal created");
  EXPECT_EQ((*history)[0].data_json,
            R"({"proposal_type":"whatever","source_run_id":null,"target_scope":"team"})");
  EXPECT_EQ(proposal_row(capsule, *id), "pending|null");
}

// Run 404 does not exist in a fresh capsule, so the refusal comes from SQLite's foreign key check
// and its message is passed on unchanged. Both counts must be 0: neither the proposal nor its
// create action may remain.
TEST(MemoryProposals, CreateWithUnknownRunLeavesNothing) {
  MemoryCapsule capsule;
  auto id = create_memory_proposal(capsule.db(), {"summary", 404, "global", "{}"});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_proposals"), 0);
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_proposal_actions"), 0);
}

TEST(MemoryProposals, ListFiltersAndOrder) {
  MemoryCapsule capsule;
  const auto run = capsule.seed_run(std::nullopt);
  auto a = create_memory_proposal(capsule.db(), {"summary", std::nullopt, "global", "{}"});
  auto b = create_memory_proposal(capsule.db(), {"cluster", run, "thread", "{}"});
  auto c = create_memory_proposal(capsule.db(), {"summary", std::nullopt, "project", "{}"});
  ASSERT_TRUE(a && b && c);
  // Fixed times replace the real creation times. The literal ids 1 to 3 hold because a fresh
  // capsule numbers its proposals in insertion order. Proposal 1 lies 250 ms after midnight, and 2
  // and 3 share a time within the last second of the day, which sets up both the tie and the
  // boundary checks below.
  capsule.exec("UPDATE memory_proposals SET created_at = '2026-02-23T00:00:00.250Z' WHERE id = 1");
  capsule.exec("UPDATE memory_proposals SET created_at = '2026-02-23T23:59:59.900Z' WHERE id = 2");
  capsule.exec("UPDATE memory_proposals SET created_at = '2026-02-23T23:59:59.900Z' WHERE id = 3");
  // Moves proposal 1 out of "pending" and gives it a second action, by Ann, for the status and
  // actor filters.
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *a, {"accepted", "Ann", std::nullopt}));

  // Reduces a listing to its ids so that the order can be compared. The check is an EXPECT because
  // gtest's ASSERT macros return void and cannot be used in a lambda that returns a value.
  const auto ids = [&](ListMemoryProposalsRequest req) {
    auto list = list_memory_proposals(capsule.db(), req);
    EXPECT_TRUE(list);
    std::vector<std::int64_t> out;
    if (list) {
      for (const auto& p : *list) out.push_back(p.id);
    }
    return out;
  };
  // 2 and 3 have equal times, so the higher id goes first.
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{3, 2, 1}));
  // An empty status is a filter that matches no row. It is not the same as leaving the status
  // unset.
  EXPECT_EQ(ids({.status = ""}), std::vector<std::int64_t>{});
  EXPECT_EQ(ids({.status = "pending"}), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(ids({.proposal_type = "summary", .target_scope = "project"}),
            std::vector<std::int64_t>{3});
  EXPECT_EQ(ids({.actor = "Ann"}), std::vector<std::int64_t>{1});
  // The filter looks at all actions of a proposal, not just the latest: proposal 1 is still found
  // under "system" through its create action, although Ann acted on it afterwards.
  EXPECT_EQ(ids({.actor = "system"}), (std::vector<std::int64_t>{3, 2, 1}));
  // The bounds compare as text, not as points in time. "00:00:00.250Z" sorts before "00:00:00Z"
  // because '.' is less than 'Z', so proposal 1 drops out although it was created after the bound.
  EXPECT_EQ(ids({.created_from = "2026-02-23T00:00:00Z"}), (std::vector<std::int64_t>{3, 2}));
  // The same text order works the other way here: "23:59:59.900Z" sorts before "23:59:59Z", so 2
  // and 3 stay in.
  EXPECT_EQ(ids({.created_to = "2026-02-23T23:59:59Z"}), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(ids({.source_run_id = run}), std::vector<std::int64_t>{2});
  EXPECT_EQ(ids({.limit = 0}), std::vector<std::int64_t>{});
  // Out of 3, 2, 1 the offset skips 3 and the limit then takes 2.
  EXPECT_EQ(ids({.limit = 1, .offset = 1}), std::vector<std::int64_t>{2});
  // A filter text is a value, never statement text.
  EXPECT_EQ(ids({.status = "pending' OR '1'='1"}), std::vector<std::int64_t>{});
}

TEST(MemoryProposals, ReviewRecordsBothSnapshots) {
  MemoryCapsule capsule;
  auto id = create_memory_proposal(capsule.db(), {"summary", std::nullopt, "global", "{}"});
  ASSERT_TRUE(id);
  // Proposal 999 does not exist, yet the answer is the status error, so the status word is checked
  // before the row is looked up. Matching is case-sensitive, and a review can set neither
  // "applied" nor "pending".
  for (const char* refused : {"Accepted", "applied", "pending"}) {
    auto r = review_memory_proposal(capsule.db(), 999, {refused, std::nullopt, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ERR_INVALID_STATUS: status must be accepted|rejected");
  }
  auto missing =
      review_memory_proposal(capsule.db(), 999, {"accepted", std::nullopt, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ERR_NOT_FOUND: memory proposal does not exist");

  ASSERT_TRUE(review_memory_proposal(capsule.db(), *id, {"accepted", "user", "ok"}));
  // Read between the two reviews, because the second one may replace the stored time while its
  // previous_state must still hold this one.
  const std::string first_time =
      *capsule.text("SELECT reviewed_at FROM memory_proposals WHERE id = ?1", {*id});
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *id, {"accepted", "user", std::nullopt}));
  const auto history = actions(capsule, *id);
  // Create plus two reviews. Accepting an already accepted proposal succeeds and is recorded
  // again. In the snapshots next_state carries the marker "set_now" instead of a time, while
  // previous_state carries what was really stored: null the first time, then the first review's
  // time.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1],
            "review:accepted {\"next_state\":{\"reviewed_at\":\"set_now\",\"status\":\"accepted\"},"
            "\"previous_state\":{\"reviewed_at\":null,\"status\":\"pending\"}}");
  EXPECT_EQ(history[2],
            "review:accepted {\"next_state\":{\"reviewed_at\":\"set_now\",\"status\":\"accepted\"},"
            "\"previous_state\":{\"reviewed_at\":\"" +
                first_time + "\",\"status\":\"accepted\"}}");
}

TEST(MemoryProposals, ActionsNewestFirstAndActorCounts) {
  MemoryCapsule capsule;
  auto a = create_memory_proposal(capsule.db(), {"summary", std::nullopt, "global", "{}"});
  auto b = create_memory_proposal(capsule.db(), {"summary", std::nullopt, "global", "{}"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *a, {"rejected", "Zed", std::nullopt}));
  // A blank actor and, on the next line, a missing one are both accepted, but neither shows up in
  // the actor counts at the end of the test.
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *a, {"accepted", "   ", std::nullopt}));
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *a, {"accepted", std::nullopt, std::nullopt}));
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *b, {"accepted", "alice", std::nullopt}));
  // With all times equal, the order can come from nothing but the action ids.
  capsule.exec("UPDATE memory_proposal_actions SET created_at = '2026-01-01T00:00:00.000Z'");

  auto history = list_memory_proposal_actions(capsule.db(), *a);
  ASSERT_TRUE(history);
  std::vector<std::int64_t> order;
  for (const auto& action : *history) order.push_back(action.id);
  // Ids 1 and 2 are the two create actions and 3 to 5 the reviews of the first proposal, so its
  // history reads 5, 4, 3, 1. Action 2 belongs to the other proposal.
  EXPECT_EQ(order, (std::vector<std::int64_t>{5, 4, 3, 1}));
  // An unknown proposal gives an empty history, not an error.
  auto none = list_memory_proposal_actions(capsule.db(), 999);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto actors = list_memory_proposal_actors(capsule.db());
  ASSERT_TRUE(actors);
  // Sorted by name in byte order, where 'Z' comes before 'a', and not by count, which would put
  // "system" first. The two creates make up its count of 2, so the reviews without an actor are
  // not credited to it.
  EXPECT_EQ(*actors, (std::vector<ProposalActorCount>{{"Zed", 1}, {"alice", 1}, {"system", 2}}));
}

// ---- apply and revert --------------------------------------------------------------------------

TEST(ProposalApply, AcceptedSavedMemoryProposalCreatesItsItem) {
  MemoryCapsule capsule;
  auto id = create_memory_proposal(capsule.db(),
                                   {"saved_memory", std::nullopt, "global", kMessagePayload});
  ASSERT_TRUE(id);
  // A saved_memory proposal has to be accepted before apply takes it. A pending one is refused.
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *id, {"accepted", "user", std::nullopt}));
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), *id, {"user", "go"}));

  // The item points back to its origin: source_kind is "memory_proposal" and source_id is the
  // proposal's id, 1. The tags array ["chat","review"] is stored as the single text "chat,review".
  EXPECT_EQ(capsule.text("SELECT type || '|' || scope || '|' || COALESCE(scope_id, 'null') || "
                         "'|' || key || '|' || value || '|' || confidence || '|' || status || "
                         "'|' || source_kind || '|' || source_id || '|' || tags || '|' || pinned "
                         "FROM saved_memory_items"),
            "preference|global|null|tone|Short answers|0.7|active|memory_proposal|1|chat,review|0");
  // Comparing the whole list also shows that no conflict decision was written, as there was no
  // older item to displace.
  EXPECT_EQ(capsule.decisions(1),
            std::vector<std::string>{
                "created_from_proposal {\"conflicts_deprecated\":[],\"evidence\":null,"
                "\"proposal_id\":1,\"proposal_kind\":\"message_answer_memory_proposal\","
                "\"source_message_id\":null,\"source_thread_id\":null}"});
  EXPECT_EQ(capsule.item_status(1), "active");
  // The first 8 characters are "applied|". The time after them cannot be known in advance.
  EXPECT_EQ(proposal_row(capsule, *id).substr(0, 8), "applied|");
  const auto history = actions(capsule, *id);
  // The time is read after the apply and still equals the one in previous_state, so apply keeps a
  // reviewed_at that the review had already set. "set_now_or_existing" in next_state stands for
  // that choice. The list of created item ids ties the action to the item.
  EXPECT_EQ(history.back(),
            "apply {\"created_saved_memory_item_ids\":[1],\"next_state\":{\"reviewed_at\":"
            "\"set_now_or_existing\",\"status\":\"applied\"},\"previous_state\":{\"reviewed_at\":"
            "\"" +
                *capsule.text("SELECT reviewed_at FROM memory_proposals") +
                "\",\"status\":\"accepted\"},\"proposal_type\":\"saved_memory\","
                "\"source_run_id\":null,\"target_scope\":\"global\"}");
}

// Shows how apply reads each member of memory_item: what is stored, what is quietly treated as
// absent, and which refusal comes first when a member is missing or wrong.
TEST(ProposalApply, MemoryItemMembers) {
  struct Case {
    const char* name;
    std::string item;
    const char* stored;  // scope_id|confidence|tags, or the refusal
  };
  // Ends in a comma, so a case can continue with its scope members directly.
  const std::string base = R"("type":"rule","key":"k","value":"v",)";
  // Confidence takes any JSON number, and a text such as "0.5" becomes null without a refusal.
  // Tags in a list are joined before the blank test: [" a",1,"b"] gives " a,b", [" "] gives a
  // blank and so null, but [" ",""] gives " ," and is kept. A scope_id must be a JSON integer: 5.0
  // and "5" count as absent, which a thread or project scope then refuses. Missing members are
  // reported before bad words, so a missing key wins over the type "x".
  const Case cases[] = {
      {"integer confidence", base + R"("scope":"global","confidence":1)", "null|1.0|null"},
      {"text confidence", base + R"("scope":"global","confidence":"0.5")", "null|null|null"},
      {"one tags text kept", base + R"("scope":"global","tags":"chat-answer,needs-review")",
       "null|null|chat-answer,needs-review"},
      {"blank tags text", base + R"("scope":"global","tags":"  ")", "null|null|null"},
      {"list skips non-texts", base + R"("scope":"global","tags":[" a",1,"b"])", "null|null| a,b"},
      {"list of one blank", base + R"("scope":"global","tags":[" "])", "null|null|null"},
      {"list joins blanks with commas", base + R"("scope":"global","tags":[" ",""])",
       "null|null| ,"},
      {"thread id", base + R"("scope":"thread","scope_id":5)", "5|null|null"},
      {"global with id", base + R"("scope":"global","scope_id":5)",
       "ERR_INVALID_SCOPE: global scope must not provide scope_id"},
      {"fraction id counts as absent", base + R"("scope":"thread","scope_id":5.0)",
       "ERR_INVALID_SCOPE: project/thread scope requires scope_id"},
      {"text id counts as absent", base + R"("scope":"project","scope_id":"5")",
       "ERR_INVALID_SCOPE: project/thread scope requires scope_id"},
      {"missing type", R"("scope":"global","key":"k","value":"v")",
       "ERR_INVALID_PAYLOAD: memory_item.type is required"},
      {"non-text scope", R"("type":"rule","scope":1,"key":"k","value":"v")",
       "ERR_INVALID_PAYLOAD: memory_item.scope is required"},
      {"missing key before bad type", R"("type":"x","scope":"global","value":"v")",
       "ERR_INVALID_PAYLOAD: memory_item.key is required"},
      {"missing value", R"("type":"rule","scope":"global","key":"k")",
       "ERR_INVALID_PAYLOAD: memory_item.value is required"},
      {"bad type", R"("type":"Rule","scope":"global","key":"k","value":"v")",
       "ERR_INVALID_TYPE: type must be preference|rule|commitment|heuristic"},
      {"bad scope", R"("type":"rule","scope":"all","key":"k","value":"v")",
       "ERR_INVALID_SCOPE: scope must be global|project|thread"},
      {"blank key", R"("type":"rule","scope":"global","key":"   ","value":"v")",
       "ERR_INVALID_KEY: key must not be empty"},
      {"blank value", R"("type":"rule","scope":"global","key":"k","value":"\n")",
       "ERR_INVALID_VALUE: value must not be empty"},
  };
  for (const auto& c : cases) {
    // A new capsule for each case keeps the row counts at zero or one and lets the item query do
    // without an id.
    MemoryCapsule capsule;
    // Seeded straight into "accepted" with no review time and no actions, so the refusal branch
    // can expect "accepted|null" and an action count of 0.
    const auto id = capsule.seed_proposal("saved_memory", "accepted", payload_with_item(c.item));
    auto applied = apply_memory_proposal(capsule.db(), id, {});
    const std::string expected = c.stored;
    // The expected text itself tells the two kinds of case apart: a refusal starts with "ERR_",
    // anything else is a stored row.
    if (expected.starts_with("ERR_")) {
      ASSERT_FALSE(applied) << c.name;
      EXPECT_EQ(applied.error(), expected) << c.name;
      EXPECT_EQ(proposal_row(capsule, id), "accepted|null") << c.name;
      EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_proposal_actions"), 0) << c.name;
      EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_items"), 0) << c.name;
    } else {
      ASSERT_TRUE(applied) << c.name << ": " << applied.error();
      // printf fixes confidence at one decimal, so the integer 1 reads as 1.0. The CASE is needed
      // because SQLite's printf would turn a NULL confidence into 0.0 and hide that nothing was
      // stored.
      EXPECT_EQ(capsule.text("SELECT COALESCE(scope_id, 'null') || '|' || "
                             "CASE WHEN confidence IS NULL THEN 'null' ELSE printf('%.1f', "
                             "confidence) END || '|' || "
                             "COALESCE(tags, 'null') FROM saved_memory_items"),
                expected)
          << c.name;
    }
  }
}

TEST(ProposalApply, PayloadProblems) {
  struct Case {
    const char* payload;
    const char* error_start;
  };
  // Just the start of the error is compared, as the JSON library's own message follows in the
  // first case. The other two payloads parse, but "[1]" is not an object and "x" is not an object
  // as memory_item, and both give the same refusal.
  const Case cases[] = {
      {"not json", "ERR_INVALID_PAYLOAD: proposal payload is not valid JSON: "},
      {"[1]", "ERR_INVALID_PAYLOAD: saved_memory proposal missing memory_item"},
      {R"({"memory_item":"x"})", "ERR_INVALID_PAYLOAD: saved_memory proposal missing memory_item"},
  };
  for (const auto& c : cases) {
    MemoryCapsule capsule;
    const auto id = capsule.seed_proposal("saved_memory", "accepted", c.payload);
    auto applied = apply_memory_proposal(capsule.db(), id, {});
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with(c.error_start)) << applied.error();
    // A bad payload does not use up the proposal: it stays accepted and unstamped.
    EXPECT_EQ(proposal_row(capsule, id), "accepted|null");
  }
}

TEST(ProposalApply, StatusRefusals) {
  struct Case {
    const char* type;
    const char* status;
    const char* error;
  };
  // The payload is a good one in these cases, so the status alone causes the refusal. A rejected
  // saved_memory proposal gets the general "rejected" text, which shows that this check comes
  // before the rule that such proposals must be accepted.
  const Case cases[] = {
      {"summary", "rejected", "ERR_INVALID_STATE: rejected proposal cannot be applied"},
      {"saved_memory", "rejected", "ERR_INVALID_STATE: rejected proposal cannot be applied"},
      {"summary", "applied", "ERR_INVALID_STATE: proposal already applied"},
      {"saved_memory", "pending",
       "ERR_INVALID_STATE: saved memory proposals must be accepted before apply"},
  };
  for (const auto& c : cases) {
    MemoryCapsule capsule;
    const auto id = capsule.seed_proposal(c.type, c.status, kMessagePayload);
    auto applied = apply_memory_proposal(capsule.db(), id, {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM memory_proposal_actions"), 0);
  }
  // An empty capsule, so id 5 is unknown to both apply and revert.
  MemoryCapsule capsule;
  auto missing = apply_memory_proposal(capsule.db(), 5, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ERR_NOT_FOUND: memory proposal does not exist");
  auto missing_revert = revert_memory_proposal(capsule.db(), 5, {});
  ASSERT_FALSE(missing_revert);
  EXPECT_EQ(missing_revert.error(), "ERR_NOT_FOUND: memory proposal does not exist");
}

// A summary needs no acceptance, and its payload is not parsed: "not json at all" applies without
// complaint and creates no items.
TEST(ProposalApply, PendingSummaryAppliesAndRevertsToPending) {
  MemoryCapsule capsule;
  const auto id = capsule.seed_proposal("summary", "pending", "not json at all");
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), id, {}));
  // The proposal was never reviewed, so apply itself has to stamp reviewed_at.
  EXPECT_NE(proposal_row(capsule, id), "applied|null");
  EXPECT_TRUE(actions(capsule, id)
                  .back()
                  .starts_with("apply {\"created_saved_memory_item_ids\":[],\"next_state\""));
  auto again = apply_memory_proposal(capsule.db(), id, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "ERR_INVALID_STATE: proposal already applied");

  ASSERT_TRUE(revert_memory_proposal(capsule.db(), id, {"user", std::nullopt}));
  // Revert puts back the state that apply recorded, including the null time. The stamp set by
  // apply does not survive.
  EXPECT_EQ(proposal_row(capsule, id), "pending|null");
  // Looked up instead of written as a literal, because the revert action must name the very apply
  // action it undoes.
  const auto apply_id = capsule.integer(
      "SELECT id FROM memory_proposal_actions WHERE action = 'apply' AND proposal_id = ?1", {id});
  EXPECT_EQ(actions(capsule, id).back(),
            "revert_apply {\"apply_action_id\":" + std::to_string(apply_id) +
                ",\"previous_state\":{\"reviewed_at\":\"set_now_or_existing\",\"status\":"
                "\"applied\"},\"restored_state\":{\"reviewed_at\":null,\"status\":\"pending\"}}");
  // The first revert set the status back to "pending", so the second one fails the status check.
  auto twice = revert_memory_proposal(capsule.db(), id, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "ERR_INVALID_STATE: only applied proposals can be reverted");
}

TEST(ProposalApply, ApplyRevertApplyRevert) {
  MemoryCapsule capsule;
  const auto id = capsule.seed_proposal("saved_memory", "pending", kMessagePayload);
  ASSERT_TRUE(review_memory_proposal(capsule.db(), id, {"accepted", "user", std::nullopt}));
  // Kept to show that both reverts return to this exact review time and not to a new one.
  const std::string review_time =
      *capsule.text("SELECT reviewed_at FROM memory_proposals WHERE id = ?1", {id});

  ASSERT_TRUE(apply_memory_proposal(capsule.db(), id, {}));
  ASSERT_TRUE(revert_memory_proposal(capsule.db(), id, {}));
  EXPECT_EQ(proposal_row(capsule, id), "accepted|" + review_time);
  EXPECT_EQ(capsule.item_status(1), "active");  // reverting leaves the item

  // The reverted proposal is accepted again and can be applied once more. This makes a second item
  // instead of reusing the first. Item 1 was left active and has the same key and scope, so it is
  // deprecated in favour of item 2.
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), id, {}));
  EXPECT_EQ(capsule.item_status(1), "deprecated");
  EXPECT_EQ(capsule.item_status(2), "active");
  // The conflict is settled before the creation is recorded, so the winner decision comes first.
  // Both decisions name item 1 as the one deprecated.
  EXPECT_EQ(capsule.decisions(2),
            (std::vector<std::string>{
                "conflict_resolution_winner {\"deprecated_item_ids\":[1],\"reason\":"
                "\"apply_saved_memory_proposal\"}",
                "created_from_proposal {\"conflicts_deprecated\":[1],\"evidence\":null,"
                "\"proposal_id\":1,\"proposal_kind\":\"message_answer_memory_proposal\","
                "\"source_message_id\":null,\"source_thread_id\":null}"}));
  // Allowed although the proposal has one revert behind it: that revert names the first apply, and
  // the latest apply has not been reverted yet.
  ASSERT_TRUE(revert_memory_proposal(capsule.db(), id, {}));
  EXPECT_EQ(proposal_row(capsule, id), "accepted|" + review_time);
}

TEST(ProposalApply, RevertRefusals) {
  MemoryCapsule capsule;
  // Seeded as applied but without any action, so there is no snapshot to go back to.
  const auto no_apply = capsule.seed_proposal("summary", "applied", "{}");
  // Has an apply action, but its data_json is NULL.
  const auto no_data = capsule.seed_proposal("summary", "applied", "{}");
  capsule.run("INSERT INTO memory_proposal_actions (proposal_id, action) VALUES (?1, 'apply')",
              {no_data});
  // Here the data is valid JSON, but previous_state is the number 1 and not an object with a
  // status and a time.
  const auto bad_data = capsule.seed_proposal("summary", "applied", "{}");
  capsule.run(
      "INSERT INTO memory_proposal_actions (proposal_id, action, data_json) VALUES (?1, 'apply', "
      "'{\"previous_state\":1}')",
      {bad_data});
  // A real apply and revert leave both actions in the history. The status is then forced back to
  // "applied", so that the revert gets past its status check and has to notice that the latest
  // apply is already undone. The literal id 4 is this proposal, the fourth one seeded.
  const auto reverted = capsule.seed_proposal("summary", "pending", "{}");
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), reverted, {}));
  ASSERT_TRUE(revert_memory_proposal(capsule.db(), reverted, {}));
  capsule.exec("UPDATE memory_proposals SET status = 'applied' WHERE id = 4");

  struct Case {
    std::int64_t id;
    const char* error;
  };
  const Case cases[] = {
      {no_apply, "ERR_INVALID_STATE: no apply action found to revert"},
      {no_data, "ERR_INVALID_STATE: apply action missing data_json"},
      {reverted, "ERR_INVALID_STATE: latest apply already reverted"},
  };
  for (const auto& c : cases) {
    auto r = revert_memory_proposal(capsule.db(), c.id, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Checked apart from the table because the text after the prefix describes the snapshot error in
  // detail.
  auto bad = revert_memory_proposal(capsule.db(), bad_data, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("ERR_INVALID_STATE: bad apply snapshot: ")) << bad.error();
}

TEST(ProposalApply, ReviewingAnAppliedProposalBlocksRevertButKeepsItsItem) {
  MemoryCapsule capsule;
  const auto id = capsule.seed_proposal("saved_memory", "accepted", kMessagePayload);
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), id, {}));
  // A review is accepted even after the apply and overwrites "applied" with "rejected". From then
  // on revert refuses on status alone, and the created item stays active because a review does not
  // touch items.
  ASSERT_TRUE(review_memory_proposal(capsule.db(), id, {"rejected", "user", std::nullopt}));
  auto r = revert_memory_proposal(capsule.db(), id, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_INVALID_STATE: only applied proposals can be reverted");
  EXPECT_EQ(capsule.item_status(1), "active");
}

TEST(ProposalApply, LateFailureRollsEverythingBack) {
  MemoryCapsule capsule;
  // An older item with the payload's key, so that the rollback has existing data to protect as
  // well as new rows to remove.
  capsule.seed_item({.key = "tone", .value = "Long answers"});
  const auto id = capsule.seed_proposal("saved_memory", "accepted", kMessagePayload);
  // Refuses just the apply action, so the other writes of the apply can go through and have to be
  // undone. RAISE(ABORT) cancels the failing statement but not the transaction around it, so the
  // rollback must come from apply_memory_proposal.
  capsule.exec(
      "CREATE TRIGGER refuse_apply BEFORE INSERT ON memory_proposal_actions "
      "WHEN NEW.action = 'apply' BEGIN SELECT RAISE(ABORT, 'apply refused'); END");
  auto applied = apply_memory_proposal(capsule.db(), id, {});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "apply refused");
  EXPECT_EQ(proposal_row(capsule, id), "accepted|null");
  // The one remaining row is the seeded item, still active. Neither the new item nor a decision
  // about either of them is left.
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_items"), 1);
  EXPECT_EQ(capsule.item_status(1), "active");
  EXPECT_EQ(capsule.integer("SELECT COUNT(*) FROM saved_memory_decisions"), 0);
}

}  // namespace
}  // namespace qm
