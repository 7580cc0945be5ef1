// Command argument readers: kinds, the envelope text, first failure wins.

#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "knowledge/retrieval_records.h"
#include "memory/memory_records.h"

namespace qm {
namespace {

// Parses the JSON text straight into the payload, so a malformed literal throws here and fails the
// test before a reader sees it. The bytes flag is left at its default; the one test that needs it
// builds its own Invoke.
Invoke call(std::string name, std::string_view payload_json) {
  Invoke invoke;
  invoke.name = std::move(name);
  invoke.payload = nlohmann::json::parse(payload_json);
  return invoke;
}

// Walks the edges of a signed 64-bit read. The parser decides the kind before the reader does: a
// whole number that fits neither 64-bit form arrives as a floating point value, so the error text
// depends on how far out of range the number is.
TEST(Arguments, IntegerKind) {
  struct Case {
    const char* payload;
    const char* error;  // nullptr: reads
    // Compared only where error is null; the failing rows leave it out and it is zero.
    std::int64_t value;
  };
  // INT64_MAX + 1 still fits an unsigned 64-bit number, so it is refused as an integer of invalid
  // value. 99999999999999999999 and INT64_MIN - 1 fit neither form, become doubles and are refused
  // by type, as are 7.0 and 1e3 although they are whole. An array payload has no keys, so it reads
  // as a missing key.
  const Case cases[] = {
      {R"({"runId": 7})", nullptr, 7},
      {R"({"runId": 9223372036854775807})", nullptr, INT64_MAX},
      {R"({"runId": -9223372036854775808})", nullptr, INT64_MIN},
      {R"({"runId": null})",
       "invalid args `runId` for command `get_run`: invalid type: unit value, expected i64"},
      {R"({"runId": 7.0})",
       "invalid args `runId` for command `get_run`: invalid type: floating point `7.0`, expected "
       "i64"},
      {R"({"runId": 1e3})",
       "invalid args `runId` for command `get_run`: invalid type: floating point `1000.0`, "
       "expected i64"},
      {R"({"runId": 9223372036854775808})",
       "invalid args `runId` for command `get_run`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {R"({"runId": 99999999999999999999})",
       "invalid args `runId` for command `get_run`: invalid type: floating point `1e20`, "
       "expected i64"},
      {R"({"runId": -9223372036854775809})",
       "invalid args `runId` for command `get_run`: invalid type: floating point "
       "`-9.223372036854776e18`, expected i64"},
      {R"({"runId": "7"})",
       "invalid args `runId` for command `get_run`: invalid type: string \"7\", expected i64"},
      {R"({"run_id": 7})",
       "invalid args `runId` for command `get_run`: command get_run missing required key runId"},
      {R"([7])",
       "invalid args `runId` for command `get_run`: command get_run missing required key runId"},
  };
  for (const auto& c : cases) {
    // Names the payload in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.payload);
    auto r = args::integer(call("get_run", c.payload), "runId");
    if (c.error == nullptr) {
      // Must be an ASSERT: the next line dereferences the result, which holds no value after an
      // error. It also ends the test, so later rows do not run.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Two layers are checked: the outer result says whether the read succeeded, the inner optional
// whether there was a value. Absent and null both succeed with an empty optional.
TEST(Arguments, OptionalTextAbsentNullAndWrongType) {
  auto absent = args::optional_text(call("append_run_log", R"({"runId": 1})"), "dataJson");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null = args::optional_text(call("append_run_log", R"({"dataJson": null})"), "dataJson");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
  // An empty string is a value and must not be folded into the absent case.
  auto given = args::optional_text(call("append_run_log", R"({"dataJson": ""})"), "dataJson");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->value(), "");
  // Being optional excuses a missing value, not one of the wrong kind.
  auto wrong = args::optional_text(call("append_run_log", R"({"dataJson": 5})"), "dataJson");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `dataJson` for command `append_run_log`: invalid type: integer `5`, "
            "expected a string");
}

// Neither reader coerces: 1 and "true" are no booleans, and a lone string is no list of one.
TEST(Arguments, BooleanAndLists) {
  const struct {
    const char* payload;
    const char* error;
  } booleans[] = {
      {R"({"deleteFile": true})", nullptr},
      {R"({"deleteFile": 1})",
       "invalid args `deleteFile` for command `delete_capsule_entry`: invalid type: integer "
       "`1`, expected a boolean"},
      {R"({"deleteFile": "true"})",
       "invalid args `deleteFile` for command `delete_capsule_entry`: invalid type: string "
       "\"true\", expected a boolean"},
  };
  for (const auto& c : booleans) {
    auto r = args::boolean(call("delete_capsule_entry", c.payload), "deleteFile");
    if (c.error == nullptr) {
      // Also requires the value to be true, which suits the single passing row; a passing row with
      // false would need an expected value of its own.
      EXPECT_TRUE(r && *r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }

  auto empty =
      args::text_list(call("clear_provider_credentials", R"({"providerIds": []})"), "providerIds");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto single =
      args::text_list(call("clear_provider_credentials", R"({"providerIds": "a"})"), "providerIds");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(),
            "invalid args `providerIds` for command `clear_provider_credentials`: invalid type: "
            "string \"a\", expected a sequence");
  // The first failure wins: 1 reads, "2" ends the read, and 3.5 is not mentioned in the error.
  auto bad_element = args::integer_list(call("x", R"({"ids": [1, "2", 3.5]})"), "ids");
  ASSERT_FALSE(bad_element);
  EXPECT_EQ(bad_element.error(),
            "invalid args `ids` for command `x`: invalid type: string \"2\", expected i64");
}

// Each source is an array of exactly three, and too short and too long have different texts. The
// middle element takes a whole number, as in [2, 1, 2], but the first refuses 1.0.
TEST(Arguments, SourceTriples) {
  const struct {
    const char* payload;
    const char* error;
  } cases[] = {
      {R"({"sources": [[1, 0.5, 1], [2, 1, 2]]})", nullptr},
      {R"({"sources": []})", nullptr},
      {R"({"sources": null})",
       "invalid args `sources` for command `attach_run_sources`: invalid type: unit value, "
       "expected a sequence"},
      {R"({"sources": [{"message_id": 1}]})",
       "invalid args `sources` for command `attach_run_sources`: invalid type: map, expected a "
       "tuple of size 3"},
      {R"({"sources": [[1, 0.5]]})",
       "invalid args `sources` for command `attach_run_sources`: invalid length 2, expected a "
       "tuple of size 3"},
      {R"({"sources": [[1, 0.5, 1, 4]]})",
       "invalid args `sources` for command `attach_run_sources`: invalid length 4, expected "
       "fewer elements in array"},
      {R"({"sources": [[1, null, 1]]})",
       "invalid args `sources` for command `attach_run_sources`: invalid type: unit value, "
       "expected f32"},
      {R"({"sources": [[1.0, 0.5, 1]]})",
       "invalid args `sources` for command `attach_run_sources`: invalid type: floating point "
       "`1.0`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = args::source_triples(call("attach_run_sources", c.payload), "sources");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto read =
      args::source_triples(call("attach_run_sources", R"({"sources": [[4, 0.1, 2]]})"), "sources");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  // The JSON 0.1 is parsed as a double and has to be narrowed to float on the way, because 0.1 and
  // 0.1f do not compare equal.
  EXPECT_EQ((*read)[0], (SourceTriple{4, 0.1f, 2}));
}

TEST(Arguments, BytesPayloadAndMissingKeyTexts) {
  Invoke raw;
  raw.name = "get_run";
  raw.bytes_payload = true;
  auto r = args::integer(raw, "runId");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `runId` for command `get_run`: command get_run expected a value for key "
            "runId but the IPC call used a bytes payload");
  // A bytes payload fails even the optional reader, whereas a JSON object without the key, below,
  // gives an empty optional.
  auto optional = args::optional_integer(raw, "runId");
  ASSERT_FALSE(optional);

  auto missing = args::optional_integer(call("list_runs", R"({})"), "projectId");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// An empty array is taken as the record's fields in order, hence the length error rather than a
// type error. A bad field inside the record is reported under the argument name `req`, without
// naming `limit`.
TEST(Arguments, RecordArguments) {
  const struct {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"list_saved_memory_items", R"({})",
       "invalid args `req` for command `list_saved_memory_items`: command list_saved_memory_items "
       "missing required key req"},
      {"list_saved_memory_items", R"({"req": null})",
       "invalid args `req` for command `list_saved_memory_items`: invalid type: unit value, "
       "expected struct ListSavedMemoryItemsRequest"},
      {"list_saved_memory_items", R"({"req": []})",
       "invalid args `req` for command `list_saved_memory_items`: invalid length 0, expected "
       "struct ListSavedMemoryItemsRequest with 7 elements"},
      {"list_saved_memory_items", R"({"req": {"scope": "global", "limit": "5"}})",
       "invalid args `req` for command `list_saved_memory_items`: invalid type: string \"5\", "
       "expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = args::record<ListSavedMemoryItemsRequest>(call(c.command, c.payload), "req");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // An empty object is enough for this record, and keys beside `req` are ignored.
  auto empty = args::record<ListSavedMemoryItemsRequest>(
      call("list_saved_memory_items", R"({"req": {}, "other": [1, {"x": null}]})"), "req");
  ASSERT_TRUE(empty) << empty.error();
  // Variant names are matched by case: `Hybrid` is refused although `hybrid` is listed.
  auto retrieve = args::record<RetrievalRequest>(
      call("retrieve", R"({"request": {"query": "alpha", "mode": "Hybrid"}})"), "request");
  ASSERT_FALSE(retrieve);
  EXPECT_EQ(retrieve.error(),
            "invalid args `request` for command `retrieve`: unknown variant `Hybrid`, expected one "
            "of `lexical`, `hybrid`, `semantic_only`");
}

TEST(Arguments, Answers) {
  EXPECT_EQ(json_reply(std::int64_t{-7}).text, "-7");
  EXPECT_EQ(json_reply(std::optional<std::string>()).text, "null");
  EXPECT_EQ(json_reply(std::string("a\"b")).text, "\"a\\\"b\"");
  // An error's text goes out as it is, without the JSON quotes a string value gets, so a caller
  // needs the ok flag to tell the two apart.
  const Result<std::vector<ProposalActorCount>> failed = fail("No open capsule");
  const CommandReply rejected = json_reply(failed);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.text, "No open capsule");
  // A default Status is a success with nothing to return, which is answered as null, like the
  // empty optional above.
  const Status done;
  EXPECT_EQ(json_reply(done).text, "null");
}

}  // namespace
}  // namespace qm
