// Library records: the answers' JSON and rows of the real library tables mapped back, the rows
// that a thread copy reads from its source included.

#include <gtest/gtest.h>

#include <vector>

#include "library/library_records.h"
#include "support/records_fixture.h"

namespace qm {
namespace {

// The records are filled by position and the whole text is compared, so a renamed key, a swapped
// pair or a changed order shows up as a difference.
TEST(LibraryResultRecords, EveryKeyWrittenInDeclarationOrder) {
  EXPECT_EQ(write_json(Project{3, "Work", std::nullopt, "2026-01-01T00:00:00+00:00", "manual", 0}),
            R"({"id":3,"name":"Work","description":null,"created_at":"2026-01-01T00:00:00+00:00",)"
            R"("origin":"manual","message_count":0})");
  EXPECT_EQ(write_json(Thread{5, "Notes", "t", "manual", 0}),
            R"({"id":5,"title":"Notes","created_at":"t","origin":"manual","message_count":0})");
  // An absent origin is written as null. The key is still there, so a reader finds the same keys
  // in every thread.
  EXPECT_EQ(write_json(Thread{5, "Notes", "t", std::nullopt, 12}),
            R"({"id":5,"title":"Notes","created_at":"t","origin":null,"message_count":12})");
  // Each number differs from the others, so two fields written under each other's keys could not
  // cancel out.
  EXPECT_EQ(write_json(ProjectWorkspaceOverview{7, 1, 2, 3, 4, 5, 6, 8}),
            R"({"project_id":7,"thread_count":1,"copied_thread_count":2,"message_count":3,)"
            R"("project_note_count":4,"thread_note_count":5,"active_memory_count":6,)"
            R"("pending_memory_proposal_count":8})");
  EXPECT_EQ(write_json(std::vector<Project>{}), "[]");
  EXPECT_EQ(write_json(std::vector<Message>{{1, "user", "a", "t"}, {2, "assistant", "b", "u"}}),
            R"([{"id":1,"role":"user","content":"a","created_at":"t"},)"
            R"({"id":2,"role":"assistant","content":"b","created_at":"u"}])");
}

TEST(LibraryResultRecords, MessageTextEscapes) {
  const Message message{1, "user", "say \"hi\" \\ now\nbye\x1f caf\xc3\xa9 a/b \x7f", "t"};
  EXPECT_EQ(write_json(message),
            "{\"id\":1,\"role\":\"user\",\"content\":\"say \\\"hi\\\" \\\\ now\\nbye\\u001f "
            "caf\xc3\xa9 a/b \x7f\",\"created_at\":\"t\"}");
}

// Each test starts with two projects and one thread written straight into the tables. The tests
// then run their own SELECTs, so they check how rows map to records and not the queries of the
// store.
class LibraryRows : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = db_.insert(
        "INSERT INTO projects (name, description, created_at, origin) "
        "VALUES ('ChatGPT import', 'from the export', '2026-01-01', 'chatgpt')");
    // Leaves out description and origin on purpose, so that the absent value and the schema's
    // default can be checked later.
    work_ = db_.insert("INSERT INTO projects (name, created_at) VALUES ('Work', '2026-01-05')");
    source_thread_ = db_.insert(
        "INSERT INTO threads (project_id, title, created_at) VALUES (?1, 'Source', '2026-01-02')",
        {library_});
  }

  // Adds a session and returns its id. A null pointer is bound as SQL NULL, while any text, an
  // empty one included, is bound as text, so a test can tell an absent title from an empty one.
  std::int64_t session(std::int64_t thread, const char* title_or_null, const char* kind_or_null) {
    auto text = [](const char* t) { return t ? sql::Param{std::string(t)} : sql::Param{nullptr}; };
    return db_.insert(
        "INSERT INTO sessions (thread_id, started_at, title, kind) "
        "VALUES (?1, '2026-01-02T08:00:00Z', ?2, ?3)",
        {thread, text(title_or_null), text(kind_or_null)});
  }

  testing::CapsuleDb db_;
  std::int64_t library_ = 0, work_ = 0, source_thread_ = 0;
};

TEST_F(LibraryRows, ProjectsThreadsAndSessions) {
  // The projects table is read without a join, so the query supplies a constant 0 for the record's
  // message_count.
  auto projects = db_.all<Project>(
      "SELECT id, name, description, created_at, origin, 0 AS message_count FROM projects "
      "ORDER BY id");
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0],
            (Project{library_, "ChatGPT import", "from the export", "2026-01-01", "chatgpt", 0}));
  // The schema's default origin; no description stays absent and is written as null.
  EXPECT_EQ((*projects)[1], (Project{work_, "Work", std::nullopt, "2026-01-05", "manual", 0}));

  // Two sessions, with the only message in the first. The thread's count must therefore be 1,
  // taken across its sessions and not per session.
  const std::int64_t plain = session(source_thread_, nullptr, nullptr);
  session(source_thread_, "Second", "chat");
  db_.insert(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES (?1, 'u', 'x', 't')",
      {plain});
  auto threads = db_.all<Thread>(
      "SELECT t.id, t.title, t.created_at, t.origin, (SELECT COUNT(*) FROM messages m JOIN "
      "sessions s ON s.id = m.session_id WHERE s.thread_id = t.id) AS message_count FROM threads t "
      "WHERE t.project_id = ?1",
      {library_});
  ASSERT_TRUE(threads) << threads.error();
  ASSERT_EQ(threads->size(), 1u);
  // SetUp names no origin for this thread, so "import" is the schema's default for threads, unlike
  // "manual" for projects.
  EXPECT_EQ((*threads)[0], (Thread{source_thread_, "Source", "2026-01-02", "import", 1}));

  // Descending ids put the session titled "Second" at index 0 and the plain one at index 1.
  auto sessions = db_.all<Session>(
      "SELECT id, thread_id, started_at, title, kind FROM sessions WHERE thread_id = ?1 "
      "ORDER BY id DESC",
      {source_thread_});
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ(write_json((*sessions)[1]),
            "{\"id\":" + std::to_string(plain) +
                ",\"thread_id\":" + std::to_string(source_thread_) +
                R"(,"started_at":"2026-01-02T08:00:00Z","title":null,"kind":null})");
  EXPECT_EQ((*sessions)[0].kind, std::optional<std::string>("chat"));
}

// Reads the rows a copy needs from its source: the sessions with their optional fields, then the
// messages of one session at a time.
TEST_F(LibraryRows, RowsOfACopiedThread) {
  const std::int64_t bare = session(source_thread_, nullptr, nullptr);
  const std::int64_t titled = session(source_thread_, "Morning", "chat");
  // Both rows reuse the numbered parameter ?1, so one bound id places the two messages in the same
  // session.
  db_.insert(
      "INSERT INTO messages (session_id, role, content, created_at) VALUES "
      "(?1, 'user', 'first', '2026-01-02T08:00:01Z'), (?1, 'assistant', 'second', "
      "'2026-01-02T08:00:02Z')",
      {titled});

  auto sessions = db_.all<CopiedSessionRow>(
      "SELECT id, started_at, title, kind FROM sessions WHERE thread_id = ?1 ORDER BY id",
      {source_thread_});
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 2u);
  // NULL title and kind stay absent, not empty texts.
  EXPECT_EQ((*sessions)[0],
            (CopiedSessionRow{bare, "2026-01-02T08:00:00Z", std::nullopt, std::nullopt}));
  EXPECT_EQ((*sessions)[1], (CopiedSessionRow{titled, "2026-01-02T08:00:00Z", "Morning", "chat"}));

  const char* kMessages =
      "SELECT role, content, created_at FROM messages WHERE session_id = ?1 ORDER BY id";
  // A session without messages is a normal case: the read succeeds with an empty list and reports
  // no error.
  auto empty = db_.all<CopiedMessageRow>(kMessages, {bare});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto messages = db_.all<CopiedMessageRow>(kMessages, {titled});
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(*messages,
            (std::vector<CopiedMessageRow>{{"user", "first", "2026-01-02T08:00:01Z"},
                                           {"assistant", "second", "2026-01-02T08:00:02Z"}}));

  // A row that does not map ends the read: no partial list comes back.
  auto broken = db_.all<CopiedMessageRow>(
      "SELECT role, CASE WHEN content = 'second' THEN NULL ELSE content END AS content, "
      "created_at FROM messages WHERE session_id = ?1 ORDER BY id",
      {titled});
  // The row "first" maps well, then "second" arrives with a NULL content and the whole read fails.
  // The index in the message counts from 0: role is 0 and content is 1.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid column type Null at index: 1, name: content");
  // The cast changes only the storage type of the id. The mapping must refuse it and not convert
  // the bytes back to a number.
  auto blob_id = db_.all<CopiedSessionRow>(
      "SELECT CAST(id AS BLOB) AS id, started_at, title, kind FROM sessions WHERE thread_id = ?1",
      {source_thread_});
  ASSERT_FALSE(blob_id);
  EXPECT_EQ(blob_id.error(), "Invalid column type Blob at index: 0, name: id");
}

// The copied thread lives in one project and its source in another. The link row records both ids
// and the provider, and the names are looked up when it is read.
TEST_F(LibraryRows, WhereACopiedThreadCameFrom) {
  const std::int64_t copy = db_.insert(
      "INSERT INTO threads (project_id, title, origin, created_at) "
      "VALUES (?1, 'Copy of Source', 'manual', '2026-01-06')",
      {work_});
  db_.insert(
      "INSERT INTO project_thread_sources (project_id, thread_id, source_project_id, "
      "source_thread_id, source_provider) VALUES (?1, ?2, ?3, ?4, 'chatgpt')",
      {work_, copy, library_, source_thread_});
  // The plain join drops the link when the source thread is gone, while the left join keeps it
  // without the source project. If a thread had several links, the latest copied_at would win, and
  // the higher id among equal times.
  const char* kInfo =
      "SELECT pts.project_id, pts.thread_id, pts.source_project_id, sp.name AS "
      "source_project_name, "
      "pts.source_thread_id, st.title AS source_thread_title, pts.source_provider, pts.copied_at "
      "FROM project_thread_sources pts JOIN threads st ON st.id = pts.source_thread_id "
      "LEFT JOIN projects sp ON sp.id = pts.source_project_id WHERE pts.thread_id = ?1 "
      "ORDER BY pts.copied_at DESC, pts.id DESC LIMIT 1";

  auto info = db_.one<ThreadSourceInfo>(kInfo, {copy});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->source_project_name, std::optional<std::string>("ChatGPT import"));
  EXPECT_EQ(info->source_thread_title, "Source");
  // The insert gives no copied_at, so the schema fills it in. Its exact value is unknown to the
  // test, which checks only the closing Z.
  EXPECT_EQ(info->copied_at.back(), 'Z');

  // The source project's row gone while its thread stays (a delete without foreign keys): the
  // name is null, the id is still the recorded one.
  ASSERT_TRUE(db_.db().exec("PRAGMA foreign_keys = OFF"));
  // The helper also runs other statements with bound parameters. The row id it returns has no
  // meaning for a delete and is dropped.
  db_.insert("DELETE FROM projects WHERE id = ?1", {library_});
  auto orphan = db_.one<ThreadSourceInfo>(kInfo, {copy});
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_EQ(orphan->source_project_id, std::optional<std::int64_t>(library_));
  EXPECT_FALSE(orphan->source_project_name.has_value());
  const std::string text = write_json(*orphan);
  // Only this fragment is compared, because the text also holds the copied_at that the schema
  // filled in. It shows the recorded id next to the null name.
  EXPECT_NE(text.find("\"source_project_id\":" + std::to_string(library_) +
                      ",\"source_project_name\":null,"),
            std::string::npos)
      << text;

  // The source thread is no copy itself, so the query finds no row. optional_row turns that into a
  // success holding nothing, which keeps "never copied" apart from a failed read.
  auto never_copied = sql::optional_row(db_.one<ThreadSourceInfo>(kInfo, {source_thread_}));
  ASSERT_TRUE(never_copied) << never_copied.error();
  EXPECT_FALSE(never_copied->has_value());
}

TEST_F(LibraryRows, SourceAssets) {
  // source_export, both links and created_at are left to the schema. The first three must read as
  // absent, and the last gets a value the test can't predict.
  const std::int64_t id = db_.insert(
      "INSERT INTO source_assets (source_provider, source_path, file_name, mime_type, sha256, "
      "size_bytes, stored_path) VALUES ('claude', 'files/a.png', 'a.png', 'image/png', "
      "'ab12', 2048, 'capsule.assets/ab12.png')");
  auto asset = db_.one<SourceAsset>(
      "SELECT id, source_provider, source_export, source_path, file_name, mime_type, sha256, "
      "size_bytes, stored_path, linked_thread_id, linked_message_id, created_at "
      "FROM source_assets WHERE id = ?1",
      {id});
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->size_bytes, 2048);
  EXPECT_FALSE(asset->source_export.has_value());
  EXPECT_FALSE(asset->linked_message_id.has_value());
  const std::string text = write_json(*asset);
  // A search backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix stops at the opening quote of created_at, because its value varies.
  EXPECT_EQ(text.rfind("{\"id\":" + std::to_string(id) +
                           R"(,"source_provider":"claude","source_export":null,)"
                           R"("source_path":"files/a.png","file_name":"a.png",)"
                           R"("mime_type":"image/png","sha256":"ab12","size_bytes":2048,)"
                           R"("stored_path":"capsule.assets/ab12.png","linked_thread_id":null,)"
                           R"("linked_message_id":null,"created_at":")",
                       0),
            0u)
      << text;
}

}  // namespace
}  // namespace qm
