// The run store through its page commands, on a real capsule: runs created, finished, read and
// listed; log lines; sources with their joined names and single-precision scores.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_capsule.h"
#include "runs/run_store.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::RunCapsule;

// The pattern holds for a whole value when used with regex_match: exactly three fractional digits
// and a closing Z. A time such as "2026-02-01T00:00:00+00:00", the form the message rows below
// carry, does not match.
const std::regex kSqliteMillis(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// Keeps the order of the list, so comparing the result with an expected vector checks sorting as
// well as membership. A row without an "id" makes at() throw, which fails the test rather than
// passing over the row.
std::vector<std::int64_t> ids_of(const json& list) {
  std::vector<std::int64_t> ids;
  for (const auto& row : list) ids.push_back(row.at("id").get<std::int64_t>());
  return ids;
}

TEST(RunStore, CreateWithOnlyModeAndStatusLeavesEveryOtherColumnNull) {
  RunCapsule capsule;
  const json id = capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "queued"}}}});
  ASSERT_TRUE(id.is_number_integer());

  const json run = capsule.ok("get_run", {{"runId", id}});
  EXPECT_EQ(run.at("id"), id);
  EXPECT_EQ(run.at("mode"), "local");
  EXPECT_EQ(run.at("status"), "queued");
  // at() throws for a key that is absent, so a column has to be present in the answer with a null
  // value; leaving it out of the JSON would fail here.
  for (const char* column :
       {"project_id", "thread_id", "session_id", "provider", "model", "title", "request_json",
        "context_pack", "retrieval_json", "output_text", "output_json", "error_text", "duration_ms",
        "tokens_in", "tokens_out"}) {
    EXPECT_TRUE(run.at(column).is_null()) << column;
  }
  EXPECT_TRUE(std::regex_match(run.at("created_at").get<std::string>(), kSqliteMillis));
  // Both columns must hold the same time to the millisecond, so two separate clock readings at
  // creation could make this fail.
  EXPECT_EQ(run.at("created_at"), run.at("updated_at"));
}

TEST(RunStore, CreateStoresEveryRequestFieldAsSent) {
  RunCapsule capsule;
  const auto project = capsule.project("P");
  const auto thread = capsule.thread(project, "T");
  const auto session = capsule.session(thread, "chat");
  // The three ids name real rows because the foreign keys are enforced. The other values are
  // deliberately odd: a free-form status, a title with outer spaces and a retrieval_json that is
  // no JSON must come back untouched, with no trimming, parsing or check against a fixed list.
  const json req = {{"project_id", project},
                    {"thread_id", thread},
                    {"session_id", session},
                    {"mode", "online"},
                    {"provider", "openai"},
                    {"model", "gpt"},
                    {"status", "anything"},
                    {"title", "  spaced  "},
                    {"request_json", "{\"a\":1}"},
                    {"context_pack", "[[CONTEXT_PACK]]"},
                    {"retrieval_json", "not json at all"}};
  const json run = capsule.ok("get_run", {{"runId", capsule.ok("create_run", {{"req", req}})}});
  // The loop runs over the request's own keys, so a field added to req is compared without further
  // changes. The comparison is on JSON values, so an id that came back as text would fail.
  for (const auto& [key, value] : req.items()) EXPECT_EQ(run.at(key), value) << key;
}

TEST(RunStore, CreateNamingMissingLibraryRowsStoresNothing) {
  RunCapsule capsule;
  const auto project = capsule.project("P");
  const auto thread = capsule.thread(project, "T");
  const auto session = capsule.session(thread, std::nullopt);
  // Id 999 exists in none of the three tables, since the capsule holds one row of each. An
  // explicit null counts as no reference and is accepted, like a key that is left out.
  const struct {
    json req;
    const char* expected;  // "" when the run is stored
  } cases[] = {
      {{{"mode", "local"}, {"status", "queued"}, {"project_id", 999}},
       "FOREIGN KEY constraint failed"},
      {{{"mode", "local"}, {"status", "queued"}, {"thread_id", 999}},
       "FOREIGN KEY constraint failed"},
      {{{"mode", "local"}, {"status", "queued"}, {"session_id", 999}},
       "FOREIGN KEY constraint failed"},
      {{{"mode", "local"}, {"status", "queued"}, {"project_id", nullptr}}, ""},
      {{{"mode", "local"},
        {"status", "queued"},
        {"project_id", project},
        {"thread_id", thread},
        {"session_id", session}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    // Counted anew for each case because accepted cases leave their run behind: the null project
    // adds one row and the full request another, so a count taken once before the loop would go
    // stale.
    const auto before = capsule.count("runs");
    // Uses the plain call instead of capsule.ok, because a refusal is an expected outcome here and
    // its text is compared.
    const auto reply = capsule.fixture().call("create_run", {{"req", c.req}});
    if (*c.expected == '\0') {
      EXPECT_TRUE(reply.ok) << reply.text;
      EXPECT_EQ(capsule.count("runs"), before + 1);
    } else {
      EXPECT_EQ(reply.text, std::string(c.expected));
      EXPECT_EQ(capsule.count("runs"), before);
    }
  }
}

// A run's compact activation trace is written in the transaction that stores the run, and the
// schema's triggers drop it whenever the run is replaced, edited or deleted, on any connection.
TEST(RunStore, TheCompactTraceIsStoredWithItsRunAndFollowsIt) {
  RunCapsule capsule;
  const json traced = {{"mode", "chat"},
                       {"status", "succeeded"},
                       {"request_json", R"({"saved_memory":{"activation_trace":[{"id":1}]}})"}};
  // Makes a fresh run for each case, since the statements below delete the run, change its id or
  // strip its trace, and would spoil it for the next case.
  const auto create = [&] {
    return capsule.ok("create_run", {{"req", traced}}).get<std::int64_t>();
  };
  // Looks under both the run's id and that id plus 1000, because one case moves the run there. If
  // run 5 became 1005 and its trace moved along, the count would still be 1 and the case would
  // fail, as it should. The argument carries its own WHERE clause after the table name.
  const auto traces_of = [&](std::int64_t id) {
    return capsule.count("run_activation_traces WHERE run_id IN (" + std::to_string(id) + ", " +
                         std::to_string(id + 1000) + ")");
  };

  // What matters is which column a statement writes, not whether the value differs: setting
  // request_json to its own text still drops the trace, while edits to status, output or creation
  // time leave it. The rolled-back delete shows that the removal belongs to the same transaction
  // and is undone with it.
  const struct {
    const char* what;
    const char* statement;  // {id} stands for the run's id
    bool kept;
  } cases[] = {
      {"its outcome and time edited",
       "UPDATE runs SET status = 'failed', output_text = 'x', created_at = 'y' WHERE id = {id}",
       true},
      {"a delete rolled back", "BEGIN; DELETE FROM runs WHERE id = {id}; ROLLBACK", true},
      {"its request edited", "UPDATE runs SET request_json = '{}' WHERE id = {id}", false},
      {"its request set to the same text",
       "UPDATE runs SET request_json = request_json WHERE id = {id}", false},
      {"its id changed", "UPDATE runs SET id = id + 1000 WHERE id = {id}", false},
      {"replaced by a run of the same id",
       "INSERT OR REPLACE INTO runs (id, mode, status) VALUES ({id}, 'chat', 'queued')", false},
      {"deleted", "DELETE FROM runs WHERE id = {id}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = create();
    // The trace must exist before the statement runs; otherwise a final count of 0 could mean that
    // it was never written.
    ASSERT_EQ(traces_of(id), 1);
    // The braces are escaped because a bare { starts a repeat count in the regex syntax.
    const std::string statement =
        std::regex_replace(c.statement, std::regex(R"(\{id\})"), std::to_string(id));
    // exec answers with the error text, so an empty string means the statement went through.
    // Stopping here keeps a mistyped statement from being taken for one that kept the trace.
    ASSERT_EQ(capsule.exec(statement), "");
    EXPECT_EQ(traces_of(id), c.kept ? 1 : 0);
  }
  const auto finished = create();
  // Finishing writes the outcome and not the request, so the trace has to survive it just as it
  // survives the first case above.
  capsule.ok("finish_run", {{"runId", finished}, {"req", {{"status", "failed"}}}});
  EXPECT_EQ(traces_of(finished), 1);

  // A compact trace that cannot be written takes its run with it.
  ASSERT_EQ(capsule.exec("CREATE TRIGGER refuse_trace BEFORE INSERT ON run_activation_traces "
                         "BEGIN SELECT RAISE(ABORT, 'trace refused'); END"),
            "");
  // RAISE(ABORT) by itself backs out the failing statement and leaves earlier work of the
  // transaction in place. An unchanged count therefore shows that the run's own row is undone too.
  // The trigger goes in last because it would refuse each traced run created after it.
  const auto before = capsule.count("runs");
  EXPECT_EQ(capsule.rejected("create_run", {{"req", traced}}), "trace refused");
  EXPECT_EQ(capsule.count("runs"), before);
}

TEST(RunStore, FinishOverwritesTheWholeOutcomeEachTime) {
  RunCapsule capsule;
  const json id = capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "running"}}}});
  EXPECT_EQ(capsule.ok("finish_run", {{"runId", id},
                                      {"req",
                                       {{"status", "failed"},
                                        {"output_text", "partial"},
                                        {"error_text", "timeout"},
                                        {"duration_ms", 1200},
                                        {"tokens_in", 10},
                                        {"tokens_out", 2}}}}),
            json(nullptr));
  json run = capsule.ok("get_run", {{"runId", id}});
  EXPECT_EQ(run.at("status"), "failed");
  EXPECT_EQ(run.at("error_text"), "timeout");
  EXPECT_EQ(run.at("duration_ms"), 1200);

  // Put the stored time in the past, so the second finish visibly sets it again.
  ASSERT_EQ(capsule.exec("UPDATE runs SET updated_at = '2000-01-01T00:00:00.000Z'"), "");
  // This outcome names just status and output_json. The five fields that the first finish filled
  // or could have filled are left out, and the loop below expects them to be null.
  capsule.ok("finish_run",
             {{"runId", id}, {"req", {{"status", "succeeded"}, {"output_json", "{}"}}}});
  run = capsule.ok("get_run", {{"runId", id}});
  EXPECT_EQ(run.at("status"), "succeeded");
  EXPECT_EQ(run.at("output_json"), "{}");
  for (const char* column :
       {"output_text", "error_text", "duration_ms", "tokens_in", "tokens_out"}) {
    EXPECT_TRUE(run.at(column).is_null()) << column << " is not merged with the first outcome";
  }
  EXPECT_NE(run.at("updated_at"), "2000-01-01T00:00:00.000Z");
  EXPECT_TRUE(std::regex_match(run.at("updated_at").get<std::string>(), kSqliteMillis));
  // The mode belongs to the creation request, so finishing a run twice must not clear it along
  // with the outcome fields.
  EXPECT_EQ(run.at("mode"), "local");
}

TEST(RunStore, MissingRunsAnswerNullNotAnError) {
  RunCapsule capsule;
  // One real run is present, so that finishing run 404 would be noticed if it touched a row it was
  // not asked for; the count of succeeded runs below checks this.
  capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "queued"}}}});
  EXPECT_EQ(capsule.ok("get_run", {{"runId", 404}}), json(nullptr));
  EXPECT_EQ(capsule.ok("finish_run", {{"runId", 404}, {"req", {{"status", "succeeded"}}}}),
            json(nullptr));
  EXPECT_EQ(capsule.count("runs WHERE status = 'succeeded'"), 0);
  // Lists for a missing run are empty arrays, unlike the null that get_run gives, so a caller can
  // loop over them without a special case.
  EXPECT_EQ(capsule.ok("list_run_logs", {{"runId", 404}}), json::array());
  EXPECT_EQ(capsule.ok("list_run_sources", {{"runId", 404}}), json::array());
}

TEST(RunStore, ListFiltersLimitsAndOrder) {
  RunCapsule capsule;
  const auto project = capsule.project("P");
  const auto thread_a = capsule.thread(project, "A");
  const auto thread_b = capsule.thread(project, "B");
  std::vector<std::int64_t> ids;
  // Sixty runs are more than the default page of 50, so the default limit shows. Status repeats
  // every three runs and thread every two, giving 20 failed runs, 30 in thread A, and 10 that are
  // both.
  for (int i = 0; i < 60; ++i) {
    const json req = {{"mode", "local"},
                      {"status", i % 3 == 0 ? "failed" : "succeeded"},
                      {"thread_id", i % 2 == 0 ? thread_a : thread_b}};
    ids.push_back(capsule.ok("create_run", {{"req", req}}).get<std::int64_t>());
  }
  // Creation times out of id order: the oldest id is the newest run, one in the middle the oldest.
  ASSERT_EQ(capsule.exec("UPDATE runs SET created_at = '2026-01-01T00:00:00.000Z'"), "");
  ASSERT_EQ(capsule.exec("UPDATE runs SET created_at = '2027-01-01T00:00:00.000Z' WHERE id = " +
                         std::to_string(ids[0])),
            "");
  ASSERT_EQ(capsule.exec("UPDATE runs SET created_at = '2025-01-01T00:00:00.000Z' WHERE id = " +
                         std::to_string(ids[30])),
            "");
  // The expected order is ids[0], then ids[59] down to ids[1] without ids[30], then ids[30]: 1 +
  // 58 + 1 = 60 entries.
  std::vector<std::int64_t> newest_first{ids[0]};
  for (int i = 59; i >= 1; --i) {
    if (i != 30) newest_first.push_back(ids[i]);  // equal times: newest id first
  }
  newest_first.push_back(ids[30]);

  const auto list = [&](json req) { return ids_of(capsule.ok("list_runs", {{"req", req}})); };
  // Cuts a page out of the expected order: first(5, 10) gives entries 10 to 14. The end is capped
  // at the list's size, but skip is not, so it must stay at or below 60.
  const auto first = [&](std::size_t n, std::size_t skip = 0) {
    return std::vector<std::int64_t>(
        newest_first.begin() + skip,
        newest_first.begin() + std::min(skip + n, newest_first.size()));
  };
  // The expectations from here fix the edge values: no limit or a null one means 50, a negative
  // limit means no limit, zero gives an empty page, and a negative or null offset starts at the
  // top.
  EXPECT_EQ(list(json::object()), first(50));
  EXPECT_EQ(list({{"limit", 500}}), first(60));
  EXPECT_EQ(list({{"limit", -1}}), first(60));
  EXPECT_EQ(list({{"limit", 0}}), std::vector<std::int64_t>{});
  EXPECT_EQ(list({{"limit", 5}, {"offset", 10}}), first(5, 10));
  EXPECT_EQ(list({{"limit", 5}, {"offset", -3}}), first(5));
  EXPECT_EQ(list({{"limit", nullptr}, {"offset", nullptr}}), first(50));

  const json both = capsule.ok(
      "list_runs", {{"req", {{"thread_id", thread_a}, {"status", "failed"}, {"limit", -1}}}});
  EXPECT_EQ(both.size(), 10U);  // even and divisible by 3: i = 0, 6, ..., 54
  for (const auto& run : both) {
    EXPECT_EQ(run.at("thread_id"), thread_a);
    EXPECT_EQ(run.at("status"), "failed");
  }
  // The runs name a thread and no project. The thread does belong to this project, yet the filter
  // looks at the run's own project_id, so nothing is listed.
  EXPECT_EQ(list({{"project_id", project}}), std::vector<std::int64_t>{});
  EXPECT_EQ(list({{"session_id", 1}}), std::vector<std::int64_t>{});
}

TEST(RunStore, LogLinesOfOneRunInTimeOrder) {
  RunCapsule capsule;
  const json run = capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "queued"}}}});
  const json other = capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "queued"}}}});
  const json first = capsule.ok(
      "append_run_log",
      {{"runId", run}, {"level", "info"}, {"message", "first"}, {"dataJson", "{\"k\":1}"}});
  const json second =
      capsule.ok("append_run_log", {{"runId", run}, {"level", "error"}, {"message", "second"}});
  const json third =
      capsule.ok("append_run_log",
                 {{"runId", run}, {"level", "info"}, {"message", "third"}, {"dataJson", nullptr}});
  // A line on the other run, which must not turn up in the list of the first one.
  capsule.ok("append_run_log", {{"runId", other}, {"level", "info"}, {"message", "elsewhere"}});
  // The first line written last in time: the list follows created_at, not ids.
  ASSERT_EQ(capsule.exec("UPDATE run_logs SET created_at = '2099-01-01T00:00:00.000Z' WHERE id = " +
                         first.dump()),
            "");

  const json lines = capsule.ok("list_run_logs", {{"runId", run}});
  ASSERT_EQ(lines.size(), 3U);
  // With the first line moved to 2099, the order is second, third, first. Sorting by id would put
  // first at the front.
  EXPECT_EQ(ids_of(lines),
            (std::vector<std::int64_t>{second.get<std::int64_t>(), third.get<std::int64_t>(),
                                       first.get<std::int64_t>()}));
  EXPECT_EQ(lines[0].at("level"), "error");
  EXPECT_TRUE(lines[0].at("data_json").is_null()) << "dataJson left out";
  EXPECT_TRUE(lines[1].at("data_json").is_null()) << "dataJson null";
  EXPECT_EQ(lines[2].at("data_json"), "{\"k\":1}");
  EXPECT_EQ(lines[2].at("run_id"), run);

  EXPECT_EQ(
      capsule.rejected("append_run_log", {{"runId", 404}, {"level", "info"}, {"message", "x"}}),
      "FOREIGN KEY constraint failed");
  // A missing level is refused while the arguments are read, with a message naming the key and the
  // command, whereas the missing run above is refused by the database.
  EXPECT_EQ(capsule.rejected("append_run_log", {{"runId", run}, {"message", "x"}}),
            "invalid args `level` for command `append_run_log`: command append_run_log missing "
            "required key level");
}

TEST(RunStore, ARunKeepsItsProjectThreadAndSessionFromBeingDeleted) {
  RunCapsule capsule;
  const auto project = capsule.project("P");
  const auto thread = capsule.thread(project, "T");
  const auto session = capsule.session(thread, "chat");
  // Just session_id is set; the run's thread_id and project_id stay null. A refusal to delete the
  // thread or project can thus come only by way of the session.
  const json run = capsule.ok(
      "create_run", {{"req", {{"mode", "local"}, {"status", "queued"}, {"session_id", session}}}});
  // Deleting the project or thread would cascade to the session, which the run still names.
  for (const std::string& statement :
       {"DELETE FROM sessions WHERE id = " + std::to_string(session),
        "DELETE FROM threads WHERE id = " + std::to_string(thread),
        "DELETE FROM projects WHERE id = " + std::to_string(project)}) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(capsule.exec(statement), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(capsule.count("sessions"), 1);
  EXPECT_EQ(capsule.ok("get_run", {{"runId", run}}).at("session_id"), session);
}

// Gives each test a new capsule with one run and four messages in one session, dated 2026-02-01 to
// 2026-02-04. The helpers turn replies into short strings, so that success, failure and listed
// rows can be compared directly.
class RunSources : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto project = capsule.project("Research");
    const auto thread = capsule.thread(project, "Sources thread");
    const auto session = capsule.session(thread, "chat");
    for (int i = 0; i < 4; ++i) {
      messages.push_back(capsule.message(session, "message " + std::to_string(i),
                                         "2026-02-0" + std::to_string(i + 1) + "T00:00:00+00:00"));
    }
    run = capsule.ok("create_run", {{"req", {{"mode", "local"}, {"status", "queued"}}}})
              .get<std::int64_t>();
  }

  // Gives "null" on success and the error text behind "error " otherwise, so one comparison covers
  // both the outcome and its wording.
  std::string attach(const json& sources) {
    const auto reply =
        capsule.fixture().call("attach_run_sources", {{"runId", run}, {"sources", sources}});
    return reply.ok ? reply.text : "error " + reply.text;
  }
  // (message id, score text, rank) of each listed source, from the answer's own text.
  std::vector<std::string> listed() {
    const auto reply = capsule.fixture().call("list_run_sources", {{"runId", run}});
    // A non-fatal check, since gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns a vector.
    EXPECT_TRUE(reply.ok) << reply.text;
    std::vector<std::string> out;
    // Reads the raw reply instead of parsed JSON, because parsing would lose how a score was
    // written, such as 3.0 against 3. It depends on message_id, score and rank standing side by
    // side in this order, with another key after rank.
    const std::regex source(R"re("message_id":(\d+),"score":([^,]+),"rank":([^,]+),)re");
    for (auto it = std::sregex_iterator(reply.text.begin(), reply.text.end(), source);
         it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    return out;
  }
  std::string m(int i) const { return std::to_string(messages[i]); }

  RunCapsule capsule;
  std::vector<std::int64_t> messages;
  std::int64_t run = 0;
};

TEST_F(RunSources, ListedByRankWithTheirMessagesPlace) {
  ASSERT_EQ(
      attach({{messages[0], 0.66666666, 2}, {messages[1], 0.31415926, 1}, {messages[3], 0.5, 2}}),
      "null");
  // Scores pass through single precision and print with the shortest digits that identify the
  // float: 0.31415926 becomes 0.31415927 and 0.66666666 becomes 0.6666667. Messages 0 and 3 share
  // rank 2, and message 0 comes first.
  EXPECT_EQ(listed(), (std::vector<std::string>{m(1) + " 0.31415927 1", m(0) + " 0.6666667 2",
                                                m(3) + " 0.5 2"}));
  const json sources = capsule.ok("list_run_sources", {{"runId", run}});
  EXPECT_EQ(sources[0].at("run_id"), run);
  EXPECT_EQ(sources[0].at("project_name"), "Research");
  EXPECT_EQ(sources[0].at("thread_title"), "Sources thread");
  EXPECT_EQ(sources[0].at("created_at"), "2026-02-02T00:00:00+00:00") << "the message's own time";
  // The row count stands in for the id: with ids running from 1 without gaps, the single thread
  // has id 1 and the count is 1. Adding a second thread or project to the setup would break this
  // shortcut.
  EXPECT_EQ(sources[0].at("thread_id"), capsule.count("threads"));
  EXPECT_EQ(sources[0].at("project_id"), capsule.count("projects"));
}

TEST_F(RunSources, BatchesMergeByMessageAndAreAllOrNothing) {
  ASSERT_EQ(attach({{messages[0], 0.25, 1}, {messages[1], 0.5, 2}}), "null");
  // The second batch replaces message 1's values, keeps message 0, adds message 2; a message
  // given twice keeps its last triple.
  ASSERT_EQ(attach({{messages[1], 0.75, 3}, {messages[2], 0.125, 4}, {messages[2], 1, 5}}), "null");
  const std::vector<std::string> merged{m(0) + " 0.25 1", m(1) + " 0.75 3", m(2) + " 1.0 5"};
  EXPECT_EQ(listed(), merged);

  // A third triple naming no message rolls the whole batch back.
  EXPECT_EQ(attach({{messages[0], 0.9, 9}, {messages[3], 0.9, 9}, {999, 0.9, 9}}),
            "error FOREIGN KEY constraint failed");
  // Had the batch been written in part, message 0 would now show 0.9 at rank 9 and message 3 would
  // be listed.
  EXPECT_EQ(listed(), merged);

  // An empty batch is accepted and changes nothing; it does not clear the sources already
  // attached.
  EXPECT_EQ(attach(json::array()), "null");
  EXPECT_EQ(listed(), merged);
  EXPECT_EQ(capsule.fixture()
                .call("attach_run_sources", {{"runId", 404}, {"sources", {{messages[0], 1, 1}}}})
                .text,
            "FOREIGN KEY constraint failed");
}

TEST_F(RunSources, MalformedTriplesAreRefusedBeforeAnyWrite) {
  const std::string prefix = "invalid args `sources` for command `attach_run_sources`: ";
  const struct {
    json sources;
    const char* reason;
  } cases[] = {
      {json::array({{{"message_id", messages[0]}, {"score", 0.5}, {"rank", 1}}}),
       "invalid type: map, expected a tuple of size 3"},
      {json::array({json::array({messages[0], 0.5})}),
       "invalid length 2, expected a tuple of size 3"},
      {json::array({json::array({messages[0], nullptr, 1})}),
       "invalid type: unit value, expected f32"},
      {json::array({json::array({messages[0], 0.5, 1.5})}),
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.dump());
    // A valid triple goes ahead of the faulty one. A store that wrote triples while reading them
    // would leave one row behind, so the count of 0 shows that the whole list is checked first.
    const auto reply = capsule.fixture().call(
        "attach_run_sources",
        {{"runId", run},
         {"sources", json::array({json::array({messages[1], 0.5, 1}), c.sources[0]})}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, prefix + c.reason);
    EXPECT_EQ(capsule.count("run_sources"), 0);
  }
}

TEST_F(RunSources, StoredScoresOfEveryKindAndSourcesWhosePlaceIsGone) {
  // Rows that reached the table by other means: an INTEGER score, NULLs, a score past float range.
  capsule.insert("INSERT INTO run_sources (run_id, message_id, score, rank) VALUES (?1, ?2, 3, 1)",
                 {run, messages[0]});
  capsule.insert(
      "INSERT INTO run_sources (run_id, message_id, score, rank) VALUES (?1, ?2, NULL, NULL)",
      {run, messages[1]});
  capsule.insert(
      "INSERT INTO run_sources (run_id, message_id, score, rank) VALUES (?1, ?2, 1e300, 2)",
      {run, messages[2]});
  // SQLite sorts NULL before numbers, so the row without a rank leads. The INTEGER score 3 is
  // answered as 3.0, and 1e300 does not fit a float and comes out as null, since JSON has no
  // infinity.
  EXPECT_EQ(listed(),
            (std::vector<std::string>{m(1) + " null null", m(0) + " 3.0 1", m(2) + " null 2"}));

  // A deleted message takes its source with it; a message whose session row is gone (written
  // with foreign keys off) keeps its source row, which is no longer listed.
  ASSERT_EQ(capsule.exec("DELETE FROM messages WHERE id = " + m(0)), "");
  ASSERT_EQ(attach({{messages[3], 0.5, 7}}), "null");
  {
    // A second connection that does not enforce foreign keys, so the update to the nonexistent
    // session 9999 is accepted. The block closes it before the list is read again.
    auto plain = open_capsule_db(capsule.db_path());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->exec("UPDATE messages SET session_id = 9999 WHERE id = " + m(3)));
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{m(1) + " null null", m(2) + " null 2"}));
  // The rows of messages 1, 2 and 3 remain while two are listed: message 0's row went with its
  // message, and message 3's row stays but has no session to join.
  EXPECT_EQ(capsule.count("run_sources"), 3);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(RunStore, RequestDocumentsTheMemoryAreaReads) {
  RunCapsule capsule;
  // The text is stored as a JSON string and not parsed, so malformed documents can be created too.
  // A null argument leaves request_json out of the request altogether.
  const auto create = [&](nlohmann::json request_json) {
    nlohmann::json req = {{"mode", "local"}, {"status", "succeeded"}};
    if (!request_json.is_null()) req["request_json"] = request_json;
    return capsule.ok("create_run", {{"req", req}}).get<std::int64_t>();
  };
  const auto traced = create(R"({"saved_memory":{"activation_trace":[]}})");
  create(R"({"activationXtrace":[]})");  // a LIKE pattern would take the underscore as any char
  // SQLite's LIKE ignores ASCII case, so this row, like the one above, would be found by a pattern
  // search; the lookup has to match the exact characters, quotes included.
  create(R"({"ACTIVATION_TRACE":[]})");
  create("activation_trace without its quotes");
  create(nullptr);
  const auto traced_again = create(R"({"activation_trace":[{"id":1}]})");

  auto found = fetch_runs_with_activation_trace(capsule.db());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].id, traced);
  EXPECT_EQ((*found)[1].id, traced_again);
  EXPECT_EQ((*found)[1].request_json, R"({"activation_trace":[{"id":1}]})");

  // The result has two layers: the outer one tells whether the query worked, the inner one whether
  // the run exists. Run 404 below is therefore a success holding nothing, not an error.
  auto one = fetch_run_request(capsule.db(), traced);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->request_json, R"({"saved_memory":{"activation_trace":[]}})");
  auto none = fetch_run_request(capsule.db(), 404);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace qm
