// The library's commands as the page calls them: each answers "No open capsule" without one, and
// with one open the answers are the records' JSON (null where a command has no value).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// Parses a reply the command accepted. A refused one records a test failure with its text and
// comes back as null JSON. Null is also what a command without a value answers, so the recorded
// failure is what keeps a refusal from passing as such an answer.
json answer(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  return reply.ok ? json::parse(reply.text) : json();
}

// The fixture opens no capsule here. The exact reply text matters as much as the refusal: the
// import, for example, must name the missing capsule and say nothing about its zip path.
TEST(LibraryPageCalls, EveryCommandNeedsAnOpenCapsule) {
  CommandFixture fx;
  const std::vector<std::pair<std::string, json>> calls = {
      {"import_ai_export", {{"provider", "chatgpt"}, {"path", "/nowhere.zip"}}},
      {"create_project", {{"name", "x"}}},
      {"list_projects", json::object()},
      {"rename_project", {{"projectId", 1}, {"newName", "x"}}},
      {"delete_project", {{"projectId", 1}}},
      {"list_threads", {{"projectId", 1}}},
      {"create_manual_thread", {{"projectId", 1}, {"title", "x"}}},
      {"rename_thread", {{"threadId", 1}, {"newTitle", "x"}}},
      {"delete_thread", {{"threadId", 1}}},
      {"get_thread_messages", {{"threadId", 1}}},
      {"get_thread_source_info", {{"threadId", 1}}},
      {"get_project_workspace_overview", {{"projectId", 1}}},
      {"copy_library_thread_to_project", {{"sourceThreadId", 1}, {"targetProjectId", 2}}},
      {"review_thread_for_memory", {{"threadId", 1}}},
      {"list_sessions_for_thread", {{"threadId", 1}}},
      {"list_messages_for_session", {{"sessionId", 1}}},
      {"append_message_to_session", {{"sessionId", 1}, {"role", "user"}, {"content", "x"}}},
      {"append_message_to_thread", {{"threadId", 1}, {"role", "user"}, {"content", "x"}}},
      {"update_message_content", {{"messageId", 1}, {"newContent", "x"}}},
      {"delete_message", {{"messageId", 1}}},
      {"get_message_thread_id", {{"messageId", 1}}},
      {"add_message_to_project", {{"projectId", 1}, {"messageId", 1}}},
      {"list_source_assets", json::object()},
      {"get_source_asset_data_url", {{"assetId", 1}}},
  };
  // Pins the size of the table, so an entry added or dropped by accident stops the test before the
  // loop runs.
  ASSERT_EQ(calls.size(), 24u);
  for (const auto& [name, args] : calls) {
    const CommandReply reply = fx.call(name, args);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.text, "No open capsule") << name;
  }
}

// One continuous story: import, copy, append, edit, refused delete, counts. Ids are taken from
// earlier replies, so the steps can't be reordered freely.
TEST(LibraryPageCalls, AnImportedThreadCopiedIntoAProject) {
  CommandFixture fx;
  // The capsule stays open for the calls that follow. The relative path lands in the fixture's
  // data folder, where the next test looks for it.
  ASSERT_TRUE(fx.call("create_capsule", {{"path", "a.db"}, {"passphrase", "pw"}}).ok);
  testing::TempDir exports;
  const auto zip = exports / "grok.zip";
  // One conversation holding one response and no media, which gives the counts 1 and 0 in the
  // import's answer and a message_count of 1 on its thread.
  testing::write_zip(zip, {{"prod-grok-backend.json", R"({"conversations": [
      {"conversation": {"title": "Hello", "create_time": "2024-01-01T00:00:00Z"},
       "responses": [{"response": {"message": "hi there", "sender": "human",
                                   "create_time": "2024-01-01T00:00:01Z"}}]}]})"}});
  EXPECT_EQ(answer(fx.call("import_ai_export", {{"provider", "grok"}, {"path", zip.string()}})),
            "Imported 1 Grok conversations and 0 media assets.");
  const json projects = answer(fx.call("list_projects"));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["origin"], "grok");
  const json threads = answer(fx.call("list_threads", {{"projectId", projects[0]["id"]}}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["message_count"], 1);
  // An imported thread is not a copy of another, so it has no source to report and the answer is
  // null.
  EXPECT_EQ(answer(fx.call("get_thread_source_info", {{"threadId", threads[0]["id"]}})), json());

  const json work = answer(fx.call("create_project", {{"name", "Work"}}));
  // A null title asks for the default one, built from the source's title: "Hello" becomes "Copy of
  // Hello".
  const json copy = answer(fx.call(
      "copy_library_thread_to_project",
      {{"sourceThreadId", threads[0]["id"]}, {"targetProjectId", work["id"]}, {"title", nullptr}}));
  EXPECT_EQ(copy["title"], "Copy of Hello");
  const json info = answer(fx.call("get_thread_source_info", {{"threadId", copy["id"]}}));
  EXPECT_EQ(info["source_provider"], "grok");
  const json appended =
      answer(fx.call("append_message_to_thread",
                     {{"threadId", copy["id"]}, {"role", "user"}, {"content", "more"}}));
  EXPECT_EQ(appended["content"], "more");
  EXPECT_EQ(answer(fx.call("update_message_content",
                           {{"messageId", appended["id"]}, {"newContent", "changed"}})),
            json());
  // The message is taken from the imported thread, not from the copy, so the origin rule refuses
  // the delete.
  const CommandReply refused = fx.call(
      "delete_message",
      {{"messageId",
        answer(fx.call("get_thread_messages", {{"threadId", threads[0]["id"]}}))[0]["id"]}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Only manual messages can be deleted.");
  const json overview =
      answer(fx.call("get_project_workspace_overview", {{"projectId", work["id"]}}));
  EXPECT_EQ(overview["copied_thread_count"], 1);
  // One message came with the copy and one was appended to it. The edit changed text only, so the
  // count stays 2.
  EXPECT_EQ(overview["message_count"], 2);
  EXPECT_EQ(answer(fx.call("list_source_assets", {{"sourceProvider", nullptr}})), json::array());
}

// The commands borrow the connection the open capsule holds: it enforces foreign keys, and a
// capsule file that vanished while open is not created again by a command.
TEST(LibraryPageCalls, TheOpenCapsulesConnectionEnforcesForeignKeysAndCreatesNoFile) {
  CommandFixture fx;
  ASSERT_TRUE(fx.call("create_capsule", {{"path", "a.db"}, {"passphrase", "pw"}}).ok);
  // The new capsule holds no project 777, so the refusal comes from the database's own constraint
  // and its message reaches the page unchanged.
  const CommandReply orphan = fx.call("create_manual_thread", {{"projectId", 777}, {"title", "x"}});
  EXPECT_FALSE(orphan.ok);
  EXPECT_EQ(orphan.text, "FOREIGN KEY constraint failed");
  const json project = answer(fx.call("create_project", {{"name", "P"}}));
  EXPECT_EQ(answer(fx.call("list_projects")).size(), 1u);

  // The file is removed while the connection to it is still open, which POSIX systems allow.
  const auto file = fx.data_dir() / "a.db";
  ASSERT_TRUE(std::filesystem::remove(file));
  (void)fx.call("list_projects");
  (void)fx.call("rename_project", {{"projectId", project["id"]}, {"newName", "Q"}});
  // The replies of the two calls above are ignored; only the file counts. A command that opened
  // the path itself in a creating mode would bring the file back and fail here.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace qm
