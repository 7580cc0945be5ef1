// Knowledge records: annotations, fragments and evidence-set items read from the real tables
// and written as the page receives them.

#include <gtest/gtest.h>

#include "knowledge/knowledge_records.h"
#include "support/records_fixture.h"

namespace qm {
namespace {

// Inserts knowledge rows with plain SQL, reads them back into their structs and compares the JSON
// text written from them. The fixture first seeds one project, thread, session and message, and
// the tests hang annotations, fragments and evidence-set items on those ids. Absent columns must
// arrive as empty optionals and be written as null. Because whole JSON strings are compared, field
// names and field order are pinned too; the annotation columns here stand in the order of the JSON
// fields.
constexpr const char* kAnnotationColumns =
    "SELECT id, target_type, target_id, project_id, thread_id, title, note, tags, kind, "
    "created_at, updated_at FROM annotations WHERE id = ?1";

// Holds the database and the seeded ids. The helpers below use those ids, so they work once SetUp
// has run.
class KnowledgeRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each insert gives back the new row's id, which the next one needs as its parent: project,
    // thread, session, then message.
    project_ = db_.insert(
        "INSERT INTO projects (name, created_at) VALUES ('Research', '2026-01-01T00:00:00Z')");
    thread_ = db_.insert(
        "INSERT INTO threads (project_id, title, origin, created_at) "
        "VALUES (?1, 'Reading', 'manual', '2026-01-02T00:00:00Z')",
        {project_});
    // The session id stays local, because the tests reach the session through joins from the
    // message.
    const std::int64_t session = db_.insert(
        "INSERT INTO sessions (thread_id, started_at) VALUES (?1, '2026-01-02T00:00:00Z')",
        {thread_});
    message_ = db_.insert(
        "INSERT INTO messages (session_id, role, content, created_at) "
        "VALUES (?1, 'assistant', 'An answer', '2026-01-02T00:00:05Z')",
        {session});
  }

  // Stored as the knowledge store stores it: the database's datetime('now'), no updated_at.
  std::int64_t annotate(const char* target_type, std::int64_t target_id, const char* kind,
                        const char* title) {
    // The note is fixed at NULL and the tags at 'alpha,beta', so one row shows both an absent and
    // a present optional text. Project and thread are filled in from the fixture, whatever the
    // target is.
    return db_.insert(
        "INSERT INTO annotations (target_type, target_id, project_id, thread_id, title, note, "
        "tags, kind, created_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, 'alpha,beta', ?6, "
        "datetime('now'))",
        {target_type, target_id, project_, thread_, title, kind});
  }

  // The fragment read-back: project and thread come from the parameters, the names from joins.
  Result<MemoryFragment> fragment(const char* target_type, std::int64_t target_id,
                                  const char* title) {
    // Parameters 1 and 2 supply the project and thread and also drive the joins; the annotation's
    // own project_id and thread_id are not compared. The CASE gives a message_id just for message
    // targets, so a thread's id never shows up there. Descending id with LIMIT 1 picks the newest
    // of several rows with the same target and title. No match is an error, not an empty fragment.
    return db_.one<MemoryFragment>(
        "SELECT a.id, ?1 AS project_id, ?2 AS thread_id, "
        "CASE WHEN a.target_type = 'message' THEN a.target_id ELSE NULL END AS message_id, "
        "a.title, a.note, a.tags, a.created_at, p.name AS project_name, t.title AS thread_title "
        "FROM annotations a "
        "JOIN projects p ON p.id = ?1 JOIN threads t ON t.id = ?2 WHERE a.kind = 'fragment' "
        "AND a.target_type = ?3 AND a.target_id = ?4 AND a.title = ?5 ORDER BY a.id DESC LIMIT 1",
        {project_, thread_, target_type, target_id, title});
  }

  testing::CapsuleDb db_;
  // Zero until SetUp has stored the real ids.
  std::int64_t project_ = 0, thread_ = 0, message_ = 0;
};

// Checks a fresh annotation first, then a row written with as few columns as possible.
TEST_F(KnowledgeRows, AnnotationJustCreated) {
  const std::int64_t id = annotate("thread", thread_, "annotation", "Worth keeping");
  auto annotation = db_.one<Annotation>(kAnnotationColumns, {id});
  ASSERT_TRUE(annotation) << annotation.error();
  EXPECT_FALSE(annotation->updated_at.has_value());
  EXPECT_FALSE(annotation->note.has_value());
  // Date, a blank, time: no "T" and no zone.
  ASSERT_EQ(annotation->created_at.size(), 19u) << annotation->created_at;
  // Ten characters of date put the blank at index 10, and eight of time after it make 19, as in
  // "2026-01-03 10:00:00".
  EXPECT_EQ(annotation->created_at[10], ' ');
  EXPECT_EQ(annotation->created_at.find_first_of("TZ+"), std::string::npos);

  // The ids and the time come from the run, so the expected text is put together around them. An
  // absent note and updated_at are written as null and not left out.
  EXPECT_EQ(write_json(*annotation),
            "{\"id\":" + std::to_string(id) + ",\"target_type\":\"thread\",\"target_id\":" +
                std::to_string(thread_) + ",\"project_id\":" + std::to_string(project_) +
                ",\"thread_id\":" + std::to_string(thread_) +
                R"(,"title":"Worth keeping","note":null,"tags":"alpha,beta","kind":"annotation",)"
                R"("created_at":")" +
                annotation->created_at + R"(","updated_at":null})");

  // A row whose project and thread were not recorded reads them as absent.
  const std::int64_t loose = db_.insert(
      "INSERT INTO annotations (target_type, target_id, title, created_at) "
      "VALUES ('curation', 4, 'Set note', '2026-01-03 10:00:00')");
  // Columns left out of the insert hold NULL, which must read as no value and not as id 0.
  auto without = db_.one<Annotation>(kAnnotationColumns, {loose});
  ASSERT_TRUE(without) << without.error();
  EXPECT_FALSE(without->project_id.has_value());
  EXPECT_FALSE(without->thread_id.has_value());
  EXPECT_EQ(without->kind, "annotation");  // the column's default
}

TEST_F(KnowledgeRows, FragmentsOnAThreadAndOnAMessage) {
  annotate("thread", thread_, "fragment", "Whole thread");
  // A thread target leaves message_id empty, even though target_id holds a number.
  auto on_thread = fragment("thread", thread_, "Whole thread");
  ASSERT_TRUE(on_thread) << on_thread.error();
  EXPECT_FALSE(on_thread->message_id.has_value());
  EXPECT_EQ(on_thread->project_name, "Research");
  EXPECT_EQ(on_thread->thread_title, "Reading");

  annotate("message", message_, "fragment", "One answer");
  // Two rows with the same target, kind and title. Both may carry the same second in created_at,
  // so the id is what tells the newer one.
  const std::int64_t newest = annotate("message", message_, "fragment", "One answer");
  auto on_message = fragment("message", message_, "One answer");
  ASSERT_TRUE(on_message) << on_message.error();
  EXPECT_EQ(on_message->id, newest);  // of two with the same title, the one just inserted
  EXPECT_EQ(on_message->message_id, std::optional<std::int64_t>(message_));
  // The names at the end come from the joined project and thread rows, not from the annotation.
  EXPECT_EQ(write_json(*on_message),
            "{\"id\":" + std::to_string(newest) + ",\"project_id\":" + std::to_string(project_) +
                ",\"thread_id\":" + std::to_string(thread_) +
                ",\"message_id\":" + std::to_string(message_) +
                R"(,"title":"One answer","note":null,"tags":"alpha,beta","created_at":")" +
                on_message->created_at +
                R"(","project_name":"Research","thread_title":"Reading"})");

  // An annotation of kind "annotation" is no fragment.
  annotate("message", message_, "annotation", "Plain note");
  // Target and title match, but the kind filter leaves the row out, so the read reports that there
  // was no row.
  auto plain = fragment("message", message_, "Plain note");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Query returned no rows");
}

TEST_F(KnowledgeRows, EvidenceSetsAndTheirItems) {
  const std::int64_t set = db_.insert(
      "INSERT INTO curations (name, created_at) VALUES ('Claims', '2026-01-04T00:00:00+00:00')");
  // The creation time comes back exactly as stored, here with its "T" and offset, unlike the
  // database's own format seen for annotations.
  auto curation = db_.one<Curation>(
      "SELECT id, name, description, created_at FROM curations WHERE id = ?1", {set});
  ASSERT_TRUE(curation) << curation.error();
  EXPECT_EQ(write_json(*curation), "{\"id\":" + std::to_string(set) +
                                       R"(,"name":"Claims","description":null,)"
                                       R"("created_at":"2026-01-04T00:00:00+00:00"})");

  // The group and the sort order are not given; the JSON below shows them as null and 0.
  const std::int64_t item = db_.insert(
      "INSERT INTO curation_items (curation_id, source_message_id, note, created_at) "
      "VALUES (?1, ?2, 'key quote', '2026-01-04T00:00:01+00:00')",
      {set, message_});
  // An item stores just the id of its message. The rest is joined in: message to session, session
  // to thread, thread to project. These are inner joins, so an item whose message has no session
  // would drop out of the list. Items come by sort_order, and among equal ones the newest first.
  auto items = db_.all<CurationItemView>(
      "SELECT ci.id, ci.curation_id, ci.group_id, ci.source_message_id, ci.note, ci.created_at, "
      "ci.sort_order, t.project_id, s.thread_id, p.name AS project_name, t.title AS thread_title, "
      "m.created_at AS message_created_at, m.role, m.content "
      "FROM curation_items ci JOIN messages m ON m.id = ci.source_message_id "
      "JOIN sessions s ON s.id = m.session_id JOIN threads t ON t.id = s.thread_id "
      "JOIN projects p ON p.id = t.project_id WHERE ci.curation_id = ?1 "
      "ORDER BY ci.sort_order ASC, ci.created_at DESC",
      {set});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  // A list is written as a JSON array, with the fourteen selected columns in the order of the
  // query.
  EXPECT_EQ(write_json(*items),
            "[{\"id\":" + std::to_string(item) + ",\"curation_id\":" + std::to_string(set) +
                ",\"group_id\":null,\"source_message_id\":" + std::to_string(message_) +
                R"(,"note":"key quote","created_at":"2026-01-04T00:00:01+00:00","sort_order":0,)"
                "\"project_id\":" +
                std::to_string(project_) + ",\"thread_id\":" + std::to_string(thread_) +
                R"(,"project_name":"Research","thread_title":"Reading",)"
                R"("message_created_at":"2026-01-02T00:00:05Z","role":"assistant",)"
                R"("content":"An answer"}])");
}

}  // namespace
}  // namespace qm
