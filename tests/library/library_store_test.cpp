// The library store on a real capsule: projects, threads, sessions and messages, the append rule,
// the origin rule for edits and deletes, and the database's own refusals.

#include <gtest/gtest.h>

#include "library/library_store.h"
#include "library_fixture.h"

namespace qm {
namespace {

using testing::LibraryCapsule;

class LibraryStore : public LibraryCapsule {};

TEST_F(LibraryStore, ProjectsAreCreatedRenamedListedAndDeleted) {
  auto made = create_project(db(), "  Work  ");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "  Work  ");  // stored as given
  EXPECT_EQ(made->origin, "manual");
  EXPECT_FALSE(made->description);
  EXPECT_EQ(made->message_count, 0);
  exec("INSERT INTO projects (name, created_at, origin) VALUES ('Later', '9999-01-01', 'grok')");

  auto listed = list_projects(db());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "Later");  // newest created_at first
  EXPECT_EQ((*listed)[1], *made);

  struct Rename {
    std::int64_t id;
    std::string name;
    std::string error;  // empty: success
  };
  const std::vector<Rename> cases = {
      {made->id, "   ", "Project name cannot be empty"},
      {made->id, "\t Renamed \n", ""},
      {made->id + 100, "Other", "Project not found"},
      {made->id + 100, "  ", "Project name cannot be empty"},
  };
  for (const Rename& c : cases) {
    auto renamed = rename_project(db(), c.id, c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(renamed) << c.name;
    } else {
      ASSERT_FALSE(renamed) << c.name;
      EXPECT_EQ(renamed.error(), c.error);
    }
  }
  EXPECT_EQ(scalar("SELECT name FROM projects WHERE id = " + std::to_string(made->id)), "Renamed");

  auto removed = remove_project_row(db(), made->id + 100);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Project not found");
  EXPECT_TRUE(remove_project_row(db(), made->id));
  EXPECT_EQ(count("projects"), 1);
}

TEST_F(LibraryStore, ThreadsCountTheirMessagesOverAllSessions) {
  auto project = create_project(db(), "P");
  ASSERT_TRUE(project);
  auto fresh = create_manual_thread(db(), project->id, "");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->origin, "manual");
  EXPECT_EQ(fresh->title, "");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM sessions WHERE thread_id = " + std::to_string(fresh->id) +
             " AND title IS NULL AND kind IS NULL AND started_at = '" + fresh->created_at + "'"),
      "1");

  const auto source = add_source();
  add_message(source.session, "user", "a");
  const std::int64_t second = insert("INSERT INTO sessions (thread_id, started_at, kind) VALUES (" +
                                     std::to_string(source.thread) + ", 's', 'chat')");
  add_message(second, "assistant", "b");
  add_message(second, "user", "c");

  auto listed = list_threads(db(), project->id);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].message_count, 0);
  auto imported = list_threads(db(), source.project);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0].message_count, 3);
  EXPECT_EQ((*imported)[0].origin, "import");
  auto none = list_threads(db(), 999);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A stored origin that is not text lists as null instead of failing the list.
  exec("UPDATE threads SET origin = X'07' WHERE id = " + std::to_string(source.thread));
  imported = list_threads(db(), source.project);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_FALSE((*imported)[0].origin);

  // Titles: any text, and an unknown id changes nothing without an error.
  EXPECT_TRUE(rename_thread(db(), fresh->id, ""));
  EXPECT_TRUE(rename_thread(db(), 12345, "x"));
  EXPECT_EQ(count("threads"), 2);
}

TEST_F(LibraryStore, SessionsNewestFirstAndMessagesOldestFirst) {
  const auto source = add_source();
  const std::int64_t older = source.session;
  const std::int64_t newer = insert("INSERT INTO sessions (thread_id, started_at) VALUES (" +
                                    std::to_string(source.thread) + ", 'x')");
  const std::int64_t m1 = add_message(newer, "user", "one", "2026-09-09");
  const std::int64_t m2 = add_message(older, "assistant", "two", "2020-01-01");
  auto sessions = list_sessions_for_thread(db(), source.thread);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].id, newer);
  EXPECT_EQ((*sessions)[1].kind, "chat");
  EXPECT_FALSE((*sessions)[0].kind);

  auto messages = get_thread_messages(db(), source.thread);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].id, m1);  // by id, not by time
  EXPECT_EQ((*messages)[1].id, m2);
  auto in_session = list_messages_for_session(db(), older);
  ASSERT_TRUE(in_session);
  ASSERT_EQ(in_session->size(), 1u);
  EXPECT_EQ((*in_session)[0], (Message{m2, "assistant", "two", "2020-01-01"}));
}

TEST_F(LibraryStore, AppendFindsTheNewestChatSessionOrOpensOne) {
  struct Case {
    const char* name;
    std::vector<const char*> kinds;  // sessions in id order; nullptr = NULL kind
    int expected;                    // index into kinds, or -1 for a new 'chat' session
  };
  const std::vector<Case> cases = {
      {"no session", {}, -1},
      {"only NULL kind", {nullptr}, 0},
      {"newest is other kind", {"chat", "review"}, 0},
      {"newest NULL after other", {"review", nullptr, "lab"}, 1},
      {"only other kinds", {"review", "lab"}, -1},
      {"two chats", {"chat", "chat"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto project = create_project(db(), c.name);
    ASSERT_TRUE(project);
    const std::int64_t thread =
        insert("INSERT INTO threads (project_id, title, origin, created_at) VALUES (" +
               std::to_string(project->id) + ", 't', 'manual', 'now')");
    std::vector<std::int64_t> ids;
    for (const char* kind : c.kinds) {
      ids.push_back(insert("INSERT INTO sessions (thread_id, started_at, kind) VALUES (" +
                           std::to_string(thread) + ", 's', " +
                           (kind ? "'" + std::string(kind) + "'" : std::string("NULL")) + ")"));
    }
    auto message = insert_thread_message(db(), thread, "user", "hello");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->content, "hello");
    const std::string session =
        scalar("SELECT session_id FROM messages WHERE id = " + std::to_string(message->id));
    if (c.expected >= 0) {
      EXPECT_EQ(session, std::to_string(ids[static_cast<std::size_t>(c.expected)]));
    } else {
      EXPECT_EQ(scalar("SELECT kind || '/' || (title IS NULL) FROM sessions WHERE id = " + session),
                "chat/1");
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE thread_id = " + std::to_string(thread)),
                std::to_string(c.kinds.size() + 1));
    }
  }
}

TEST_F(LibraryStore, InsertsUnderMissingParentsAreRefusedByForeignKeys) {
  auto thread = create_manual_thread(db(), 4242, "orphan");
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("threads"), 0);
  auto message = insert_session_message(db(), 4242, "user", "x");
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "FOREIGN KEY constraint failed");
  auto appended = insert_thread_message(db(), 4242, "user", "x");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "FOREIGN KEY constraint failed");
  auto linked = add_message_to_project(db(), 1, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "FOREIGN KEY constraint failed");
}

TEST_F(LibraryStore, OnlyMessagesOfManualThreadsAreEditedOrDeleted) {
  const auto source = add_source();
  const std::int64_t imported = add_message(source.session, "user", "imported");
  auto project = create_project(db(), "P");
  auto thread = create_manual_thread(db(), project->id, "t");
  auto manual = insert_thread_message(db(), thread->id, "user", "mine");
  ASSERT_TRUE(manual);
  const std::int64_t null_origin_thread =
      insert("INSERT INTO threads (project_id, title, origin, created_at) VALUES (" +
             std::to_string(project->id) + ", 'n', 'Manual', 'x')");
  const std::int64_t null_session = insert("INSERT INTO sessions (thread_id, started_at) VALUES (" +
                                           std::to_string(null_origin_thread) + ", 's')");
  const std::int64_t other_case = add_message(null_session, "user", "case differs");

  for (std::int64_t id : {imported, other_case, std::int64_t{99999}}) {
    EXPECT_FALSE(fetch_message_thread_origin(db(), id));
    auto edited = store_manual_message_content(db(), id, "changed");
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), "Only manual messages can be edited.");
    auto removed = remove_manual_message(db(), id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Only manual messages can be deleted.");
  }
  EXPECT_EQ(scalar("SELECT content FROM messages WHERE id = " + std::to_string(imported)),
            "imported");

  EXPECT_TRUE(fetch_message_thread_origin(db(), manual->id));
  EXPECT_TRUE(store_manual_message_content(db(), manual->id, "edited"));
  EXPECT_EQ(scalar("SELECT content FROM messages WHERE id = " + std::to_string(manual->id)),
            "edited");
  EXPECT_TRUE(remove_manual_message(db(), manual->id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(manual->id)), "0");
}

TEST_F(LibraryStore, MessageThreadIdAndProjectReferences) {
  const auto source = add_source();
  const std::int64_t message = add_message(source.session, "user", "m");
  auto thread_id = get_message_thread_id(db(), message);
  ASSERT_TRUE(thread_id);
  EXPECT_EQ(*thread_id, source.thread);
  auto missing = get_message_thread_id(db(), message + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to get thread ID for message: Query returned no rows");

  EXPECT_TRUE(add_message_to_project(db(), source.project, message, "first", "a,b"));
  EXPECT_TRUE(add_message_to_project(db(), source.project, message, "second", std::nullopt));
  EXPECT_EQ(query("SELECT note, tags FROM project_message_refs"),
            (testing::Rows{{"first", "a,b"}}));
}

TEST_F(LibraryStore, DeletingAThreadTakesItsRowsButARunBlocksIt) {
  const auto source = add_source();
  const std::int64_t message = add_message(source.session, "user", "m");
  exec(
      "INSERT INTO runs (mode, provider, model, status, request_json, thread_id, created_at) "
      "VALUES ('chat', 'p', 'm', 'queued', '{}', " +
      std::to_string(source.thread) + ", 'now')");
  auto blocked = remove_thread_row(db(), source.thread);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("messages"), 1);
  exec("DELETE FROM runs");
  EXPECT_TRUE(remove_thread_row(db(), source.thread));
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(message)), "0");
}

}  // namespace
}  // namespace qm
