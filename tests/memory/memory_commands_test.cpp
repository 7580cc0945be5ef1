// The memory commands through the dispatcher, as the page calls them: answers in their wire form
// and the open-capsule rule.

#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace qm {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own page and
// a newly created capsule. The tests rely on this when they expect the first proposal or item they
// create to have id 1.
class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = page.call("create_capsule", {{"path", "memory.db"}, {"passphrase", "pw"}});
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without an open
    // capsule.
    ASSERT_TRUE(created.ok) << created.text;
  }
  // Runs even when an ASSERT has ended the test early, so a local API started by MemoryApiCommands
  // is still told to stop.
  void TearDown() override {
    (void)page.call("configure_local_memory_api", {{"req", {{"enabled", false}}}});
  }

  CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return page.call(name, std::move(args));
  }

  CommandFixture page;
};

TEST_F(MemoryCommands, ProposalLifecycleAnswersInWireForm) {
  const nlohmann::json payload = {
      {"memory_item",
       {{"type", "preference"}, {"scope", "global"}, {"key", "tone"}, {"value", "Short"}}}};
  // payload_json is a string that holds JSON text, hence the dump, while the request around it is
  // an ordinary object.
  auto created = call("create_memory_proposal", {{"req",
                                                  {{"proposal_type", "saved_memory"},
                                                   {"target_scope", "global"},
                                                   {"payload_json", payload.dump()}}}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text, "1");

  // The proposal exists but has not been reviewed yet, so the apply has to be refused.
  auto early =
      call("apply_memory_proposal", {{"proposalId", 1}, {"req", nlohmann::json::object()}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.text, "ERR_INVALID_STATE: saved memory proposals must be accepted before apply");

  const auto ok_null = [](const CommandReply& r) { return r.ok && r.text == "null"; };
  EXPECT_TRUE(
      ok_null(call("review_memory_proposal",
                   {{"proposalId", 1}, {"req", {{"status", "accepted"}, {"actor", "user"}}}})));
  EXPECT_TRUE(
      ok_null(call("apply_memory_proposal", {{"proposalId", 1}, {"req", {{"actor", "user"}}}})));
  auto items = call("list_saved_memory_items", {{"req", {{"status", "active"}}}});
  ASSERT_TRUE(items.ok);
  EXPECT_EQ(nlohmann::json::parse(items.text)[0]["source_kind"], "memory_proposal");
  EXPECT_TRUE(ok_null(
      call("revert_memory_proposal", {{"proposalId", 1}, {"req", nlohmann::json::object()}})));

  auto proposals = call("list_memory_proposals", {{"req", nlohmann::json::object()}});
  ASSERT_TRUE(proposals.ok);
  // The revert takes the proposal back to the status it had before the apply, so it reads accepted
  // and not applied.
  EXPECT_EQ(nlohmann::json::parse(proposals.text)[0]["status"], "accepted");
  auto actions = call("list_memory_proposal_actions", {{"proposalId", 1}});
  ASSERT_TRUE(actions.ok);
  // Create, review, apply and revert make four entries; the refused early apply leaves none.
  EXPECT_EQ(nlohmann::json::parse(actions.text).size(), 4u);
  auto actors = call("list_memory_proposal_actors");
  ASSERT_TRUE(actors.ok);
  // Review and apply name user as the actor, while create and revert name nobody. Only one action
  // is counted under system, so the counts add up to 3 although the log has 4 entries.
  EXPECT_EQ(actors.text, R"([{"actor":"system","count":1},{"actor":"user","count":2}])");
}

TEST_F(MemoryCommands, SavedItemCommands) {
  auto created =
      call("create_saved_memory_item",
           {{"req", {{"type", "rule"}, {"scope", "global"}, {"key", "k"}, {"value", "v"}}}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text, "1");
  EXPECT_EQ(call("confirm_saved_memory_item", {{"itemId", 1}}).text, "null");
  EXPECT_EQ(call("deprecate_saved_memory_item", {{"itemId", 1}}).text, "null");
  // Brings the deprecated item back to active. The health counts and the injection below depend on
  // this step.
  EXPECT_EQ(call("update_saved_memory_item", {{"itemId", 1}, {"req", {{"status", "active"}}}}).text,
            "null");
  auto decisions = call("list_saved_memory_decisions", {{"req", {{"item_id", 1}, {"limit", 2}}}});
  ASSERT_TRUE(decisions.ok);
  // The update was the last change made, so finding it at index 0 shows that decisions come newest
  // first.
  EXPECT_EQ(nlohmann::json::parse(decisions.text)[0]["action"], "updated");
  auto missing = call("confirm_saved_memory_item", {{"itemId", 9}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "ERR_NOT_FOUND: saved memory item does not exist");

  auto health = call("get_memory_health");
  ASSERT_TRUE(health.ok);
  EXPECT_EQ(health.text, R"({"active_count":1,"deprecated_count":0,"pending_proposal_count":0,)"
                         R"("old_unconfirmed_count":0,"conflict_count":0,"conflicts":[]})");
  // A max_items of 0 does not mean an empty injection: the item still comes out, under a heading
  // with its type, as a line of scope, key and value.
  auto injection = call("build_saved_memory_injection", {{"req", {{"max_items", 0}}}});
  ASSERT_TRUE(injection.ok);
  EXPECT_EQ(nlohmann::json::parse(injection.text)["payload"], "rule:\n- [global:k] v");
  auto stats = call("get_memory_explainability_stats");
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(nlohmann::json::parse(stats.text)[0]["memory_id"], 1);
}

TEST_F(MemoryCommands, MemoryApiCommands) {
  auto status = call("get_local_memory_api_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.text, R"({"enabled":false,"url":null,"port":null})");
  // Port 0 asks the system for a free port, so the expected text below is built from the port the
  // reply reports.
  auto started = call("configure_local_memory_api", {{"req", {{"enabled", true}, {"port", 0}}}});
  ASSERT_TRUE(started.ok) << started.text;
  const auto port = nlohmann::json::parse(started.text)["port"].get<int>();
  EXPECT_EQ(started.text, R"({"enabled":true,"url":"http://127.0.0.1:)" + std::to_string(port) +
                              R"(","port":)" + std::to_string(port) + "}");
  EXPECT_EQ(call("get_local_memory_api_status").text, started.text);
  auto stopped = call("configure_local_memory_api", {{"req", {{"enabled", false}}}});
  EXPECT_EQ(stopped.text, R"({"enabled":false,"url":null,"port":null})");
}

// A plain TEST, because the MemoryCommands fixture would open a capsule in SetUp. Even switching
// the API off is refused here, while asking for its status is answered.
TEST(MemoryCommandsClosed, NeedAnOpenCapsuleExceptTheApiStatus) {
  CommandFixture page;
  EXPECT_EQ(page.call("confirm_saved_memory_item", {{"itemId", 1}}).text, "No open capsule");
  EXPECT_EQ(page.call("configure_local_memory_api", {{"req", {{"enabled", false}}}}).text,
            "No open capsule");
  EXPECT_EQ(page.call("export_memory_bundle", {{"req", nlohmann::json::object()}}).text,
            "No open capsule");
  EXPECT_TRUE(page.call("get_local_memory_api_status").ok);
}

}  // namespace
}  // namespace qm
