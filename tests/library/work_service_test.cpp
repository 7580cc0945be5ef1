// The work service on a real capsule: message changes and deletes with the index kept in step,
// the thread copy transaction, where a copy came from, and the overview's counts.

#include <gtest/gtest.h>

#include "knowledge/message_index.h"
#include "library/library_store.h"
#include "library/work_service.h"
#include "library_fixture.h"

namespace qm {
namespace {

// Runs the work service against a real capsule, where a write to the messages table has to be
// followed by the search index. Most tests build a manual project and thread with manual_thread,
// or an imported one with add_source, change them through the service, and then look at both
// sides: the tables by SQL and the index by searching for a rare word. The two kinds of thread
// matter throughout, because imported material can be copied from but not edited. The later tests
// cover the copy transaction with its lineage, and the overview counts for a project.
class WorkService : public testing::LibraryCapsule {
 protected:
  // The index holds exactly the messages table's rows.
  void expect_index_in_step() const {
    auto status = get_index_status(capsule());
    // In a helper a fatal assertion leaves only the helper, so the calling test carries on after a
    // failure here.
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->exists);
    EXPECT_EQ(status->indexed_docs, status->db_messages);
    EXPECT_FALSE(status->needs_rebuild);
  }
  std::vector<std::int64_t> found(const std::string& query) const {
    auto hits = search_index(capsule(), query, 50, std::nullopt, std::nullopt);
    // A failed search is reported before the empty list is returned, so tests that expect no hits
    // still notice it.
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::int64_t> ids;
    if (hits) {
      for (const auto& hit : hits->hits) ids.push_back(hit.message_id);
    }
    return ids;
  }
  std::int64_t manual_thread(std::int64_t* project_out = nullptr) const {
    // Every call creates a new project as well as a thread. Two calls in one test therefore give
    // two unrelated projects, and a caller that needs the project id has to ask for it through
    // project_out.
    auto project = create_project(db(), "Work");
    EXPECT_TRUE(project);
    auto thread = create_manual_thread(db(), project->id, "Notes");
    EXPECT_TRUE(thread);
    if (project_out) *project_out = project->id;
    return thread->id;
  }
};

TEST_F(WorkService, MessageChangesKeepTheIndexInStep) {
  const std::int64_t thread = manual_thread();
  auto first = append_message_to_thread(capsule(), thread, "user", "zebra crossing");
  ASSERT_TRUE(first) << first.error();
  // There was no rebuild beforehand: the first append alone has to leave an index that exists and
  // is complete.
  expect_index_in_step();
  EXPECT_EQ(found("zebra"), std::vector<std::int64_t>{first->id});

  // The thread helpers return only the thread's id, so the session is looked up in order to append
  // by session directly.
  const std::int64_t session =
      std::stoll(scalar("SELECT id FROM sessions WHERE thread_id = " + std::to_string(thread)));
  auto second = append_message_to_session(capsule(), session, "assistant", "giraffe");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(found("giraffe"), std::vector<std::int64_t>{second->id});

  ASSERT_TRUE(update_message_content(capsule(), first->id, "okapi now"));
  // An edit has to remove the old words as well as add the new ones. If it only added, the message
  // would still be found under "zebra".
  EXPECT_TRUE(found("zebra").empty());
  EXPECT_EQ(found("okapi"), std::vector<std::int64_t>{first->id});

  ASSERT_TRUE(delete_message(capsule(), second->id));
  EXPECT_TRUE(found("giraffe").empty());
  expect_index_in_step();

  // Refusals of the store pass through unchanged.
  const auto source = add_source();
  // This message belongs to an imported thread, which the store refuses to edit or delete.
  const std::int64_t imported = add_message(source.session, "user", "imported words");
  auto edit = update_message_content(capsule(), imported, "x");
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error(), "Only manual messages can be edited.");
  auto remove = delete_message(capsule(), imported);
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), "Only manual messages can be deleted.");
  // No lookup comes first with a message of its own: the database's constraint error is what the
  // caller sees.
  auto orphan = append_message_to_session(capsule(), 9999, "user", "x");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST_F(WorkService, DeletesTakeTheirDocumentsWithThem) {
  std::int64_t project = 0;
  const std::int64_t thread = manual_thread(&project);
  ASSERT_TRUE(append_message_to_thread(capsule(), thread, "user", "walrus"));
  // This thread sits in a second project, so deleting it leaves the first walrus message
  // untouched.
  const std::int64_t other = manual_thread();
  ASSERT_TRUE(append_message_to_thread(capsule(), other, "user", "walrus too"));
  EXPECT_EQ(found("walrus").size(), 2u);
  ASSERT_TRUE(delete_thread(capsule(), other));
  EXPECT_EQ(found("walrus").size(), 1u);
  // The thread and its message go with the project, so the index has to drop a document that was
  // never deleted by its own id.
  ASSERT_TRUE(delete_project(capsule(), project));
  EXPECT_TRUE(found("walrus").empty());
  expect_index_in_step();
  // Deleting twice is not silently accepted: the second call reports that the project is not
  // there.
  auto missing = delete_project(capsule(), project);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Project not found");
}

TEST_F(WorkService, AProjectARunRefersToIsNotDeletedAndNotReindexed) {
  const auto source = add_source();
  add_message(source.session, "user", "kept");
  // The run holds a foreign key to the project, and that is what blocks the delete.
  exec("INSERT INTO runs (mode, status, project_id) VALUES ('chat', 'queued', " +
       std::to_string(source.project) + ")");
  auto deleted = delete_project(capsule(), source.project);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "FOREIGN KEY constraint failed");
  // The refused delete must not have taken the messages below the project either.
  EXPECT_EQ(count("messages"), 1);
  auto status = get_index_status(capsule());
  ASSERT_TRUE(status);
  // The fixture writes its rows past the service, so no index exists at this point. It would exist
  // had the failed delete gone on to index work.
  EXPECT_FALSE(status->exists);  // no index work ran
}

// A committed write answers its result even when the index cannot follow it: the index is left
// behind, which its status says, and a retry would only have stored the message twice.
TEST_F(WorkService, AnIndexThatCannotFollowLeavesTheWriteAnsweredAndTheIndexBehind) {
  // A message whose content is not text makes the first (full) build of the index fail.
  const auto source = add_source();
  // X'FF00' is stored as a blob in a text column. It goes in by SQL because it has to be there
  // before the service builds the index for the first time.
  exec("INSERT INTO messages (session_id, role, content, created_at) VALUES (" +
       std::to_string(source.session) + ", 'user', X'FF00', 'now')");
  const std::int64_t thread = manual_thread();
  auto appended = append_message_to_thread(capsule(), thread, "user", "stays");
  // The append itself succeeds and returns the new message, although the index build that follows
  // it fails.
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(appended->content, "stays");
  // Stored exactly once, which is what a caller relies on when it does not try again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE content = 'stays'"), "1");
  // Asking for the status still works in this state and is how the caller learns that a rebuild is
  // due.
  auto status = get_index_status(capsule());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->needs_rebuild);
  EXPECT_LT(status->indexed_docs, status->db_messages);
}

TEST_F(WorkService, CopyTitlesAndRefusals) {
  const auto source = add_source("chatgpt", "Trip");
  std::int64_t target = 0;
  const std::int64_t manual = manual_thread(&target);

  struct Title {
    std::optional<std::string> given;
    std::string stored;
  };
  // No title, an empty one and one of whitespace only all fall back to "Copy of" and the source
  // title. Any other title is stored untouched, including the spaces around "  Mine  ".
  for (const Title& c : std::vector<Title>{{std::nullopt, "Copy of Trip"},
                                           {"", "Copy of Trip"},
                                           {" \t\n", "Copy of Trip"},
                                           {"  Mine  ", "  Mine  "}}) {
    auto copy = copy_library_thread_to_project(capsule(), source.thread, target, c.given);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->title, c.stored);
    // A copy counts as manual whatever the origin of its source. That makes it editable, and it is
    // also why a copy cannot be copied again further down.
    EXPECT_EQ(copy->origin, "manual");
    EXPECT_EQ(copy->message_count, 0);
    EXPECT_EQ(scalar("SELECT title FROM threads WHERE id = " + std::to_string(copy->id)), c.stored);
  }

  // The baselines are read after the four good copies, so the refusals alone are measured.
  const std::int64_t threads_before = count("threads");
  const std::int64_t sessions_before = count("sessions");
  const std::int64_t lineage_before = count("project_thread_sources");
  // Any thread recorded in this table is itself a copy, so it serves as the source that has to be
  // refused.
  const std::int64_t earlier_copy =
      std::stoll(scalar("SELECT MAX(thread_id) FROM project_thread_sources"));
  // Created after the baselines, so its one thread and one session are the + 1 in the checks
  // below.
  const auto library_target = add_source("claude", "Other");
  struct Refusal {
    std::int64_t source;
    std::int64_t target;
    std::string error;
  };
  // The cases cover a source that is manual, a source that is itself a copy, a target that is an
  // imported project, and then an unknown id on either side.
  const std::vector<Refusal> refusals = {
      {manual, target, "Only Library/source threads can be copied into Projects."},
      {earlier_copy, target, "Only Library/source threads can be copied into Projects."},
      {source.thread, library_target.project, "Target project must be an editable manual project."},
      {424242, target, "Query returned no rows"},
      {source.thread, 424242, "Query returned no rows"},
  };
  for (const Refusal& r : refusals) {
    auto copy = copy_library_thread_to_project(capsule(), r.source, r.target, std::nullopt);
    ASSERT_FALSE(copy) << r.error;
    EXPECT_EQ(copy.error(), r.error);
  }
  EXPECT_EQ(count("threads"), threads_before + 1);  // the library target's own thread only
  EXPECT_EQ(count("sessions"), sessions_before + 1);
  // No lineage row may be added, not even for a refusal that depends on the target and not on the
  // source.
  EXPECT_EQ(count("project_thread_sources"), lineage_before);
}

TEST_F(WorkService, CopyTakesSessionsAndMessagesWithTheirTimesAndRecordsLineage) {
  const auto source = add_source("grok", "Plans");
  add_message(source.session, "user", "one", "2020-01-01T00:00:01Z");
  add_message(source.session, "assistant", "two", "2020-01-01T00:00:02Z");
  add_message(source.session, "tool", "three", "2020-01-01T00:00:03Z");
  // A second session without messages, with its own title and kind, shows that sessions are copied
  // for themselves and not just as holders of messages.
  exec("INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (" +
       std::to_string(source.thread) + ", '2021', 'Second', 'review')");
  std::int64_t target = 0;
  manual_thread(&target);

  auto copy = copy_library_thread_to_project(capsule(), source.thread, target, std::nullopt);
  ASSERT_TRUE(copy) << copy.error();
  const std::string id = std::to_string(copy->id);
  // COALESCE makes a missing title visible as "-". The first session keeps its null title and does
  // not take on the title of the thread.
  EXPECT_EQ(query("SELECT started_at, COALESCE(title, '-'), kind, (SELECT COUNT(*) FROM messages "
                  "WHERE session_id = s.id) FROM sessions s WHERE thread_id = " +
                  id + " ORDER BY id"),
            (testing::Rows{{"2026-01-02T00:00:00+00:00", "-", "chat", "3"},
                           {"2021", "Second", "review", "0"}}));
  // The messages keep the times and the order of the source, and roles other than user and
  // assistant come along too.
  EXPECT_EQ(query("SELECT m.role, m.content, m.created_at FROM messages m JOIN sessions s ON "
                  "s.id = m.session_id WHERE s.thread_id = " +
                  id + " ORDER BY m.id"),
            (testing::Rows{{"user", "one", "2020-01-01T00:00:01Z"},
                           {"assistant", "two", "2020-01-01T00:00:02Z"},
                           {"tool", "three", "2020-01-01T00:00:03Z"}}));
  expect_index_in_step();

  auto info = get_thread_source_info(db(), copy->id);
  ASSERT_TRUE(info) << info.error();
  // Two layers: the outer result tells whether the query worked, the inner optional whether the
  // thread has a recorded source. Hence the double dereference below.
  ASSERT_TRUE(*info);
  EXPECT_EQ((*info)->project_id, target);
  EXPECT_EQ((*info)->source_project_id, source.project);
  EXPECT_EQ((*info)->source_project_name, "grok import");
  EXPECT_EQ((*info)->source_thread_id, source.thread);
  EXPECT_EQ((*info)->source_thread_title, "Plans");
  EXPECT_EQ((*info)->source_provider, "grok");
  // The time comes from the clock at the copy, so only its UTC suffix can be checked.
  EXPECT_TRUE((*info)->copied_at.ends_with("Z"));

  // Never copied, or imported: null. The source thread gone: the copy stays, its lineage goes.
  for (std::int64_t thread : {source.thread, copy->id + 100}) {
    auto none = get_thread_source_info(db(), thread);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // The copy owns its own sessions and messages, so losing the source costs it only the lineage
  // row. The three messages are counted again at the end to prove that.
  ASSERT_TRUE(delete_thread(capsule(), source.thread));
  auto gone = get_thread_source_info(db(), copy->id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages m JOIN sessions s ON s.id = m.session_id WHERE "
                   "s.thread_id = " +
                   id),
            "3");
}

TEST_F(WorkService, ACopyThatFailsLateLeavesNothingBehind) {
  const auto source = add_source();
  add_message(source.session, "user", "one");
  std::int64_t target = 0;
  manual_thread(&target);
  // The lineage row is the last insert of the copy.
  exec(
      "CREATE TRIGGER refuse_lineage BEFORE INSERT ON project_thread_sources "
      "BEGIN SELECT RAISE(ABORT, 'lineage refused'); END");
  // Read after the setup, so equal numbers afterwards mean that the copy left nothing.
  const std::int64_t threads = count("threads");
  const std::int64_t sessions = count("sessions");
  const std::int64_t messages = count("messages");
  auto copy = copy_library_thread_to_project(capsule(), source.thread, target, "x");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), "lineage refused");
  // The abort in the trigger undoes only the lineage insert. The earlier rows go away only because
  // the copy rolls back its whole transaction.
  EXPECT_EQ(count("threads"), threads);
  EXPECT_EQ(count("sessions"), sessions);
  EXPECT_EQ(count("messages"), messages);
}

TEST_F(WorkService, OverviewCountsEachKindOnce) {
  std::int64_t project = 0;
  const std::int64_t thread = manual_thread(&project);
  const std::string p = std::to_string(project);
  const std::string t = std::to_string(thread);
  ASSERT_TRUE(append_message_to_thread(capsule(), thread, "user", "a"));
  ASSERT_TRUE(append_message_to_thread(capsule(), thread, "user", "b"));
  const auto source = add_source();
  // The copy is a second thread in the project. Its source has no messages, so the message count
  // stays at the two appended above.
  ASSERT_TRUE(copy_library_thread_to_project(capsule(), source.thread, project, std::nullopt));
  // The second row has no project_id and belongs to the project only through its target, while the
  // first matches both ways and must still count once. Together they make two notes and one
  // fragment.
  exec(
      "INSERT INTO annotations (target_type, target_id, project_id, title, kind, created_at) "
      "VALUES ('project', " +
      p + ", " + p + ", 'n', 'note', 'now'), ('project', " + p +
      ", NULL, 'f', 'fragment', 'now'), ('thread', " + t + ", " + p + ", 't', 'note', 'now')");
  // Only active items scoped to the project or to one of its threads count, which is k1 and k2. k3
  // is deprecated and k4 is global.
  exec(
      "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
      "source_kind) VALUES ('rule', 'project', " +
      p +
      ", 'k1', 'v', 1, 'active', 'manual'), "
      "('rule', 'thread', " +
      t +
      ", 'k2', 'v', 1, 'active', 'manual'), "
      "('rule', 'thread', " +
      t +
      ", 'k3', 'v', 1, 'deprecated', 'manual'), "
      "('rule', 'global', NULL, 'k4', 'v', 1, 'active', 'manual')");
  // The first proposal names the project and also scopes its item to the thread, so it would be
  // counted twice if the two matches were added up. The second matches by thread only, and the
  // third names another project, which leaves two.
  exec(
      "INSERT INTO memory_proposals (proposal_type, target_scope, payload_json) VALUES "
      "('saved_memory', 'thread', '{\"target_project_id\": " +
      p + ", \"memory_item\": {\"scope_id\": " + t +
      "}}'), "
      "('saved_memory', 'thread', '{\"memory_item\": {\"scope_id\": " +
      t +
      "}}'), "
      "('saved_memory', 'thread', '{\"target_project_id\": 999}')");
  auto overview = get_project_workspace_overview(db(), project);
  ASSERT_TRUE(overview) << overview.error();
  // The data holds two threads with one copy among them, two messages, two notes, one fragment,
  // two active memory items and two pending proposals.
  EXPECT_EQ(*overview, (ProjectWorkspaceOverview{project, 2, 1, 2, 2, 1, 2, 2}));
  // An id without a project is not an error: it comes back with zero in every count.
  auto none = get_project_workspace_overview(db(), 999999);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (ProjectWorkspaceOverview{999999, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WorkService, APendingProposalWhosePayloadIsNotJsonMatchesNoProject) {
  std::int64_t project = 0;
  const std::int64_t thread = manual_thread(&project);
  const std::string p = std::to_string(project);
  const std::string t = std::to_string(thread);
  // Payloads the proposal store accepts as they are; only the well-formed ones that name the
  // project or scope their item to its thread count.
  for (const std::string& payload : std::vector<std::string>{
           "not json", "{\"target_project_id\": " + p, "", "[" + p + "]", "\"" + p + "\"", "null",
           "{\"target_project_id\": " + p + "}", "{\"memory_item\": {\"scope_id\": " + t + "}}"}) {
    // The payload is bound as a parameter, so quotes and broken JSON reach the table exactly as
    // written in the list.
    auto st = db().prepare(
        "INSERT INTO memory_proposals (proposal_type, target_scope, payload_json) "
        "VALUES ('saved_memory', 'thread', ?1)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(std::vector<sql::Param>{payload}));
    ASSERT_TRUE(st->run());
  }
  // SQLite's JSON functions raise an error on malformed text, so one bad payload could fail the
  // overview of every project. Both a real and an unknown id are asked, because the bad rows are
  // in the table either way.
  for (const std::int64_t id : {project, std::int64_t{999999}}) {
    auto overview = get_project_workspace_overview(db(), id);
    ASSERT_TRUE(overview) << overview.error();
    // Of the eight payloads only the last two count. The second lacks its closing brace, and the
    // array, the string and null are valid JSON but not objects with the expected fields, even
    // where they contain the project's id.
    EXPECT_EQ(overview->pending_memory_proposal_count, id == project ? 2 : 0);
  }
}

}  // namespace
}  // namespace qm
