// The library store on a real capsule: projects, threads, sessions and messages, the append rule,
// the origin rule for edits and deletes, and the database's own refusals.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "library/library_store.h"
#include "library/work_service.h"
#include "library_fixture.h"

namespace qm {
namespace {

using testing::LibraryCapsule;

// Adds nothing to the base fixture. It gives these tests their own suite name, and each test still
// gets a new capsule of its own.
class LibraryStore : public LibraryCapsule {};

// Follows one project from creation to deletion beside a second one written by hand, which must
// survive untouched.
TEST_F(LibraryStore, ProjectsAreCreatedRenamedListedAndDeleted) {
  auto made = create_project(db(), "  Work  ");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "  Work  ");  // stored as given
  EXPECT_EQ(made->origin, "manual");
  EXPECT_FALSE(made->description);
  EXPECT_EQ(made->message_count, 0);
  // The far year sorts ahead of the project just created, whatever today's date is, so the order
  // of the list can be predicted.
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
  // The last two rows share an unknown id but differ in error: a blank name is refused before the
  // id is looked up. The second row shows that a rename trims the name, tab and newline included,
  // which creation does not do.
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
  // The delete with the unknown id removed nothing and the real one removed its own row, so only
  // "Later" is left.
  EXPECT_EQ(count("projects"), 1);
}

// The counts the thread list reads are kept by triggers; through every kind of write they must
// equal a count of the messages through the join, and the list keep its order.
TEST_F(LibraryStore, KeptMessageCountsFollowEveryWrite) {
  // Two projects, each with a thread and a session, so that a write can move messages between
  // sessions, threads and projects.
  const auto first = add_source();
  const auto second = add_source();
  const std::string a = std::to_string(first.session);
  const std::string b = std::to_string(second.session);
  // Recounts from the messages themselves and ignores the kept counts. The left joins keep threads
  // without messages, listed with 0. The result is one text such as "3:2 5:0 ", so a single
  // comparison covers ids, counts and order.
  const auto counted_by_join = [&](std::int64_t project) {
    std::string listed;
    auto st = db().prepare(
        "SELECT t.id, COUNT(m.id) FROM threads t LEFT JOIN sessions s ON s.thread_id = t.id "
        "LEFT JOIN messages m ON m.session_id = s.id WHERE t.project_id = ?1 GROUP BY t.id "
        "ORDER BY t.created_at DESC");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, project));
    while (*st->step()) {
      listed += std::to_string(sqlite3_column_int64(st->handle(), 0)) + ":" +
                std::to_string(sqlite3_column_int64(st->handle(), 1)) + " ";
    }
    return listed;
  };
  // Builds the same text from list_threads, which is the side under test.
  const auto listed_counts = [&](std::int64_t project) {
    std::string listed;
    auto threads = list_threads(db(), project);
    EXPECT_TRUE(threads) << threads.error();
    for (const Thread& t : *threads) {
      listed += std::to_string(t.id) + ":" + std::to_string(t.message_count) + " ";
    }
    return listed;
  };
  // Threads of equal times, so the order of ties shows too.
  for (int i = 0; i < 3; ++i) {
    insert("INSERT INTO threads (project_id, title, created_at) VALUES (" +
           std::to_string(first.project) + ", 'tie', '2025-01-01')");
  }
  // The last of the three tied threads gets a session of its own. The other two stay without one
  // and must still be listed, with a count of 0.
  const std::string tie = scalar("SELECT MAX(id) FROM threads");
  const std::string other = std::to_string(
      insert("INSERT INTO sessions (thread_id, started_at) VALUES (" + tie + ", '2025-01-01')"));

  // The writes build on each other, so their order matters. Sessions a, b and other start with 2,
  // 1 and 1 messages. The delete leaves a with 1, and the move gives a 0 and b 2. The rewrite
  // assigns session_id its own value and must change no count. With b moved, the tie thread holds
  // 2 + 1 = 3, and losing other leaves 2. Deleting b with foreign keys off strands its 2 messages,
  // which count again once b returns under the second thread. Deleting that thread removes them.
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"messages added", "INSERT INTO messages (session_id, role, content, created_at) VALUES (" +
                             a + ", 'user', 'x', 't'), (" + a + ", 'user', 'y', 't'), (" + b +
                             ", 'user', 'z', 't'), (" + other + ", 'user', 'w', 't')"},
      {"a message deleted",
       "DELETE FROM messages WHERE id = (SELECT MIN(id) FROM messages WHERE session_id = " + a +
           ")"},
      {"a message moved to another session",
       "UPDATE messages SET session_id = " + b +
           " WHERE id = (SELECT MAX(id) FROM messages WHERE session_id = " + a + ")"},
      {"a message rewritten in place",
       "UPDATE messages SET content = 'v', session_id = session_id"},
      {"a session moved to another thread",
       "UPDATE sessions SET thread_id = " + tie + " WHERE id = " + b},
      {"a thread moved to another project",
       "UPDATE threads SET project_id = " + std::to_string(second.project) +
           " WHERE id = " + std::to_string(first.thread)},
      {"a session deleted, its messages with it", "DELETE FROM sessions WHERE id = " + other},
      {"a session deleted with foreign keys off, its messages left",
       "PRAGMA foreign_keys = OFF; DELETE FROM sessions WHERE id = " + b +
           "; PRAGMA foreign_keys = ON"},
      {"the left messages' session made again",
       "INSERT INTO sessions (id, thread_id, started_at) VALUES (" + b + ", " +
           std::to_string(second.thread) + ", 't')"},
      {"a thread deleted", "DELETE FROM threads WHERE id = " + std::to_string(second.thread)},
  };
  for (const auto& [what, sql_text] : writes) {
    SCOPED_TRACE(what);
    exec(sql_text);
    // Both projects are checked after each write, because moving a thread or a session lowers one
    // project's count and raises the other's.
    for (const std::int64_t project : {first.project, second.project}) {
      EXPECT_EQ(listed_counts(project), counted_by_join(project));
      auto overview = get_project_workspace_overview(db(), project);
      ASSERT_TRUE(overview) << overview.error();
      // The overview's count is checked against its own full join, as text because scalar()
      // returns text.
      EXPECT_EQ(std::to_string(overview->message_count),
                scalar("SELECT COUNT(*) FROM messages m JOIN sessions s ON s.id = m.session_id "
                       "JOIN threads t ON t.id = s.thread_id WHERE t.project_id = " +
                       std::to_string(project)));
    }
  }
  // Nothing is kept for a session that counts none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_message_counts WHERE messages <= 0"), "0");
}

TEST_F(LibraryStore, ThreadsCountTheirMessagesOverAllSessions) {
  auto project = create_project(db(), "P");
  ASSERT_TRUE(project);
  // An empty title is accepted for a thread, while a project can't be renamed to an empty name.
  auto fresh = create_manual_thread(db(), project->id, "");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->origin, "manual");
  EXPECT_EQ(fresh->title, "");
  // Creating a thread by hand also opens its first session, with no title or kind and the same
  // time as the thread. Appending relies on such a session being usable.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM sessions WHERE thread_id = " + std::to_string(fresh->id) +
             " AND title IS NULL AND kind IS NULL AND started_at = '" + fresh->created_at + "'"),
      "1");

  // One message in the first session and two in the second give the imported thread a count of 3.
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
  // An unknown project id is not an error: the list is just empty.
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
  // This differs from rename_project, which answers "Project not found" for an unknown id.
  EXPECT_TRUE(rename_thread(db(), 12345, "x"));
  // The two are the manual thread and the one from add_source, so renaming an unknown id added no
  // row.
  EXPECT_EQ(count("threads"), 2);
}

// The session with the lower id gets the message with the higher id and the earlier date. Sorting
// by time, or session by session from the oldest, would therefore give a different order from
// sorting by message id.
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
  // add_source writes the kind 'chat'. The other session was inserted without a kind, and it reads
  // back as absent.
  EXPECT_EQ((*sessions)[1].kind, "chat");
  EXPECT_FALSE((*sessions)[0].kind);

  auto messages = get_thread_messages(db(), source.thread);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].id, m1);  // by id, not by time
  EXPECT_EQ((*messages)[1].id, m2);
  // Listing one session leaves out the thread's other messages, so only the second one comes back.
  auto in_session = list_messages_for_session(db(), older);
  ASSERT_TRUE(in_session);
  ASSERT_EQ(in_session->size(), 1u);
  EXPECT_EQ((*in_session)[0], (Message{m2, "assistant", "two", "2020-01-01"}));
}

// The rule under test: a message goes to the session with the highest id among those of kind
// 'chat' or NULL. If the thread has none, a new 'chat' session is opened for it.
TEST_F(LibraryStore, AppendFindsTheNewestChatSessionOrOpensOne) {
  struct Case {
    const char* name;
    std::vector<const char*> kinds;  // sessions in id order; nullptr = NULL kind
    int expected;                    // index into kinds, or -1 for a new 'chat' session
  };
  // In {"review", NULL, "lab"} the newest session is "lab", which is passed over, and the NULL one
  // at index 1 is taken. In {"chat", "review"} the search goes back to index 0. With {"review",
  // "lab"} nothing fits, hence -1.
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
    // The thread is inserted by hand because create_manual_thread would open a session of NULL
    // kind, and the cases that need a new session could then not be set up.
    const std::int64_t thread =
        insert("INSERT INTO threads (project_id, title, origin, created_at) VALUES (" +
               std::to_string(project->id) + ", 't', 'manual', 'now')");
    // Holds the row ids in the order of kinds, so that the expected index can be turned into a
    // session id.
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
      // Joins two checks in one text: the kind, then 1 when the title is NULL. The new session
      // must read "chat/1".
      EXPECT_EQ(scalar("SELECT kind || '/' || (title IS NULL) FROM sessions WHERE id = " + session),
                "chat/1");
      // Exactly one session was added: the case with two other kinds ends with 3.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE thread_id = " + std::to_string(thread)),
                std::to_string(c.kinds.size() + 1));
    }
  }
}

// The capsule is empty, so each id given here points to nothing. The store passes on the
// database's refusal in its own words.
TEST_F(LibraryStore, InsertsUnderMissingParentsAreRefusedByForeignKeys) {
  auto thread = create_manual_thread(db(), 4242, "orphan");
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "FOREIGN KEY constraint failed");
  // The refused creation leaves no thread row behind.
  EXPECT_EQ(count("threads"), 0);
  auto message = insert_session_message(db(), 4242, "user", "x");
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "FOREIGN KEY constraint failed");
  // An unknown thread has no session to reuse, so the append rule calls for a new one, and its
  // missing parent thread is what the database refuses.
  auto appended = insert_thread_message(db(), 4242, "user", "x");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "FOREIGN KEY constraint failed");
  auto linked = add_message_to_project(db(), 1, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "FOREIGN KEY constraint failed");
}

// Whether a message may change depends on the thread it belongs to, not on the message. The
// thread's origin must be exactly 'manual'.
TEST_F(LibraryStore, OnlyMessagesOfManualThreadsAreEditedOrDeleted) {
  const auto source = add_source();
  const std::int64_t imported = add_message(source.session, "user", "imported");
  auto project = create_project(db(), "P");
  auto thread = create_manual_thread(db(), project->id, "t");
  auto manual = insert_thread_message(db(), thread->id, "user", "mine");
  ASSERT_TRUE(manual);
  // Despite the variable's name, the origin stored here is 'Manual' with a capital M. It shows
  // that the comparison respects case.
  const std::int64_t null_origin_thread =
      insert("INSERT INTO threads (project_id, title, origin, created_at) VALUES (" +
             std::to_string(project->id) + ", 'n', 'Manual', 'x')");
  const std::int64_t null_session = insert("INSERT INTO sessions (thread_id, started_at) VALUES (" +
                                           std::to_string(null_origin_thread) + ", 's')");
  const std::int64_t other_case = add_message(null_session, "user", "case differs");

  // An imported message, one whose origin differs in case and an id that doesn't exist all get the
  // same refusal, so the caller can't tell an unknown message from a protected one.
  for (std::int64_t id : {imported, other_case, std::int64_t{99999}}) {
    EXPECT_FALSE(fetch_message_thread_origin(db(), id));
    auto edited = store_manual_message_content(db(), id, "changed");
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), "Only manual messages can be edited.");
    auto removed = remove_manual_message(db(), id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Only manual messages can be deleted.");
  }
  // The refusal must also leave the stored text alone, not just report an error.
  EXPECT_EQ(scalar("SELECT content FROM messages WHERE id = " + std::to_string(imported)),
            "imported");

  // The same three calls succeed for a message of a manual thread. The delete comes last because
  // the edit and its check need the row.
  EXPECT_TRUE(fetch_message_thread_origin(db(), manual->id));
  EXPECT_TRUE(store_manual_message_content(db(), manual->id, "edited"));
  EXPECT_EQ(scalar("SELECT content FROM messages WHERE id = " + std::to_string(manual->id)),
            "edited");
  EXPECT_TRUE(remove_manual_message(db(), manual->id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(manual->id)), "0");
}

// Covers finding the thread a message belongs to and linking a message to a project.
TEST_F(LibraryStore, MessageThreadIdAndProjectReferences) {
  const auto source = add_source();
  const std::int64_t message = add_message(source.session, "user", "m");
  auto thread_id = get_message_thread_id(db(), message);
  ASSERT_TRUE(thread_id);
  EXPECT_EQ(*thread_id, source.thread);
  // The message is the only one in the capsule, so the next id has no row. The error puts what was
  // being attempted in front of the database layer's own text.
  auto missing = get_message_thread_id(db(), message + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to get thread ID for message: Query returned no rows");

  EXPECT_TRUE(add_message_to_project(db(), source.project, message, "first", "a,b"));
  // Linking the same message to the same project again succeeds but changes nothing. The query
  // below finds one row, still with the note and tags of the first call.
  EXPECT_TRUE(add_message_to_project(db(), source.project, message, "second", std::nullopt));
  EXPECT_EQ(query("SELECT note, tags FROM project_message_refs"),
            (testing::Rows{{"first", "a,b"}}));
}

// Sessions and messages go with their thread, but a run that refers to the thread stops the delete
// until the run is gone.
TEST_F(LibraryStore, DeletingAThreadTakesItsRowsButARunBlocksIt) {
  const auto source = add_source();
  const std::int64_t message = add_message(source.session, "user", "m");
  // The run refers to the thread through a foreign key. Its other values only fill the columns and
  // play no part in the test.
  exec(
      "INSERT INTO runs (mode, provider, model, status, request_json, thread_id, created_at) "
      "VALUES ('chat', 'p', 'm', 'queued', '{}', " +
      std::to_string(source.thread) + ", 'now')");
  auto blocked = remove_thread_row(db(), source.thread);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "FOREIGN KEY constraint failed");
  // The refused delete is undone as a whole: the message that would have gone with the thread is
  // still there.
  EXPECT_EQ(count("messages"), 1);
  // With the run gone nothing holds the thread, so the same call now succeeds and takes the
  // session and its message along.
  exec("DELETE FROM runs");
  EXPECT_TRUE(remove_thread_row(db(), source.thread));
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(message)), "0");
}

}  // namespace
}  // namespace qm
