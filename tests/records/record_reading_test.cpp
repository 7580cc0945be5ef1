// Reading request records from parsed argument values: both forms, key order, presence rules,
// number classes and the texts of every refusal.

#include <gtest/gtest.h>

#include "knowledge/retrieval_records.h"
#include "memory/memory_records.h"

namespace qm {
namespace {

// Parses the text and hands the value to read_value. The parser throws on malformed JSON, so the
// texts here must be well formed, and an error in the Result concerns the value and not the
// syntax.
template <class T>
Result<T> read(std::string_view json_text) {
  return read_value<T>(nlohmann::json::parse(json_text));
}

// Requires the refusal to carry exactly this text. A failed ASSERT returns from this helper alone,
// so the calling test goes on with its next check.
template <class T>
void expect_refused(std::string_view json_text, std::string_view error) {
  SCOPED_TRACE(json_text);
  auto r = read<T>(json_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error);
}

// A record with a field of each kind, to show the rules apart from any one request.
struct KindsSample {
  std::string status;
  // The class of a number counts, not its value: 5.0 is refused here although it is whole.
  std::int64_t duration_ms = 0;
  // Optional, so it may be left out of an object, whereas leaving out status or duration_ms is an
  // error.
  std::optional<std::string> note;
  double ratio = 0;
  bool flag = false;
  std::vector<std::int64_t> ids;
  std::optional<std::uint16_t> port;
  float score = 0;
};
// The order of this list matters: when several fields are missing, the earliest one is reported,
// so status comes before duration_ms.
QM_RECORD(KindsSample, "KindsSample", QM_FIELD(status), QM_FIELD(duration_ms), QM_FIELD(note),
          QM_FIELD(ratio), QM_FIELD(flag), QM_FIELD(ids), QM_FIELD(port), QM_FIELD(score))

TEST(RequestRecords, KindsAndTheirRefusals) {
  const char* good =
      R"({"status":"ok","duration_ms":-3,"ratio":5,"flag":false,"ids":[],"score":16777217})";
  auto r = read<KindsSample>(good);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->duration_ms, -3);
  // An integer is accepted for a floating point field, and it is written back with a fraction, as
  // 5.0.
  EXPECT_EQ(r->ratio, 5.0);
  EXPECT_EQ(write_json(r->ratio), "5.0");
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so it rounds to 16777216
  // instead of being refused.
  EXPECT_EQ(r->score, 16777216.0f);
  EXPECT_FALSE(r->note || r->port);

  // The objects are incomplete on purpose; the bad value is still what gets reported. A wrong kind
  // of value is an "invalid type", while an integer outside the range is an "invalid value": 65536
  // is one past the largest u16. Strings are escaped again inside a message, so a real tab shows
  // as \t.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"status":null})", "invalid type: unit value, expected a string"},
      {R"({"status":"s","duration_ms":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"status":"s","duration_ms":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"status":"s","ratio":"0.9"})", "invalid type: string \"0.9\", expected f64"},
      {R"({"status":"s","flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"status":"s","ids":[null]})", "invalid type: unit value, expected i64"},
      {R"({"status":"s","ids":{}})", "invalid type: map, expected a sequence"},
      {R"({"status":"s","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"status":"s","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"status":"s","port":8080.5})", "invalid type: floating point `8080.5`, expected u16"},
      {R"({"status":"s","score":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"status":"a\"b\\c\n"})", ""},
      {R"({"status":7})", "invalid type: integer `7`, expected a string"},
      {R"({"status":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"status":"s","note":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"status":"s","note":"q\"\\\u0001"})", ""},
      {R"({"status":"s","duration_ms":"tab\there"})",
       "invalid type: string \"tab\\there\", expected i64"},
      {R"({"status":"s","duration_ms":"q\"b\\"})",
       "invalid type: string \"q\\\"b\\\\\", expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = read<KindsSample>(c.json);
    // An empty error marks the two rows whose escaped strings are valid. Both lack duration_ms, so
    // reading gets past the strings and stops at the missing field.
    if (*c.error == '\0') {
      // These carry other faults further on; only the missing-field text may follow.
      if (!v) {
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test.
        EXPECT_EQ(v.error().rfind("missing field", 0), 0u) << v.error();
      }
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

// nlohmann::json keeps object members in a sorted map, so duration_ms is visited before status
// however the text or the record orders them.
TEST(RequestRecords, ObjectFormVisitsKeysInByteOrderBeforeMissingFields) {
  // Two wrong values: the one whose key sorts first is reported, whatever the text order.
  expect_refused<KindsSample>(R"({"status":5,"duration_ms":"x"})",
                              "invalid type: string \"x\", expected i64");
  // A bad value is reported before a missing field.
  expect_refused<KindsSample>(R"({"ratio":"x"})", "invalid type: string \"x\", expected f64");
  // A key of another case names no field, so the field counts as missing.
  expect_refused<KindsSample>(R"({"Status":"s"})", "missing field `status`");
  // Missing fields are reported in declaration order.
  expect_refused<KindsSample>(R"({"status":"s"})", "missing field `duration_ms`");
  // A key written twice in the page's text keeps its last value.
  expect_refused<KindsSample>(R"({"status":"s","status":5})",
                              "invalid type: integer `5`, expected a string");
  // The parser has already replaced the 5 when the record is read, so a wrong first value does no
  // harm.
  auto last_good = read<ReviewMemoryProposalRequest>(R"({"status":5,"status":"accepted"})");
  ASSERT_TRUE(last_good) << last_good.error();
  EXPECT_EQ(last_good->status, "accepted");
  // Extra keys are ignored whatever they hold, however deep.
  nlohmann::json deep = nlohmann::json::array();
  // Each pass wraps the previous value in a one-element array, giving 10000 levels without going
  // through the text parser. The move hands the nested value over instead of copying it on each
  // pass.
  for (int i = 0; i < 10000; ++i) deep = nlohmann::json::array({std::move(deep)});
  // Each inner pair starts with a string, so nlohmann::json builds an object from this list and
  // not an array of arrays.
  nlohmann::json with_extra = {{"status", "accepted"}, {"extra", std::move(deep)}};
  auto extra = read_value<ReviewMemoryProposalRequest>(with_extra);
  EXPECT_TRUE(extra) << extra.error();
}

TEST(RequestRecords, ArrayFormLengths) {
  auto exact = read<ReviewMemoryProposalRequest>(R"(["accepted", null, null])");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->status, "accepted");
  // As an object, status alone is enough for this request. The array form needs all three
  // elements, with null holding the place of a value that is not given.
  expect_refused<ReviewMemoryProposalRequest>(
      R"(["accepted"])",
      "invalid length 1, expected struct ReviewMemoryProposalRequest with 3 elements");
  expect_refused<ReviewMemoryProposalRequest>(R"(["accepted", null, null, null])",
                                              "invalid length 4, expected fewer elements in array");
  expect_refused<ReviewMemoryProposalRequest>(R"([null, null, null])",
                                              "invalid type: unit value, expected a string");
  // Elements are read before the length is judged.
  expect_refused<ReviewMemoryProposalRequest>(R"([1, null, null, null])",
                                              "invalid type: integer `1`, expected a string");
  // This request accepts {} with all its fields absent, yet an empty array is refused: fields that
  // may be absent do not make an array shorter.
  expect_refused<ListSavedMemoryItemsRequest>(
      "[]", "invalid length 0, expected struct ListSavedMemoryItemsRequest with 7 elements");
  expect_refused<CreateSavedMemoryItemRequest>(
      R"(["rule","global",null,"k","v",null,null,null,null,null,null,null])",
      "invalid length 12, expected fewer elements in array");
}

// null is refused like any other scalar, so it cannot stand for an empty request even where {}
// can. The message gives the value found, with JSON null called a unit value, and the record that
// was expected.
TEST(RequestRecords, NotAnObjectOrArray) {
  expect_refused<ListSavedMemoryItemsRequest>(
      "null", "invalid type: unit value, expected struct ListSavedMemoryItemsRequest");
  expect_refused<ListSavedMemoryItemsRequest>(
      "\"x\"", "invalid type: string \"x\", expected struct ListSavedMemoryItemsRequest");
  expect_refused<ListSavedMemoryItemsRequest>(
      "3", "invalid type: integer `3`, expected struct ListSavedMemoryItemsRequest");
  expect_refused<ListSavedMemoryItemsRequest>(
      "true", "invalid type: boolean `true`, expected struct ListSavedMemoryItemsRequest");
}

TEST(MemoryRequests, ListsAndReviews) {
  auto empty = read<ListSavedMemoryItemsRequest>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ListSavedMemoryItemsRequest{});

  // Elements are matched to fields by position. The null in fourth place leaves its field empty
  // without shifting pinned, which is read from the fifth.
  auto items = read<ListSavedMemoryItemsRequest>(R"(["project", 4, "rule", null, true, 5, 0])");
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->scope, "project");
  EXPECT_EQ(items->scope_id, 4);
  EXPECT_EQ(items->type, "rule");
  EXPECT_EQ(items->pinned, true);

  auto proposals =
      read<ListMemoryProposalsRequest>(R"(["pending",null,null,null,null,null,9,200,0])");
  ASSERT_TRUE(proposals) << proposals.error();
  EXPECT_EQ(proposals->status, "pending");
  EXPECT_EQ(proposals->source_run_id, 9);

  expect_refused<ListSavedMemoryItemsRequest>(R"({"limit":50.0})",
                                              "invalid type: floating point `50.0`, expected i64");
  expect_refused<ListMemoryProposalsRequest>(R"({"limit":50.0})",
                                             "invalid type: floating point `50.0`, expected i64");
  expect_refused<ListSavedMemoryItemsRequest>(R"({"pinned":"yes"})",
                                              "invalid type: string \"yes\", expected a boolean");
  expect_refused<ReviewMemoryProposalRequest>("{}", "missing field `status`");
  // null means absence in optional fields alone. item_id is not one of them, so the refusal names
  // a wrong type and not a missing field.
  expect_refused<ListSavedMemoryDecisionsRequest>(R"({"item_id":null})",
                                                  "invalid type: unit value, expected i64");
  expect_refused<CreateSavedMemoryItemRequest>(R"({"scope":"global","value":"v"})",
                                               "missing field `type`");
  auto pinned = read<CreateSavedMemoryItemRequest>(
      R"({"type":"rule","scope":"global","key":"k","value":"v","confidence":1,"pinned":true})");
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(pinned->confidence, 1.0);
  // The integer 1 was accepted as a confidence of 1.0 just above, but it does not turn into true
  // for a boolean.
  expect_refused<CreateSavedMemoryItemRequest>(
      R"({"type":"rule","scope":"global","key":"k","value":"v","pinned":1})",
      "invalid type: integer `1`, expected a boolean");
}

TEST(MemoryRequests, AssessmentsExportsAndTheMemoryApi) {
  // memory_id is optional and reads null as empty, while original_run_id is required and refuses
  // null below.
  auto all_memory = read<CreateMemoryInfluenceAssessmentRequest>(
      R"({"memory_id":null,"original_run_id":1,"ablation_run_id":2,"judgment":"helpful"})");
  ASSERT_TRUE(all_memory) << all_memory.error();
  EXPECT_FALSE(all_memory->memory_id);
  expect_refused<CreateMemoryInfluenceAssessmentRequest>(
      R"({"original_run_id":null,"ablation_run_id":2,"judgment":"helpful"})",
      "invalid type: unit value, expected i64");

  auto export_request = read<MemoryExportRequest>("{}");
  ASSERT_TRUE(export_request);
  EXPECT_FALSE(export_request->profile);

  // 65535 is the largest u16. Larger or negative ports must be refused and not wrapped: cut to 16
  // bits, 70000 would become 4464 and -1 would become 65535.
  auto port = read<LocalMemoryApiRequest>(R"({"enabled":true,"port":65535})");
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(port->port, 65535);
  auto off = read<LocalMemoryApiRequest>(R"({"enabled":false})");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->port);
  expect_refused<LocalMemoryApiRequest>(R"({"enabled":true,"port":70000})",
                                        "invalid value: integer `70000`, expected u16");
  expect_refused<LocalMemoryApiRequest>(R"({"enabled":true,"port":-1})",
                                        "invalid value: integer `-1`, expected u16");
  expect_refused<LocalMemoryApiRequest>(R"({"port":1})", "missing field `enabled`");
  // The length is what fails here, which shows that null was accepted as the first element; a
  // wrong type there would have been reported first.
  expect_refused<ApplyMemoryProposalRequest>(
      R"([null])", "invalid length 1, expected struct ApplyMemoryProposalRequest with 2 elements");
  expect_refused<RevertMemoryProposalRequest>(
      R"([null])", "invalid length 1, expected struct RevertMemoryProposalRequest with 2 elements");
}

// For a three-state field in an object, an absent key means keep, null means clear and a value
// means set. Here expires_at is kept, scope_id cleared and tags set. A two-state field such as key
// or pinned reads as empty for null, the same as for an absent key.
TEST(MemoryRequests, ThreeStateFieldsKeepClearOrSet) {
  auto r = read<UpdateSavedMemoryItemRequest>(
      R"({"scope":"global","scope_id":null,"key":null,"tags":"a,b","pinned":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->scope, "global");
  EXPECT_TRUE(r->scope_id.is_clear());
  EXPECT_FALSE(r->key);  // a two-state null keeps the key
  EXPECT_TRUE(r->tags.is_set());
  EXPECT_EQ(r->tags.value, "a,b");
  EXPECT_TRUE(r->expires_at.is_keep());
  EXPECT_TRUE(r->confidence.is_keep());
  EXPECT_FALSE(r->pinned);

  // An array must spell out all twelve elements, so none can be absent: null clears the five
  // three-state fields and leaves the seven others empty. Keeping a three-state field therefore
  // takes the object form.
  auto nulls = read<UpdateSavedMemoryItemRequest>(
      R"([null,null,null,null,null,null,null,null,null,null,null,null])");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_TRUE(nulls->scope_id.is_clear() && nulls->confidence.is_clear() &&
              nulls->source_id.is_clear() && nulls->tags.is_clear() &&
              nulls->expires_at.is_clear());
  EXPECT_FALSE(nulls->type || nulls->scope || nulls->key || nulls->value || nulls->status ||
               nulls->source_kind || nulls->pinned);
  // Leaving off the last element does not mean keep; the array is refused as too short.
  expect_refused<UpdateSavedMemoryItemRequest>(
      R"([null,null,null,null,null,null,null,null,null,null,null])",
      "invalid length 11, expected struct UpdateSavedMemoryItemRequest with 12 elements");
  // The three-state wrapper does not show in the message, which names the f64 inside it.
  expect_refused<UpdateSavedMemoryItemRequest>(R"({"confidence":"high"})",
                                               "invalid type: string \"high\", expected f64");
}

TEST(RetrievalRequests, DefaultsAndNulls) {
  // Fields with a default may be absent from the end of an array as well as from an object, so
  // ["alpha"] is enough for a record of four fields. The memory requests above refuse such short
  // arrays.
  for (const char* form : {R"({"query":"alpha"})", R"(["alpha"])"}) {
    auto r = read<RetrievalRequest>(form);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->query, "alpha");
    EXPECT_EQ(r->scope, RetrievalScope{});
    EXPECT_EQ(r->mode, RetrievalMode::lexical);
    EXPECT_EQ(r->top_k, 50u);
  }
  // query has no default, so an empty array fails. The message still gives the full count of four,
  // not the one element that would have been enough.
  expect_refused<RetrievalRequest>("[]",
                                   "invalid length 0, expected struct RetrievalRequest with 4 "
                                   "elements");
  expect_refused<RetrievalRequest>(R"(["a",{},"lexical",5,1])",
                                   "invalid length 5, expected fewer elements in array");
  expect_refused<RetrievalRequest>(R"({"top_k":5})", "missing field `query`");
  // A default covers an absent field and not a null one: mode, top_k and scope each refuse null as
  // a wrong type.
  expect_refused<RetrievalRequest>(R"({"query":"alpha","mode":null})",
                                   "invalid type: unit value, expected string or map");
  expect_refused<RetrievalRequest>(R"({"query":"alpha","top_k":null})",
                                   "invalid type: unit value, expected usize");
  expect_refused<RetrievalRequest>(R"({"query":"alpha","scope":null})",
                                   "invalid type: unit value, expected struct RetrievalScope");
  expect_refused<RetrievalRequest>(R"({"query":"alpha","top_k":-1})",
                                   "invalid value: integer `-1`, expected usize");
  expect_refused<RetrievalRequest>(R"({"query":"alpha","top_k":10.0})",
                                   "invalid type: floating point `10.0`, expected usize");
  // This is 2^64 - 1. It is too large for i64, and a double would round it to 2^64, so it has to
  // stay an unsigned integer from the parser to top_k.
  auto big = read<RetrievalRequest>(R"({"query":"a","top_k":18446744073709551615})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->top_k, UINT64_MAX);
  // Zero is read as given; it is neither refused nor replaced by the default of 50.
  auto zero = read<RetrievalRequest>(R"({"query":"a","top_k":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->top_k, 0u);
}

TEST(RetrievalRequests, Modes) {
  // A mode is either a bare name or an object with one key whose value is null. Two known names in
  // one object fail on the count, and a value other than null fails as not being unit. Names are
  // matched by case, so "Hybrid" is as unknown as "fuzzy".
  const struct {
    const char* mode;
    // Empty when the row must be refused, in which case error holds the expected text.
    std::optional<RetrievalMode> value;
    const char* error;
  } cases[] = {
      {R"("lexical")", RetrievalMode::lexical, ""},
      {R"("hybrid")", RetrievalMode::hybrid, ""},
      {R"("semantic_only")", RetrievalMode::semantic_only, ""},
      {R"({"semantic_only":null})", RetrievalMode::semantic_only, ""},
      {R"("Hybrid")", std::nullopt,
       "unknown variant `Hybrid`, expected one of `lexical`, `hybrid`, `semantic_only`"},
      {R"("fuzzy")", std::nullopt,
       "unknown variant `fuzzy`, expected one of `lexical`, `hybrid`, `semantic_only`"},
      {"1", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {"[]", std::nullopt, "invalid type: sequence, expected string or map"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"hybrid":null,"lexical":null})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {R"({"semantic_only":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"fuzzy":null})", std::nullopt,
       "unknown variant `fuzzy`, expected one of `lexical`, `hybrid`, `semantic_only`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = read<RetrievalMode>(c.mode);
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
      // A mode is written as a bare quoted name whichever form it was read from, so
      // {"semantic_only":null} comes back as "semantic_only".
      EXPECT_EQ(write_json(*r), std::string("\"") + std::string(closed_set_name(*r)) + "\"");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The loop compares the writer with closed_set_name, so this line fixes the written text itself.
  EXPECT_EQ(write_json(RetrievalMode::semantic_only), "\"semantic_only\"");
}

TEST(RetrievalRequests, ScopesAndAnnotationFilters) {
  // An object without keys, a null list and a full row of nulls all read as the same default
  // scope.
  for (const char* scope :
       {"{}", R"({"project_ids":null})", "[null,null,null,null,null,null,null]"}) {
    auto r = read<RetrievalScope>(scope);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, RetrievalScope{});
  }
  // A null list reads as absent, but [] reads as a list that is present and empty, and the two
  // stay distinct. Ids keep the order of the text, 3 before 1. The key projectIds matches no
  // field, so its 9 is ignored, and time_start_iso is taken as plain text without a date check.
  auto lists = read<RetrievalScope>(
      R"({"project_ids":[3,1],"thread_ids":null,"session_ids":[],"projectIds":[9],)"
      R"("time_start_iso":"not a date"})");
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->project_ids, (std::vector<std::int64_t>{3, 1}));
  EXPECT_FALSE(lists->thread_ids);
  EXPECT_EQ(lists->session_ids, std::vector<std::int64_t>{});
  EXPECT_EQ(lists->time_start_iso, "not a date");
  // Each of the seven fields accepts null, yet six elements are too few: this record does not fill
  // in the end of an array as RetrievalRequest does.
  expect_refused<RetrievalScope>(
      "[null,null,null,null,null,null]",
      "invalid length 6, expected struct RetrievalScope with 7 elements");
  expect_refused<RetrievalScope>(R"({"project_ids":[1.5]})",
                                 "invalid type: floating point `1.5`, expected i64");
  expect_refused<RetrievalScope>(R"({"project_ids":[null]})",
                                 "invalid type: unit value, expected i64");
  expect_refused<RetrievalScope>(R"({"project_ids":["7"]})",
                                 "invalid type: string \"7\", expected i64");
  expect_refused<RetrievalScope>(R"({"project_ids":3})",
                                 "invalid type: integer `3`, expected a sequence");
  // A fault inside the nested scope comes out with its text unchanged, naming RetrievalScope and
  // not the request around it.
  expect_refused<RetrievalRequest>(R"({"query":"q","scope":[null,null,null,null,null,null]})",
                                   "invalid length 6, expected struct RetrievalScope with 7 "
                                   "elements");

  auto nulls = read<ListAnnotationsFilter>("[null,null,null,null,null,null,null,null]");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, ListAnnotationsFilter{});
  // Reading applies no bounds to these numbers: 5000 is not capped and -3 is not refused.
  auto bounds = read<ListAnnotationsFilter>(R"({"limit":5000,"offset":-3,"other":1})");
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->limit, 5000);
  EXPECT_EQ(bounds->offset, -3);
  expect_refused<ListAnnotationsFilter>(
      "[null,null,null,null,null,null,null]",
      "invalid length 7, expected struct ListAnnotationsFilter with 8 elements");
  // Neither a string of digits nor a float with a whole value is converted to an id.
  expect_refused<ListAnnotationsFilter>(R"({"project_id":"3"})",
                                        "invalid type: string \"3\", expected i64");
  expect_refused<ListAnnotationsFilter>(R"({"project_id":3.0})",
                                        "invalid type: floating point `3.0`, expected i64");
}

}  // namespace
}  // namespace qm
