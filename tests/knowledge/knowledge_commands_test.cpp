// The seventeen knowledge commands through the dispatcher, as the page calls them, against a
// capsule created by its own command in a fresh application data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/db.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Calls the knowledge commands by name with JSON arguments and checks the reply text, which is
// JSON on success and a bare message on rejection. Two helpers take a reply apart, and each
// records a test failure when the outcome is the other one. One table drives the check that the
// commands refuse to run while no capsule is open. The remaining tests share a fixture that
// creates a capsule through its own command and then seeds rows with plain SQL, so ids 1 and 2 are
// known in advance. Within a test the calls build on each other, so their order matters.
json answer_of(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  if (!reply.ok) return json();
  return json::parse(reply.text);
}

// A rejection is plain text and must not be parsed as JSON. If the command succeeds against
// expectation, its answer is returned, so the caller's comparison shows it too.
std::string rejection_of(const CommandReply& reply) {
  EXPECT_FALSE(reply.ok) << reply.text;
  return reply.text;
}

// Every knowledge command with arguments it reads successfully.
const std::vector<std::pair<const char*, json>>& knowledge_calls() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // ids need not exist, since the calls are made with no capsule open. The arguments must still be
  // complete, or a command could be rejected for a missing key instead of the missing capsule.
  static const std::vector<std::pair<const char*, json>> calls = {
      {"retrieve", {{"request", {{"query", "x"}}}}},
      {"rebuild_fulltext_index", json::object()},
      {"get_index_status", json::object()},
      {"create_annotation", {{"targetType", "project"}, {"targetId", 1}, {"title", "t"}}},
      {"list_annotations_for_target", {{"targetType", "project"}, {"targetId", 1}}},
      {"list_annotations_global", {{"filter", json::object()}}},
      {"delete_annotation", {{"id", 1}}},
      {"create_memory_fragment", {{"projectId", 1}, {"threadId", 1}, {"title", "t"}}},
      {"list_memory_fragments", json::object()},
      {"create_curation", {{"name", "n"}}},
      {"update_curation", {{"id", 1}}},
      {"delete_curation", {{"id", 1}}},
      {"list_curations", json::object()},
      {"add_curation_item", {{"curationId", 1}, {"sourceMessageId", 1}}},
      {"list_curation_items", {{"curationId", 1}}},
      {"remove_curation_item", {{"itemId", 1}}},
      {"reorder_curation_items", {{"curationId", 1}, {"orderedItemIds", json::array()}}},
  };
  return calls;
}

TEST(KnowledgeCommands, EveryCommandNeedsAnOpenCapsule) {
  CommandFixture fx;
  // The loop cannot notice an entry that was dropped from the table, so the count is pinned. A new
  // knowledge command needs a row above and a new number here.
  ASSERT_EQ(knowledge_calls().size(), 17u);
  for (const auto& [name, args] : knowledge_calls()) {
    // Adds the command's name to a failure, which would otherwise look the same for each pass of
    // the loop.
    SCOPED_TRACE(name);
    EXPECT_EQ(rejection_of(fx.call(name, args)), "No open capsule");
  }
}

// Each test gets a new fixture with its own capsule, so rows made in one test are not seen in
// another and the seeded ids hold throughout.
class KnowledgeCommandsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relative path is resolved inside the data folder, as the next line relies on. Creating a
    // capsule also leaves it open, so the tests call commands without opening it first.
    ASSERT_TRUE(fx.call("create_capsule", {{"path", "k.db"}, {"passphrase", "pw"}}).ok);
    path = fx.data_dir() / "k.db";
    // The rows go in through a separate connection, past the commands. Parents come before
    // children, so each reference points at a row that exists.
    auto db = open_runs_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "INSERT INTO projects (id, name, created_at) VALUES (1, 'Launch', '2026-01-01T00:00:00Z');"
        "INSERT INTO threads (id, project_id, title, created_at) VALUES "
        "(1, 1, 'Plans', '2026-01-01T00:00:00Z');"
        "INSERT INTO sessions (id, thread_id, started_at) VALUES (1, 1, '2026-01-01T00:00:00Z');"
        "INSERT INTO messages (id, session_id, role, content, created_at) VALUES "
        "(1, 1, 'user', 'the launch budget', '2026-01-02T00:00:00Z'),"
        "(2, 1, 'assistant', 'a budget plan', '2026-01-03T00:00:00Z');"));
  }
  CommandFixture fx;
  std::filesystem::path path;
};

// The first status is read while the worker may be at any stage, so just the message count and the
// number of fields are checked there. Exact values are compared after the wait.
TEST_F(KnowledgeCommandsOpen, IndexStatusRebuildAndRetrieve) {
  // The capsule's worker builds the missing index once the capsule is open; the status tells.
  const json before = answer_of(fx.call("get_index_status"));
  EXPECT_EQ(before["db_messages"], 2);
  // Eight fields are the seven in the expected object below plus last_rebuild_at.
  EXPECT_EQ(before.size(), 8u) << before.dump();
  ASSERT_TRUE(fx.wait_for_index());
  json caught_up = answer_of(fx.call("get_index_status"));
  EXPECT_TRUE(caught_up["last_rebuild_at"].is_string());
  // The time differs on each run. Its type is checked first, then it is taken out so the rest can
  // be compared as a whole.
  caught_up.erase("last_rebuild_at");
  EXPECT_EQ(caught_up,
            json::parse(R"({"exists":true,"indexed_docs":2,"db_messages":2,"needs_rebuild":false,)"
                        R"("pending_changes":0,"catching_up":false,"rebuilding":false})"));
  const CommandReply rebuilt = fx.call("rebuild_fulltext_index");
  ASSERT_TRUE(rebuilt.ok) << rebuilt.text;
  // A command with nothing to hand back answers the JSON text null, not an empty string.
  EXPECT_EQ(rebuilt.text, "null");
  EXPECT_EQ(answer_of(fx.call("get_index_status"))["needs_rebuild"], false);

  // With no mode given the search is lexical and carries no debug part.
  const json lexical = answer_of(fx.call("retrieve", {{"request", {{"query", "budget"}}}}));
  EXPECT_EQ(lexical["used_mode"], "lexical");
  EXPECT_TRUE(lexical["debug"].is_null());
  EXPECT_EQ(lexical["hits"].size(), 2u);
  // Semantic mode falls back here: the hits equal the lexical ones, and the debug part says so.
  const json semantic = answer_of(
      fx.call("retrieve", {{"request", {{"query", "budget"}, {"mode", "semantic_only"}}}}));
  EXPECT_EQ(semantic["hits"], lexical["hits"]);
  EXPECT_EQ(semantic["debug"]["fallback_applied"], true);
  const json hybrid = answer_of(fx.call(
      "retrieve", {{"request", {{"query", "launch budget"}, {"mode", "hybrid"}, {"top_k", 1}}}}));
  ASSERT_EQ(hybrid["hits"].size(), 1u);
  // Message 1 holds both "launch" and "budget", message 2 just "budget", so message 1 takes the
  // single place that top_k 1 allows.
  EXPECT_EQ(hybrid["hits"][0]["message_id"], 1);
  EXPECT_EQ(hybrid["debug"]["candidate_pool_size"], 4);

  EXPECT_THAT(rejection_of(fx.call("retrieve", {{"request", {{"query", "x"}, {"top_k", 0}}}})),
              HasSubstr("top_k"));
  EXPECT_THAT(rejection_of(fx.call("retrieve", {{"request", {{"query", "budget AND"}}}})),
              StartsWith("Failed to parse query: "));
  // A null scope is not the same as an absent one. It fails while the request is read, so the
  // message names the request argument.
  EXPECT_THAT(
      rejection_of(fx.call("retrieve", {{"request", {{"query", "x"}, {"scope", nullptr}}}})),
      HasSubstr("request"));
}

TEST_F(KnowledgeCommandsOpen, Annotations) {
  // The caller names just the target. Project and thread are found from it: message 2 belongs to
  // session 1, that to thread 1, and that to project 1. Null for note or tags is accepted and
  // comes back as null.
  const json made = answer_of(fx.call("create_annotation", {{"targetType", "message"},
                                                            {"targetId", 2},
                                                            {"title", "Note"},
                                                            {"note", nullptr},
                                                            {"tags", nullptr}}));
  EXPECT_EQ(made["kind"], "annotation");
  EXPECT_EQ(made["project_id"], 1);
  EXPECT_EQ(made["thread_id"], 1);
  EXPECT_TRUE(made["note"].is_null());
  EXPECT_TRUE(made["tags"].is_null());
  EXPECT_EQ(made.size(), 11u);
  // Target types are matched with their case, so "Message" is refused where "message" works.
  EXPECT_EQ(rejection_of(fx.call("create_annotation",
                                 {{"targetType", "Message"}, {"targetId", 2}, {"title", "x"}})),
            "Unsupported target_type: Message");
  EXPECT_EQ(rejection_of(fx.call("create_annotation",
                                 {{"targetType", "thread"}, {"targetId", 42}, {"title", "x"}})),
            "Thread with id 42 not found");
  // Still one annotation: the two rejected calls stored nothing.
  EXPECT_EQ(answer_of(fx.call("list_annotations_global", {{"filter", json::object()}})).size(), 1u);
  // The filter key is required even though an empty object is a valid filter.
  EXPECT_EQ(rejection_of(fx.call("list_annotations_global")),
            "invalid args `filter` for command `list_annotations_global`: command "
            "list_annotations_global missing required key filter");
  EXPECT_EQ(answer_of(fx.call("list_annotations_for_target",
                              {{"targetType", "message"}, {"targetId", 2}, {"kind", "annotation"}}))
                .size(),
            1u);
  // Deleting an unknown id is no error and leaves the other annotation in place.
  EXPECT_EQ(fx.call("delete_annotation", {{"id", 999}}).text, "null");
  EXPECT_EQ(fx.call("delete_annotation", {{"id", made["id"]}}).text, "null");
  EXPECT_TRUE(answer_of(fx.call("list_annotations_global", {{"filter", json::object()}})).empty());
}

TEST_F(KnowledgeCommandsOpen, Fragments) {
  // Without a messageId the fragment belongs to the thread as a whole, so its message_id is null.
  const json on_thread = answer_of(
      fx.call("create_memory_fragment", {{"projectId", 1}, {"threadId", 1}, {"title", "t"}}));
  EXPECT_TRUE(on_thread["message_id"].is_null());
  EXPECT_EQ(on_thread["project_name"], "Launch");
  EXPECT_EQ(
      rejection_of(fx.call("create_memory_fragment",
                           {{"projectId", 1}, {"threadId", 1}, {"messageId", 77}, {"title", "t"}})),
      "Message with id 77 not found");
  // The fragment refused for message 77 left no row behind.
  EXPECT_EQ(answer_of(fx.call("list_memory_fragments")).size(), 1u);
  // A null projectId lists the same as an omitted one, while an unknown project gives an empty
  // list and no error.
  EXPECT_EQ(answer_of(fx.call("list_memory_fragments", {{"projectId", nullptr}})).size(), 1u);
  EXPECT_TRUE(answer_of(fx.call("list_memory_fragments", {{"projectId", 2}})).empty());
}

TEST_F(KnowledgeCommandsOpen, EvidenceSets) {
  EXPECT_EQ(answer_of(fx.call("list_curations")), json::array());
  const json set = answer_of(fx.call("create_curation", {{"name", "Set"}, {"description", "d"}}));
  EXPECT_EQ(set["name"], "Set");
  const auto id = set["id"].get<std::int64_t>();
  EXPECT_EQ(fx.call("add_curation_item", {{"curationId", id}, {"sourceMessageId", 1}}).text,
            "null");
  EXPECT_EQ(
      fx.call("add_curation_item", {{"curationId", id}, {"sourceMessageId", 2}, {"note", "n"}})
          .text,
      "null");
  // Message 9 does not exist. The database's own constraint refuses the row, and its text reaches
  // the caller unchanged.
  EXPECT_EQ(
      rejection_of(fx.call("add_curation_item", {{"curationId", id}, {"sourceMessageId", 9}})),
      "FOREIGN KEY constraint failed");
  json items = answer_of(fx.call("list_curation_items", {{"curationId", id}}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size(), 14u);
  const auto first = items[0]["id"], second = items[1]["id"];
  EXPECT_EQ(fx.call("reorder_curation_items",
                    {{"curationId", id}, {"orderedItemIds", json::array({second, first})}})
                .text,
            "null");
  items = answer_of(fx.call("list_curation_items", {{"curationId", id}}));
  EXPECT_EQ(items[0]["id"], second);
  // Only the name is sent, and the description "d" must survive, as checked below. Unlike a
  // delete, an update of an unknown id is rejected.
  EXPECT_EQ(fx.call("update_curation", {{"id", id}, {"name", "Renamed"}}).text, "null");
  EXPECT_EQ(rejection_of(fx.call("update_curation", {{"id", 999}})), "Curation not found");
  EXPECT_EQ(answer_of(fx.call("list_curations"))[0]["description"], "d");
  EXPECT_EQ(fx.call("remove_curation_item", {{"itemId", first}}).text, "null");
  // One item is still in the set. Deleting the set takes that item along, and listing by the old
  // id answers an empty array.
  EXPECT_EQ(fx.call("delete_curation", {{"id", id}}).text, "null");
  EXPECT_TRUE(answer_of(fx.call("list_curation_items", {{"curationId", id}})).empty());
}

}  // namespace
}  // namespace qm
