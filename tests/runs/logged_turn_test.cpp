// The logged chat turn on a real capsule: which session it uses, what it stores with its
// defaults, and that a failure anywhere leaves nothing of the turn.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "records/record.h"
#include "run_capsule.h"
#include "runs/logged_turn.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::RunCapsule;

// Runs logged turns against a capsule that is new for each test and holds one project with one
// thread. A turn goes from JSON through the record reader into log_message_and_run on the
// connection the open capsule holds. The results are then read back from the stored rows, either
// over a connection opened just for that check or through page commands, so what is compared is
// what was committed. The tests share no rows, but within one test each turn adds to what the next
// one finds, so the order of turns matters.
class LoggedTurn : public ::testing::Test {
 protected:
  // The project comes first because the thread row stores its id.
  void SetUp() override {
    project = capsule.project("Lab");
    thread = capsule.thread(project, "Chat");
  }

  // A request with the four required fields and whatever `extra` adds, read as the page sends it.
  static SendMessageAndLogRunRequest request(std::int64_t thread_id, json extra = json::object()) {
    json req = {
        {"thread_id", thread_id}, {"role", "user"}, {"content", "hello"}, {"mode", "local"}};
    // Keys in `extra` replace the defaults as well as adding to them: {"mode", "online"} overrides
    // "local", and {"role", "assistant"} overrides "user".
    req.update(extra);
    auto read = read_value<SendMessageAndLogRunRequest>(req);
    EXPECT_TRUE(read) << read.error();
    // EXPECT_TRUE records the failure but does not stop, so an empty request is returned instead
    // of dereferencing a failed read.
    return read ? *read : SendMessageAndLogRunRequest{};
  }

  // Only for turns that must succeed, on the fixture's own thread. Tests that expect an error call
  // log_message_and_run themselves.
  LoggedMessageResult log(json extra = json::object()) {
    auto logged = log_message_and_run(capsule.db(), request(thread, std::move(extra)));
    EXPECT_TRUE(logged) << logged.error();
    return logged ? *logged : LoggedMessageResult{};
  }

  // One column of one row, as JSON (null for NULL).
  json value(const std::string& table, const std::string& column, std::int64_t id) {
    auto db = capsule.connection();
    // Table and column are joined into the text because SQL parameters can stand only for values;
    // the id is bound as ?1.
    auto st = db.prepare("SELECT " + column + " FROM " + table + " WHERE id = ?1");
    EXPECT_TRUE(st);
    auto v = sql::query_single_row(*st, {sql::Param{id}}, [](sqlite3_stmt* row) -> Result<json> {
      // The case follows the storage class of the value in this row, not the declared column type,
      // so a stored 42 compares as a JSON number and "42" as a string.
      switch (sqlite3_column_type(row, 0)) {
        case SQLITE_NULL:
          return json(nullptr);
        case SQLITE_INTEGER:
          return json(sqlite3_column_int64(row, 0));
        case SQLITE_FLOAT:
          return json(sqlite3_column_double(row, 0));
        default:
          // The JSON value copies the text, which SQLite keeps only until the statement moves on
          // or is finalized.
          return json(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
      }
    });
    EXPECT_TRUE(v) << v.error();
    return v ? *v : json();
  }

  RunCapsule capsule;
  std::int64_t project = 0;
  std::int64_t thread = 0;
};

TEST_F(LoggedTurn, SessionChoice) {
  // The seeded sessions all carry the same started_at, so "newest" here rests on insertion order:
  // untyped beats chat_old, and promptlab beats promptlab_old.
  const auto chat_old = capsule.session(thread, "chat");
  const auto untyped = capsule.session(thread, std::nullopt);  // newest "chat" by the NULL rule
  const auto promptlab_old = capsule.session(thread, "promptlab");
  const auto promptlab = capsule.session(thread, "promptlab");
  const auto other_thread = capsule.thread(project, "Other");
  // Inserted last and of kind "chat", so a lookup that forgot to filter by thread would pick this
  // one.
  const auto foreign = capsule.session(other_thread, "chat");
  (void)chat_old;
  (void)promptlab_old;

  // Order matters: the cases that expect `untyped` come before the one that forces a new session,
  // because that adds another "chat" session to the same thread and could change which is newest.
  const struct {
    const char* what;
    json extra;
    std::int64_t expected;  // 0: a new session
  } cases[] = {
      {"no kind: the newest chat or untyped session", json::object(), untyped},
      {"a promptlab turn", {{"session_kind", "promptlab"}}, promptlab},
      {"force_new_session false is as absent", {{"force_new_session", false}}, untyped},
      {"a given session wins over the flag",
       {{"session_id", promptlab_old}, {"force_new_session", true}},
       promptlab_old},
      {"the flag starts a new session", {{"force_new_session", true}}, 0},
      {"a kind with no session starts one", {{"session_kind", "review"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted afresh for each case, since the cases with expected 0 each leave one more session
    // behind.
    const auto sessions_before = capsule.count("sessions");
    const auto logged = log(c.extra);
    if (c.expected != 0) {
      EXPECT_EQ(logged.session_id, c.expected);
      EXPECT_EQ(capsule.count("sessions"), sessions_before);
    } else {
      // `foreign` has the highest id of the seeded sessions, so a greater id cannot be one of
      // them.
      EXPECT_GT(logged.session_id, foreign);
      EXPECT_EQ(capsule.count("sessions"), sessions_before + 1);
    }
    EXPECT_EQ(value("messages", "session_id", logged.message_id), logged.session_id);
    EXPECT_EQ(value("runs", "session_id", logged.run_id), logged.session_id);
  }
}

TEST_F(LoggedTurn, NewSessionTitleAndKind) {
  const auto plain = log({{"force_new_session", true}});
  EXPECT_EQ(value("sessions", "thread_id", plain.session_id), thread);
  EXPECT_EQ(value("sessions", "title", plain.session_id), json(nullptr));
  EXPECT_EQ(value("sessions", "kind", plain.session_id), "chat");
  // The offset must be written as +00:00 and the fraction is optional: 2026-01-02T03:04:05+00:00
  // matches, the same time ending in Z does not.
  const std::regex offset_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  EXPECT_TRUE(std::regex_match(value("sessions", "started_at", plain.session_id).get<std::string>(),
                               offset_time));
  EXPECT_TRUE(std::regex_match(value("messages", "created_at", plain.message_id).get<std::string>(),
                               offset_time));

  const auto titled = log({{"session_kind", "promptlab"},
                           {"session_title", "Prompt Lab"},
                           {"force_new_session", true}});
  EXPECT_EQ(value("sessions", "title", titled.session_id), "Prompt Lab");
  EXPECT_EQ(value("sessions", "kind", titled.session_id), "promptlab");
}

TEST_F(LoggedTurn, StoresTheMessageAndTheRunWithDefaults) {
  const auto logged = log({{"role", "assistant"}, {"content", "  as typed \n"}});
  EXPECT_EQ(value("messages", "role", logged.message_id), "assistant");
  EXPECT_EQ(value("messages", "content", logged.message_id), "  as typed \n");

  const json run = capsule.ok("get_run", {{"runId", logged.run_id}});
  EXPECT_EQ(run.at("status"), "succeeded");
  EXPECT_EQ(run.at("thread_id"), thread);
  // The thread belongs to a project, yet the run does not take it over: project_id stays null
  // unless the request names one.
  EXPECT_TRUE(run.at("project_id").is_null());
  EXPECT_EQ(run.at("created_at"), run.at("updated_at"));
  EXPECT_EQ(capsule.count("run_logs"), 0);
  EXPECT_EQ(capsule.count("run_sources"), 0);

  // These keys have the same names in the request and in the get_run answer, which lets one loop
  // compare them all. The JSON-valued fields are strings and must come back as the same text, not
  // parsed.
  const json full = {{"project_id", project},
                     {"provider", "local-ollama"},
                     {"model", "llama3"},
                     {"title", "turn"},
                     {"request_json", "{\"r\":1}"},
                     {"context_pack", "pack"},
                     {"retrieval_json", "{}"},
                     {"output_text", "answer"},
                     {"output_json", "{\"o\":1}"},
                     {"error_text", "none"},
                     {"duration_ms", 42},
                     {"tokens_in", 7},
                     {"tokens_out", 9},
                     {"mode", "online"}};
  const auto stored = log(full);
  const json stored_run = capsule.ok("get_run", {{"runId", stored.run_id}});
  for (const auto& [key, v] : full.items()) EXPECT_EQ(stored_run.at(key), v) << key;

  // The request calls this finish_status but the column is status, so it is checked apart from the
  // loop above. An empty string counts as given and does not fall back to "succeeded".
  for (const char* status : {"queued", "failed", ""}) {
    const auto turn = log({{"finish_status", status}});
    EXPECT_EQ(value("runs", "status", turn.run_id), status) << "stored unchanged";
  }
}

TEST_F(LoggedTurn, SourcesWithDefaultsAndTheLogLine) {
  const auto session = capsule.session(thread, "chat");
  const auto m1 = capsule.message(session, "one");
  const auto m2 = capsule.message(session, "two");
  const auto m3 = capsule.message(session, "three");

  // A source may be an object or an array of message id, score and rank. A null in the array acts
  // like a key left out of the object, so all three entries get the defaults.
  const auto plain =
      log({{"sources",
            {{{"message_id", m1}}, {{"message_id", m2}}, json::array({m3, nullptr, nullptr})}}});
  const json sources = capsule.ok("list_run_sources", {{"runId", plain.run_id}});
  ASSERT_EQ(sources.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sources[i].at("score"), 0) << i;
    EXPECT_EQ(sources[i].at("rank"), i + 1) << "the 1-based position";
  }

  // A message listed twice keeps its later values; a given rank and score are kept (single
  // precision).
  const auto repeated = log({{"sources",
                              {{{"message_id", m1}, {"score", 0.25}, {"rank", 9}},
                               json::array({m2, 0.66666666, nullptr}),
                               {{"message_id", m1}, {"score", 0.75}}}}});
  // The raw text is searched because the digits matter: 0.66666666 held in single precision is
  // written as 0.6666667. The rank of 2 is the entry's position, as none was given.
  const auto reply = capsule.fixture().call("list_run_sources", {{"runId", repeated.run_id}});
  EXPECT_NE(
      reply.text.find("\"message_id\":" + std::to_string(m2) + ",\"score\":0.6666667,\"rank\":2"),
      std::string::npos)
      << reply.text;
  // The third entry replaces the first entirely: score 0.75 over 0.25, and its default rank 3 over
  // the given 9.
  EXPECT_NE(reply.text.find("\"message_id\":" + std::to_string(m1) + ",\"score\":0.75,\"rank\":3"),
            std::string::npos)
      << reply.text;
  // Three entries name two messages, so two rows remain.
  EXPECT_EQ(capsule.count("run_sources WHERE run_id = " + std::to_string(repeated.run_id)), 2);

  // No message, no line, whatever came with it; a message without a level is "info".
  log({{"log_level", "error"}, {"log_data_json", "{}"}});
  EXPECT_EQ(capsule.count("run_logs"), 0);
  const auto with_line = log({{"log_message", "sent"}, {"log_data_json", "{\"x\":1}"}});
  const json lines = capsule.ok("list_run_logs", {{"runId", with_line.run_id}});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].at("level"), "info");
  EXPECT_EQ(lines[0].at("message"), "sent");
  EXPECT_EQ(lines[0].at("data_json"), "{\"x\":1}");
  const auto error_line = log({{"log_message", "failed"}, {"log_level", "error"}});
  EXPECT_EQ(capsule.ok("list_run_logs", {{"runId", error_line.run_id}})[0].at("level"), "error");
}

TEST_F(LoggedTurn, AnyFailureLeavesNothingOfTheTurn) {
  const auto session = capsule.session(thread, "chat");
  const auto m1 = capsule.message(session, "one");
  const auto count_all = [&] {
    return std::vector<std::int64_t>{
        capsule.count("sessions"), capsule.count("messages"),
        capsule.count("runs"),     capsule.count("run_sources"),
        capsule.count("run_logs"), capsule.count("run_activation_traces")};
  };
  const auto other_thread = capsule.thread(project, "Other");
  const auto foreign = capsule.session(other_thread, "chat");
  // Taken after all seeding, and valid for every case below because each failed turn must bring
  // the counts back to exactly these.
  const auto before = count_all();

  // The second case shows that the ownership check speaks before the missing thread is noticed. A
  // session id that does not exist passes that check and fails on the foreign key instead. Where a
  // new session is forced, the session is one more row that must not survive the failure.
  const struct {
    const char* what;
    std::int64_t thread_id;
    json extra;
    std::string expected;
  } cases[] = {
      {"a session of another thread",
       thread,
       {{"session_id", foreign}},
       "Session " + std::to_string(foreign) + " does not belong to thread " +
           std::to_string(thread)},
      {"a session of another thread, named with a thread that does not exist",
       999,
       {{"session_id", foreign}},
       "Session " + std::to_string(foreign) + " does not belong to thread 999"},
      {"a thread that does not exist, with a new session",
       999,
       {{"force_new_session", true}},
       "FOREIGN KEY constraint failed"},
      {"a session that does not exist",
       thread,
       {{"session_id", 999}},
       "FOREIGN KEY constraint failed"},
      {"a project that does not exist",
       thread,
       {{"project_id", 999}, {"force_new_session", true}},
       "FOREIGN KEY constraint failed"},
      {"a source naming no message, after a good one",
       thread,
       {{"force_new_session", true},
        {"sources", {json::array({m1, nullptr, nullptr}), json::array({999, nullptr, nullptr})}}},
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto logged = log_message_and_run(capsule.db(), request(c.thread_id, c.extra));
    // An assertion that stops the test, because error() may be read only from a failed result.
    ASSERT_FALSE(logged);
    EXPECT_EQ(logged.error(), c.expected);
    EXPECT_EQ(count_all(), before);
  }

  // The last step fails: everything before it is rolled back with it.
  ASSERT_EQ(capsule.exec("CREATE TRIGGER refuse_log BEFORE INSERT ON run_logs "
                         "BEGIN SELECT RAISE(ABORT, 'log line refused'); END"),
            "");
  // The log_message is what makes the trigger fire; without it no run_logs row would be inserted
  // and the turn would succeed.
  auto logged =
      log_message_and_run(capsule.db(), request(thread, {{"force_new_session", true},
                                                         {"sources", {json::array({m1, 0.5, 1})}},
                                                         {"log_message", "sent"}}));
  ASSERT_FALSE(logged);
  EXPECT_EQ(logged.error(), "log line refused");
  // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so equal
  // counts show that the turn's earlier inserts were rolled back too.
  EXPECT_EQ(count_all(), before);

  // The database file gone while the capsule is open: whatever the turn answers, nothing on its
  // way (the held connection, the index sync) makes an empty file in its place.
  std::filesystem::remove(capsule.db_path());
  // Sent as a page command so that the whole path runs, not just the store function. It stands
  // last because the counts above need the database file.
  capsule.fixture().call(
      "send_message_and_log_run",
      {{"req",
        {{"thread_id", thread}, {"role", "user"}, {"content", "hello"}, {"mode", "local"}}}});
  EXPECT_FALSE(std::filesystem::exists(capsule.db_path()));
}

}  // namespace
}  // namespace qm
