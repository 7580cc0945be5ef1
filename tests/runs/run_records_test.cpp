// Run records: the readers of the run requests, the answers' JSON, and rows of the real run
// tables mapped back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runs/run_records.h"
#include "support/records_fixture.h"

namespace qm {
namespace {

using testing::check_read_cases;
using testing::read_ok;
using testing::read_outcome;

// Checks the run records in three stages: JSON requests read into structs, with exact error texts
// for bad input; result structs written out as exact JSON text; and rows of the real tables mapped
// to the same structs. The request and result tests need no database, while the row tests build on
// a fixture that inserts a project, thread, session and message first. Optional values run through
// all three stages: an absent key, a JSON null and an SQL NULL become an empty optional, which is
// written as null. Scores are held in single precision throughout, so their reading, storing and
// writing are tested against the narrowed value.
TEST(RunRequestRecords, PresenceKindsAndLengths) {
  // Each case gives a reader, the JSON text and the expected outcome, either ok or the full error.
  // In the case with two wrong values, duration_ms sorts before status, so its error is the one
  // reported although status is written first. In the array form a record's values go by position:
  // CreateRunRequest has mode in fourth place and status in seventh. Optional fields still need
  // their null there, so a short array fails even when the values left out could have been null.
  check_read_cases({
      // an empty object: the list requests are complete, the others name their first field
      {read_outcome<ListRunsRequest>, "{}", "ok"},
      {read_outcome<ListRunGroupsRequest>, "{}", "ok"},
      {read_outcome<ListComparisonGroupsRequest>, "{}", "ok"},
      {read_outcome<CreateRunRequest>, "{}", "missing field `mode`"},
      {read_outcome<FinishRunRequest>, "{}", "missing field `status`"},
      {read_outcome<SendMessageAndLogRunRequest>, "{}", "missing field `thread_id`"},
      {read_outcome<CreateRunGroupRequest>, "{}", "missing field `group_type`"},
      {read_outcome<AppendRunGroupItemRequest>, "{}", "missing field `run_group_id`"},
      {read_outcome<AppendRunGroupItemRequest>, R"({"run_group_id": 1})", "missing field `run_id`"},
      {read_outcome<CreateRunRequest>, R"({"mode": "local"})", "missing field `status`"},
      {read_outcome<CreateRunRequest>, R"({"mode": "local", "status": null})",
       "invalid type: unit value, expected a string"},
      {read_outcome<CreateRunGroupRequest>, R"({"group_type": null})",
       "invalid type: unit value, expected a string"},
      // a wrong value is reported before a missing field
      {read_outcome<CreateRunRequest>, R"({"status": 5})",
       "invalid type: integer `5`, expected a string"},
      // of two wrong values, the key that sorts first by bytes
      {read_outcome<FinishRunRequest>, R"({"status": 1, "duration_ms": "x"})",
       "invalid type: string \"x\", expected i64"},
      {read_outcome<SendMessageAndLogRunRequest>,
       R"({"role": "user", "content": "hi", "mode": "local"})", "missing field `thread_id`"},
      {read_outcome<SendMessageAndLogRunRequest>,
       R"({"threadId": 1, "role": "user", "content": "hi", "mode": "local"})",
       "missing field `thread_id`"},
      {read_outcome<SendMessageAndLogRunRequest>,
       R"({"thread_id": 12.0, "role": "user", "content": "hi", "mode": "local"})",
       "invalid type: floating point `12.0`, expected i64"},
      {read_outcome<SendMessageAndLogRunRequest>,
       R"({"thread_id": 1, "role": "u", "content": "c", "mode": "m", "force_new_session": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {read_outcome<SendMessageAndLogRunRequest>,
       R"({"thread_id": 1, "role": "u", "content": "c", "mode": "m", "force_new_session": 1})",
       "invalid type: integer `1`, expected a boolean"},
      // a JSON text field takes the document's text, not the document
      {read_outcome<CreateRunRequest>, R"({"mode": "m", "status": "s", "request_json": {"a": 1}})",
       "invalid type: map, expected a string"},
      // keys that name no field are passed over, whatever they hold
      {read_outcome<CreateRunRequest>,
       R"({"mode": "m", "status": "s", "Mode": 3, "extra": {"a": [[[{"b": null}]]]}})", "ok"},
      // not an object or an array
      {read_outcome<ListRunsRequest>, "null",
       "invalid type: unit value, expected struct ListRunsRequest"},
      {read_outcome<CreateRunRequest>, R"("req")",
       "invalid type: string \"req\", expected struct CreateRunRequest"},
      {read_outcome<FinishRunRequest>, "7",
       "invalid type: integer `7`, expected struct FinishRunRequest"},
      {read_outcome<CreateRunGroupRequest>, "true",
       "invalid type: boolean `true`, expected struct CreateRunGroupRequest"},
      // the array form holds every field; the empty array fails for every record
      {read_outcome<ListRunsRequest>, "[]",
       "invalid length 0, expected struct ListRunsRequest with 6 elements"},
      {read_outcome<ListRunGroupsRequest>, "[null, null]",
       "invalid length 2, expected struct ListRunGroupsRequest with 3 elements"},
      {read_outcome<ListComparisonGroupsRequest>, "[null, null, 30, 0]", "ok"},
      {read_outcome<ListComparisonGroupsRequest>, "[null, null, 30, 0, 1]",
       "invalid length 5, expected fewer elements in array"},
      {read_outcome<CreateRunRequest>,
       R"([null, null, null, "local", null, null, "queued", null, null, null, null])", "ok"},
      {read_outcome<CreateRunRequest>,
       R"([null, null, null, "local", null, null, "queued", null, null, null])",
       "invalid length 10, expected struct CreateRunRequest with 11 elements"},
      {read_outcome<CreateRunRequest>,
       R"([null, null, null, null, null, null, "queued", null, null, null, null])",
       "invalid type: unit value, expected a string"},
      {read_outcome<FinishRunRequest>, R"(["succeeded"])",
       "invalid length 1, expected struct FinishRunRequest with 7 elements"},
      {read_outcome<AppendRunGroupItemRequest>, "[1, 2, null, null, null]", "ok"},
      {read_outcome<CreateRunGroupRequest>, R"(["model_comparison", null, null])", "ok"},
  });
}

// The 26 fields in declaration order, every one given, as an array and as an object.
constexpr const char* kFullTurnArray = R"([
  5, 2, "user", "hello", "chat", "Turn", 9, false, "local", "ollama", "llama3", "T",
  "{\"q\":1}", "pack", "{\"hits\":[]}", "succeeded", "answer", "{\"p\":1}", "boom", 120,
  10, 20, [{"message_id": 7, "score": 0.5, "rank": 1}], "info", "logged", "{\"d\":1}"])";
// The keys run in exactly the reverse of the array's order, and the source is written as an array
// here but as an object there. Equal results therefore show that neither key order nor the form of
// an element matters.
constexpr const char* kFullTurnObject = R"({
  "log_data_json": "{\"d\":1}", "log_message": "logged", "log_level": "info",
  "sources": [[7, 0.5, 1]], "tokens_out": 20, "tokens_in": 10, "duration_ms": 120,
  "error_text": "boom", "output_json": "{\"p\":1}", "output_text": "answer",
  "finish_status": "succeeded", "retrieval_json": "{\"hits\":[]}", "context_pack": "pack",
  "request_json": "{\"q\":1}", "title": "T", "model": "llama3", "provider": "ollama",
  "mode": "local", "force_new_session": false, "session_id": 9, "session_title": "Turn",
  "session_kind": "chat", "content": "hello", "role": "user", "project_id": 2, "thread_id": 5})";

TEST(RunRequestRecords, LoggedTurnArrayFormReadsAsTheObjectForm) {
  const auto from_array = read_ok<SendMessageAndLogRunRequest>(kFullTurnArray);
  const auto from_object = read_ok<SendMessageAndLogRunRequest>(kFullTurnObject);
  // Two equal records could still have lost the same value, so a few fields are also compared with
  // literals below.
  EXPECT_EQ(from_array, from_object);
  EXPECT_EQ(from_array.thread_id, 5);
  // An explicit false is a given value and must stay distinct from an absent flag.
  EXPECT_EQ(from_array.force_new_session, std::optional<bool>(false));
  ASSERT_TRUE(from_array.sources.has_value());
  ASSERT_EQ(from_array.sources->size(), 1u);
  // 0.5 is exact in binary, so the comparison does not depend on rounding.
  EXPECT_EQ((*from_array.sources)[0], (RunSourceInput{7, 0.5f, 1}));
  EXPECT_EQ(from_array.log_data_json, std::optional<std::string>("{\"d\":1}"));

  // One element fewer or more than the 26 fields.
  auto elements = nlohmann::json::parse(kFullTurnArray);
  // Removing the last element leaves 25. The field lost is an optional one, and the length is
  // still refused.
  elements.erase(elements.size() - 1);
  EXPECT_EQ(read_value<SendMessageAndLogRunRequest>(elements).error(),
            "invalid length 25, expected struct SendMessageAndLogRunRequest with 26 elements");
  // The first push brings the array back to 26 elements and the second makes it 27, so only the
  // surplus element is at fault.
  elements.push_back("{}");
  elements.push_back("one more");
  EXPECT_EQ(read_value<SendMessageAndLogRunRequest>(elements).error(),
            "invalid length 27, expected fewer elements in array");
}

TEST(RunRequestRecords, LoggedTurnWithOnlyTheRequiredFields) {
  // The content is an empty string, which counts as present; only a missing key or a value of the
  // wrong kind fails.
  const auto turn = read_ok<SendMessageAndLogRunRequest>(
      R"({"thread_id": 3, "role": "user", "content": "", "mode": "offline"})");
  // content keeps its default here, the empty string, and the optional fields stay unset. The
  // comparison as a whole would show any value the reader filled in by itself.
  SendMessageAndLogRunRequest expected;
  expected.thread_id = 3;
  expected.role = "user";
  expected.mode = "offline";
  EXPECT_EQ(turn, expected);
  EXPECT_FALSE(turn.sources.has_value());
  EXPECT_FALSE(turn.force_new_session.has_value());
}

TEST(RunRequestRecords, SourcesOfALoggedTurn) {
  // The head holds the required fields and ends in a comma, so the lambda only has to add the
  // sources member and the closing brace. The cases below then differ in nothing but their
  // sources.
  const std::string head = R"({"thread_id": 1, "role": "u", "content": "c", "mode": "m", )";
  auto sources_of = [&](const std::string& sources) {
    return read_value<SendMessageAndLogRunRequest>(
        nlohmann::json::parse(head + "\"sources\": " + sources + "}"));
  };

  // Each element in its own form; an empty list is a list, not none.
  auto mixed = sources_of(R"([{"message_id": 7}, [8, 0.5, null]])");
  // The ASSERT comes before the value is used, since a failed read holds an error and no record.
  ASSERT_TRUE(mixed) << mixed.error();
  ASSERT_TRUE(mixed->sources.has_value());
  // The first element leaves score and rank out and the second gives a null rank; both end up as
  // empty optionals.
  EXPECT_EQ(*mixed->sources, (std::vector<RunSourceInput>{{7, std::nullopt, std::nullopt},
                                                          {8, 0.5f, std::nullopt}}));
  auto empty = sources_of("[]");
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_TRUE(empty->sources.has_value());
  EXPECT_TRUE(empty->sources->empty());
  auto none = sources_of("null");
  ASSERT_TRUE(none) << none.error();
  // A null list reads as no list, unlike the empty array just above.
  EXPECT_FALSE(none->sources.has_value());

  // Scores are narrowed to single precision whatever their JSON form.
  auto scores = sources_of(
      R"([{"message_id": 1, "score": 3}, {"message_id": 2, "score": 0.1},
          {"message_id": 3, "score": 16777217}, [4, 2, 1]])");
  ASSERT_TRUE(scores) << scores.error();
  // A JSON integer is accepted where a score is expected.
  EXPECT_EQ((*scores->sources)[0].score, std::optional<float>(3.0f));
  EXPECT_EQ((*scores->sources)[1].score, std::optional<float>(0.1f));
  // Widening the stored value back to double gives the nearest 32-bit value to 0.1, which proves
  // that the reader narrowed it and did not keep the double.
  EXPECT_EQ(static_cast<double>(*(*scores->sources)[1].score), 0.10000000149011612);
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; it lies halfway between two floats and
  // rounds to the even one, 16777216.
  EXPECT_EQ((*scores->sources)[2].score, std::optional<float>(16777216.0f));
  // In the array form the order is message_id, score, rank, so the 2 becomes the score and the 1
  // the rank.
  EXPECT_EQ((*scores->sources)[3], (RunSourceInput{4, 2.0f, 1}));

  // The kinds are not treated alike: an integer may stand for a score, but 1.0 may not stand for
  // the integer rank, and a number in quotes stands for neither. Too short an array is reported
  // with the record's name, too long a one without it.
  const struct {
    const char* sources;
    const char* error;
  } failures[] = {
      {R"({"message_id": 7})", "invalid type: map, expected a sequence"},
      {R"(["7"])", "invalid type: string \"7\", expected struct RunSourceInput"},
      {"[null]", "invalid type: unit value, expected struct RunSourceInput"},
      {"[[12]]", "invalid length 1, expected struct RunSourceInput with 3 elements"},
      {"[[12, null, null, 4]]", "invalid length 4, expected fewer elements in array"},
      {R"([{"score": 1}])", "missing field `message_id`"},
      {R"([{"message_id": 12, "score": "0.5"}])", "invalid type: string \"0.5\", expected f32"},
      {R"([{"message_id": 12, "rank": 1.0}])", "invalid type: floating point `1.0`, expected i64"},
      // the first bad element ends the whole read
      {R"([{"message_id": 1}, {"message_id": "2"}, {"message_id": true}])",
       "invalid type: string \"2\", expected i64"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.sources);
    auto read = sources_of(f.sources);
    // Stops here if the read succeeded, because there would be no error to compare.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), f.error);
  }
}

TEST(RunRequestRecords, OptionalValuesAndUncheckedNumbers) {
  const auto untitled = read_ok<CreateRunRequest>(R"({"mode": "m", "status": "s", "title": null})");
  EXPECT_FALSE(untitled.title.has_value());
  // An explicit null and a missing key must give equal records.
  EXPECT_EQ(untitled, read_ok<CreateRunRequest>(R"({"mode": "m", "status": "s"})"));

  // The reader does no range checks: negative paging values pass through as they are, and an empty
  // status stays a given value, distinct from none.
  const auto page = read_ok<ListRunsRequest>(R"({"limit": -1, "offset": -5, "status": ""})");
  EXPECT_EQ(page.limit, std::optional<std::int64_t>(-1));
  EXPECT_EQ(page.offset, std::optional<std::int64_t>(-5));
  EXPECT_EQ(page.status, std::optional<std::string>(""));

  const auto finished = read_ok<FinishRunRequest>(
      R"({"status": " failed ", "duration_ms": -3, "tokens_in": 9223372036854775807})");
  EXPECT_EQ(finished.status, " failed ");  // nothing is trimmed
  EXPECT_EQ(finished.duration_ms, std::optional<std::int64_t>(-3));
  // The largest 64-bit integer arrives exactly; a detour through double would have rounded it up
  // to 2^63.
  EXPECT_EQ(finished.tokens_in, std::optional<std::int64_t>(INT64_MAX));
}

TEST(RunRequestRecords, SourceTriplesOfAttachRunSources) {
  // Each source is a bare triple of message_id, score and rank. The integer 2 in the second triple
  // is read as the score 2.0.
  auto triples = read_value<RunSourceTriples>(nlohmann::json::parse("[[7, 0.25, 1], [8, 2, 2]]"));
  ASSERT_TRUE(triples) << triples.error();
  EXPECT_EQ(*triples, (RunSourceTriples{{7, 0.25f, 1}, {8, 2.0f, 2}}));
  auto empty = read_value<RunSourceTriples>(nlohmann::json::array());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // These triples are stricter than the sources of a logged turn: there is no object form, and
  // neither score nor rank may be null. The list itself may be empty but not null.
  check_read_cases({
      {read_outcome<RunSourceTriples>, "[[7, 0.25]]",
       "invalid length 2, expected a tuple of size 3"},
      {read_outcome<RunSourceTriples>, "[[7, 0.25, 1, 4]]",
       "invalid length 4, expected fewer elements in array"},
      {read_outcome<RunSourceTriples>, R"([{"message_id": 7, "score": 0.25, "rank": 1}])",
       "invalid type: map, expected a tuple of size 3"},
      {read_outcome<RunSourceTriples>, "[[7, 0.25, null]]",
       "invalid type: unit value, expected i64"},
      {read_outcome<RunSourceTriples>, "[[12, null, 1]]", "invalid type: unit value, expected f32"},
      {read_outcome<RunSourceTriples>, "null", "invalid type: unit value, expected a sequence"},
  });
}

TEST(RunResultRecords, ModelRunWithOnlyRequiredValues) {
  ModelRun run;
  run.id = 1;
  run.created_at = "2026-02-23T09:41:07.512Z";
  run.updated_at = "2026-02-23T09:41:07.512Z";
  run.mode = "local";
  run.status = "queued";
  // Comparing the whole text fixes the order of the keys as well as the values, and shows that
  // unset fields are written as null, not left out.
  EXPECT_EQ(
      write_json(run),
      R"({"id":1,"created_at":"2026-02-23T09:41:07.512Z","updated_at":"2026-02-23T09:41:07.512Z",)"
      R"("project_id":null,"thread_id":null,"session_id":null,"mode":"local","provider":null,)"
      R"("model":null,"status":"queued","title":null,"request_json":null,"context_pack":null,)"
      R"("retrieval_json":null,"output_text":null,"output_json":null,"error_text":null,)"
      R"("duration_ms":null,"tokens_in":null,"tokens_out":null})");

  // A JSON text travels as a string, never as a nested value.
  run.request_json = R"({"prompt":"a\b"})";
  // Like the readers, the writer passes a negative count through unchanged.
  run.tokens_out = -1;
  const std::string text = write_json(run);
  // The quotes inside the text gain a backslash and its single backslash is doubled, so parsing
  // the answer once gives back the stored text.
  EXPECT_NE(text.find(R"("request_json":"{\"prompt\":\"a\\b\"}")"), std::string::npos) << text;
  // The closing brace in the pattern also shows that tokens_out is the last key.
  EXPECT_NE(text.find(R"("tokens_out":-1})"), std::string::npos) << text;
}

TEST(RunResultRecords, SourceScoresInTheirShortestSinglePrecisionForm) {
  // The expected text is the shortest decimal that reads back as the same 32-bit value, so
  // 0.31415926f appears as 0.31415927, the short name of the nearest float. A whole number keeps
  // its .0, and infinity and NaN become null because JSON has no form for them.
  const struct {
    std::optional<float> score;
    const char* written;
  } cases[] = {
      {0.1f, "0.1"},
      {2.0f, "2.0"},
      {0.31415926f, "0.31415927"},
      {0.66666666f, "0.6666667"},
      {std::nullopt, "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Only the score varies between cases; the text around it is the same each time.
    RunSource source{3, 7, c.score, 1, 4, 5, "Project", "Thread", "2026-01-01T00:00:00+00:00"};
    EXPECT_EQ(write_json(source),
              std::string(R"({"run_id":3,"message_id":7,"score":)") + c.written +
                  R"(,"rank":1,"thread_id":4,"project_id":5,"project_name":"Project",)"
                  R"("thread_title":"Thread","created_at":"2026-01-01T00:00:00+00:00"})");
  }
}

TEST(RunResultRecords, GroupsAndTheLoggedTurnAnswer) {
  // An empty item list is written as an empty array, so a reader of the answer can iterate over it
  // without a null check.
  RunGroupWithItems empty{{4, "model_comparison", "prompt", std::nullopt, "t0"}, {}};
  EXPECT_EQ(write_json(empty),
            R"({"group":{"id":4,"group_type":"model_comparison","prompt_snapshot":"prompt",)"
            R"("context_snapshot":null,"created_at":"t0"},"items":[]})");

  // The snapshot holds JSON but is text to this record, so it comes out as an escaped string.
  RunGroupWithItems one{{4, "memory_ablation", std::nullopt, "{\"a\":1}", "t0"},
                        {{9, 4, 11, "ollama", std::nullopt, "queued", "t1"}}};
  EXPECT_EQ(write_json(one),
            R"({"group":{"id":4,"group_type":"memory_ablation","prompt_snapshot":null,)"
            R"("context_snapshot":"{\"a\":1}","created_at":"t0"},"items":[{"id":9,)"
            R"("run_group_id":4,"run_id":11,"provider":"ollama","model":null,"status":"queued",)"
            R"("created_at":"t1"}]})");

  // The initialiser goes by position: id and time, then the item, succeeded, failed and queued
  // counts, then three optional ids. Swapping two of the counts would still compile.
  ComparisonGroup without_items{8, "t2", 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(write_json(without_items),
            R"({"id":8,"created_at":"t2","item_count":0,"succeeded_count":0,"failed_count":0,)"
            R"("queued_count":0,"sample_run_id":null,"project_id":null,"thread_id":null})");

  EXPECT_EQ(write_json(LoggedMessageResult{1, 2, 3}),
            R"({"session_id":1,"message_id":2,"run_id":3})");
  // Lists of records can be written directly, and an empty one is still an array.
  EXPECT_EQ(write_json(std::vector<ModelRun>{}), "[]");
}

// ---- rows of the real run tables ----------------------------------------------------------

constexpr const char* kRunColumns =
    "id, created_at, updated_at, project_id, thread_id, session_id, mode, provider, model, "
    "status, title, request_json, context_pack, retrieval_json, output_text, output_json, "
    "error_text, duration_ms, tokens_in, tokens_out";

// Gives each row test its own database with one project, thread, session and message. Tests add
// their runs through insert_run and refer to the parent rows by the ids kept in the members.
class RunRows : public ::testing::Test {
 protected:
  // The order is fixed, because each insert after the first stores the id returned by the one
  // before it.
  void SetUp() override {
    project_ = db_.insert(
        "INSERT INTO projects (name, created_at, origin) VALUES ('Import', '2026-01-01', "
        "'claude')");
    thread_ = db_.insert(
        "INSERT INTO threads (project_id, title, created_at) VALUES (?1, 'Chat', '2026-01-02')",
        {project_});
    session_ = db_.insert("INSERT INTO sessions (thread_id, started_at) VALUES (?1, '2026-01-02')",
                          {thread_});
    message_ = db_.insert(
        "INSERT INTO messages (session_id, role, content, created_at) "
        "VALUES (?1, 'user', 'hi', '2026-01-03T10:00:00+00:00')",
        {session_});
  }

  // Names only mode, status and thread, so the other columns take what the table gives them. The
  // tests rely on project, provider and token counts being NULL as a result.
  std::int64_t insert_run(const char* status) {
    return db_.insert("INSERT INTO runs (mode, status, thread_id) VALUES ('local', ?1, ?2)",
                      {status, thread_});
  }

  testing::CapsuleDb db_;
  std::int64_t project_ = 0, thread_ = 0, session_ = 0, message_ = 0;
};

TEST_F(RunRows, ModelRunFromItsRow) {
  const std::int64_t id = insert_run("queued");
  auto run =
      db_.one<ModelRun>(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1", {id});
  // Stop on a failed read and show its text, since the lines below look into the record.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->id, id);
  EXPECT_EQ(run->thread_id, std::optional<std::int64_t>(thread_));
  EXPECT_FALSE(run->project_id.has_value());
  EXPECT_FALSE(run->provider.has_value());
  EXPECT_FALSE(run->tokens_out.has_value());
  EXPECT_EQ(run->status, "queued");
  // The insert gave neither time, so both come from the table itself, and they agree on a fresh
  // row. The trailing Z marks them as UTC.
  EXPECT_EQ(run->created_at, run->updated_at);
  EXPECT_EQ(run->created_at.back(), 'Z');

  // Another storage class than the field's kind fails, naming the column as the query labels it.
  auto null_mode = db_.one<ModelRun>(
      "SELECT id, created_at, updated_at, project_id, thread_id, session_id, NULL AS mode, "
      "provider, model, status, title, request_json, context_pack, retrieval_json, output_text, "
      "output_json, error_text, duration_ms, tokens_in, tokens_out FROM runs WHERE id = ?1",
      {id});
  ASSERT_FALSE(null_mode);
  // The index counts from zero in the query's own column list: id is 0 and mode, the seventh
  // column, is 6. The name comes from the alias, so a query without the alias would be reported
  // differently.
  EXPECT_EQ(null_mode.error(), "Invalid column type Null at index: 6, name: mode");
  auto real_id = db_.one<ModelRun>(
      "SELECT id * 1.0 AS id, created_at, updated_at, project_id, thread_id, session_id, mode, "
      "provider, model, status, title, request_json, context_pack, retrieval_json, output_text, "
      "output_json, error_text, duration_ms, tokens_in, tokens_out FROM runs WHERE id = ?1",
      {id});
  ASSERT_FALSE(real_id);
  // Multiplying by 1.0 keeps the value whole but turns it into a REAL, and an integer field does
  // not accept that even when nothing would be lost.
  EXPECT_EQ(real_id.error(), "Invalid column type Real at index: 0, name: id");
  auto missing = db_.one<ModelRun>(
      std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1", {id + 100});
  ASSERT_FALSE(missing);
  // A single-row read that finds nothing is an error, not an empty record. The id + 100 lies
  // beyond the one run inserted here.
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(RunRows, SourceScoresComeBackAsTheStoredSinglePrecisionValue) {
  const std::int64_t run = insert_run("succeeded");
  // A second message is needed so that the run can have one source with a score and one without.
  const std::int64_t second = db_.insert(
      "INSERT INTO messages (session_id, role, content, created_at) "
      "VALUES (?1, 'assistant', 'yo', '2026-01-03T10:00:01+00:00')",
      {session_});
  // The score is bound as the read request holds it: the 32-bit value, widened.
  db_.insert("INSERT INTO run_sources (run_id, message_id, score, rank) VALUES (?1, ?2, ?3, 1)",
             {run, message_, static_cast<double>(0.1f)});
  // Score and rank may both be absent in the table, and this row must survive the mapping with two
  // empty optionals.
  db_.insert(
      "INSERT INTO run_sources (run_id, message_id, score, rank) VALUES (?1, ?2, NULL, NULL)",
      {run, second});

  // SQLite sorts NULL before any number, so the source without a rank comes first although it was
  // inserted last. The joins climb from message to session, thread and project to fetch the names.
  auto sources = db_.all<RunSource>(
      "SELECT rs.run_id, rs.message_id, rs.score, rs.rank, t.id AS thread_id, p.id AS project_id, "
      "p.name AS project_name, t.title AS thread_title, m.created_at FROM run_sources rs JOIN "
      "messages m ON m.id = rs.message_id "
      "JOIN sessions s ON s.id = m.session_id JOIN threads t ON t.id = s.thread_id "
      "JOIN projects p ON p.id = t.project_id WHERE rs.run_id = ?1 ORDER BY rs.rank, rs.message_id",
      {run});
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), 2u);
  // The stored double is about 0.10000000149, yet the output says 0.1: the value is narrowed on
  // reading and written in its short form. Writing it as a double would expose the extra digits.
  EXPECT_EQ(write_json(*sources),
            "[{\"run_id\":" + std::to_string(run) + ",\"message_id\":" + std::to_string(second) +
                ",\"score\":null,\"rank\":null,\"thread_id\":" + std::to_string(thread_) +
                ",\"project_id\":" + std::to_string(project_) +
                R"(,"project_name":"Import","thread_title":"Chat",)"
                R"("created_at":"2026-01-03T10:00:01+00:00"},{"run_id":)" +
                std::to_string(run) + ",\"message_id\":" + std::to_string(message_) +
                ",\"score\":0.1,\"rank\":1,\"thread_id\":" + std::to_string(thread_) +
                ",\"project_id\":" + std::to_string(project_) +
                R"(,"project_name":"Import","thread_title":"Chat",)"
                R"("created_at":"2026-01-03T10:00:00+00:00"}])");

  // A score held as an integer is narrowed all the same.
  auto integral = db_.one<RunSource>(
      "SELECT 1 AS run_id, 2 AS message_id, 2 AS score, 3 AS rank, 4 AS thread_id, 5 AS "
      "project_id, "
      "'p' AS project_name, 't' AS thread_title, 'c' AS created_at");
  ASSERT_TRUE(integral) << integral.error();
  // SQLite hands this score over as an INTEGER, which a float field accepts, whereas an integer
  // field refused a REAL in the test above.
  EXPECT_EQ(integral->score, std::optional<float>(2.0f));
  EXPECT_NE(write_json(*integral).find("\"score\":2.0,"), std::string::npos);
}

TEST_F(RunRows, LogsGroupsItemsAndComparisonCounts) {
  // One finished and one waiting run, so that two of the three status counts below come out as 1
  // and the failed count as 0.
  const std::int64_t done = insert_run("succeeded");
  const std::int64_t waiting = insert_run("queued");
  const std::int64_t log = db_.insert(
      "INSERT INTO run_logs (run_id, level, message, data_json) VALUES (?1, 'info', 'sent', NULL)",
      {done});
  auto logs = db_.all<RunLog>(
      "SELECT id, run_id, created_at, level, message, data_json FROM run_logs WHERE run_id = ?1",
      {done});
  ASSERT_TRUE(logs) << logs.error();
  ASSERT_EQ(logs->size(), 1u);
  // The generated id must come back on the record, not merely some row of the same run.
  EXPECT_EQ((*logs)[0].id, log);
  EXPECT_EQ((*logs)[0].message, "sent");
  EXPECT_FALSE((*logs)[0].data_json.has_value());

  // This group gets no items, to test the counts of an empty group. It is inserted first so that
  // it has the lower id and leads the list below.
  const std::int64_t lonely = db_.insert(
      "INSERT INTO run_groups (group_type, prompt_snapshot) VALUES ('model_comparison', 'p')");
  const std::int64_t group = db_.insert(
      "INSERT INTO run_groups (group_type, context_snapshot) VALUES ('model_comparison', 'ctx')");
  // One item has a provider but no status and the next a status but no provider, so each optional
  // column is seen both set and NULL.
  db_.insert("INSERT INTO run_group_items (run_group_id, run_id, provider) VALUES (?1, ?2, 'a')",
             {group, done});
  db_.insert("INSERT INTO run_group_items (run_group_id, run_id, status) VALUES (?1, ?2, 'queued')",
             {group, waiting});

  auto read_group = db_.one<RunGroup>(
      "SELECT id, group_type, prompt_snapshot, context_snapshot, created_at FROM run_groups "
      "WHERE id = ?1",
      {group});
  ASSERT_TRUE(read_group) << read_group.error();
  auto items = db_.all<RunGroupItem>(
      "SELECT id, run_group_id, run_id, provider, model, status, created_at FROM run_group_items "
      "WHERE run_group_id = ?1 ORDER BY created_at, id",
      {group});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  // The first item inserted comes first: its time is not later than the other's, and equal times
  // fall back to the id.
  EXPECT_EQ((*items)[0].provider, std::optional<std::string>("a"));
  EXPECT_FALSE((*items)[0].status.has_value());
  EXPECT_EQ((*items)[1].status, std::optional<std::string>("queued"));
  const RunGroupWithItems with_items{*read_group, *items};
  const std::string text = write_json(with_items);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The pattern
  // stops right before the value of created_at, which the clock decides.
  EXPECT_EQ(text.rfind(R"({"group":{"id":)" + std::to_string(group) +
                           R"(,"group_type":"model_comparison","prompt_snapshot":null,)"
                           R"("context_snapshot":"ctx","created_at":")",
                       0),
            0u)
      << text;

  // The left joins keep the group without items, as one row of NULLs. COUNT skips NULL, so
  // counting i.id gives 0 for it where COUNT(*) would give 1. The CASE has no ELSE and yields NULL
  // for other statuses, which keeps them out of their count.
  auto groups = db_.all<ComparisonGroup>(
      "SELECT g.id, g.created_at, COUNT(i.id) AS item_count, "
      "COUNT(CASE WHEN r.status = 'succeeded' THEN 1 END) AS succeeded_count, "
      "COUNT(CASE WHEN r.status = 'failed' THEN 1 END) AS failed_count, "
      "COUNT(CASE WHEN r.status = 'queued' THEN 1 END) AS queued_count, "
      "MIN(i.run_id) AS sample_run_id, MIN(r.project_id) AS project_id, "
      "MIN(r.thread_id) AS thread_id "
      "FROM run_groups g LEFT JOIN run_group_items i ON i.run_group_id = g.id "
      "LEFT JOIN runs r ON r.id = i.run_id WHERE g.group_type = 'model_comparison' "
      "GROUP BY g.id ORDER BY g.id");
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  // Ordered by group id, the empty group is first and the one with two items second.
  const ComparisonGroup& empty = (*groups)[0];
  EXPECT_EQ(empty.id, lonely);
  EXPECT_EQ(empty.item_count, 0);
  // MIN over nothing but NULLs is NULL, so an empty group has no sample run, whereas its counts
  // are 0.
  EXPECT_FALSE(empty.sample_run_id.has_value());
  EXPECT_FALSE(empty.thread_id.has_value());
  const ComparisonGroup& full = (*groups)[1];
  EXPECT_EQ(full.item_count, 2);
  EXPECT_EQ(full.succeeded_count, 1);
  EXPECT_EQ(full.failed_count, 0);
  EXPECT_EQ(full.queued_count, 1);
  // The finished run was inserted before the waiting one and so has the smaller id, which MIN
  // picks.
  EXPECT_EQ(full.sample_run_id, std::optional<std::int64_t>(done));
  // Neither run was given a project, so there is no smallest one to report, although the group
  // does have items. The thread below is shared by both runs.
  EXPECT_FALSE(full.project_id.has_value());
  EXPECT_EQ(full.thread_id, std::optional<std::int64_t>(thread_));
}

}  // namespace
}  // namespace qm
