// The trace scanner against a parsed document: the same answer for every text, whether it parses
// or not, on hand-picked edges of the grammar and of the trace's shape, and on every cut and many
// small damages of a real trace.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/activation_trace_scan.h"
#include "parsed_trace.h"
#include "platform/utf8.h"

namespace qm {
namespace {

using testing::parsed_trace;

// Folds the scanner's flag and its output vector into one optional, so the answer has the same
// form as that of parsed_trace and the two can be compared directly. On a refusal the vector must
// come back empty, even if good entries were read before the text went wrong.
std::optional<std::vector<ActivationTraceEntry>> scanned_trace(const std::string& text) {
  std::vector<ActivationTraceEntry> entries;
  if (!scan_activation_trace(text, entries)) {
    EXPECT_TRUE(entries.empty()) << text;
    return std::nullopt;
  }
  return entries;
}

// Both sides are optionals, so a text that only one side accepts fails here just as two different
// lists of entries do. The text is printed on failure, as that is the only thing that tells one
// call from another.
void expect_same(const std::string& text) {
  const auto expected = parsed_trace(text);
  EXPECT_EQ(scanned_trace(text), expected) << text;
}

// The fragment goes in unchecked, so a broken fragment breaks the whole document: {"id":1},
// becomes a list with a trailing comma. Fragments may hold several entries, separated by their own
// commas.
std::string in_trace(const std::string& entries) {
  return R"({"saved_memory":{"activation_trace":[)" + entries + "]}}";
}

TEST(ActivationTraceScan, AnswersAsTheParsedDocumentOnEdgeCases) {
  const std::string cases[] = {
      // the trace's shape: repeated names keep their last value, only a list counts
      in_trace(R"({"id":1,"decision":"selected","estimated_chars":10})"),
      in_trace(R"({"id":1,"id":"x"},{"id":"x","id":2},{"decision":"selected","decision":3})"),
      in_trace(R"(1,"a",null,[{"id":1}],{"id":{"id":1}},{"id":[1]},{"decision":["selected"]})"),
      in_trace(R"({"d":{"id":5},"id":6,"x":[{"id":7}]})"),
      R"({"saved_memory":{"activation_trace":[{"id":1}]},"saved_memory":null})",
      R"({"saved_memory":null,"saved_memory":{"activation_trace":[{"id":1}]}})",
      R"({"saved_memory":{"activation_trace":[{"id":1}]},"saved_memory":{"other":1}})",
      R"({"saved_memory":{"activation_trace":[{"id":1}],"activation_trace":{}}})",
      R"({"saved_memory":{"activation_trace":{},"activation_trace":[{"id":2}]}})",
      R"({"saved_memory":{"activation_trace":[{"id":1}],"x":{"activation_trace":[]}}})",
      R"({"saved_memory":{"nested":{"activation_trace":[{"id":1}]}}})",
      R"({"x":{"saved_memory":{"activation_trace":[{"id":1}]}}})",
      R"([{"saved_memory":{"activation_trace":[{"id":1}]}}])",
      R"({"saved_memory":[{"activation_trace":[{"id":1}]}]})",
      R"({"saved_memory":{"activation_trace":[]}})",
      R"({"saved_memory":{"activation_trace":[[],{}]}})",
      // names and decisions with escapes are read as their text
      R"({"saved\u005fmemory":{"activation\u005Ftrace":[{"\u0069d":3,"decision":"\u0073elected"}]}})",
      in_trace(R"({"id":1,"decision":"suppressed"},{"id":1,"decision":"Suppressed"})"),
      in_trace(
          R"({"id":1,"decision":"suppressed\u0000"},{"id":1,"decision":"selected_truncated"})"),
      in_trace(R"({"id":1,"decision":"selecte"},{"id":1,"decision":"selected\n"})"),
      in_trace(R"({"id":1,"decision":"\ud83d\ude00"},{"id":1,"decision":"\"\\\/\b\f\n\r\t"})"),
      in_trace(R"({"id":1,"decision":"\ud83d"})"),
      in_trace(R"({"id":1,"decision":"\ude00"})"),
      in_trace(R"({"id":1,"decision":"\ud83d\u0041"})"),
      in_trace(R"({"id":1,"decision":"\u12G4"})"),
      in_trace(R"({"id":1,"decision":"\x"})"),
      in_trace("{\"id\":1,\"decision\":\"tab\there\"}"),
      in_trace("{\"id\":1,\"reason\":\"a\x1f\"}"),
      in_trace("{\"id\":1,\"reason\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}"),
      // numbers: which are integers of ours, which are doubles, which are no JSON
      in_trace(R"({"id":-0},{"id":0},{"id":9223372036854775807},{"id":-9223372036854775808})"),
      in_trace(R"({"id":9223372036854775808},{"id":18446744073709551615})"),
      in_trace(R"({"id":18446744073709551616},{"id":-9223372036854775809})"),
      in_trace(R"({"id":2.0},{"id":2e0},{"id":1E+2},{"id":1e-2},{"id":-0.0})"),
      in_trace(R"({"id":1,"estimated_chars":1e-400},{"id":1,"estimated_chars":4.9e-324})"),
      in_trace(R"({"id":1,"estimated_chars":1e400})"),
      in_trace(R"({"id":1,"x":-1.7976931348623157e308},{"id":1,"x":1.7976931348623159e308})"),
      in_trace(R"({"id":1,"x":)" + std::string(309, '9') + "}"),
      in_trace(R"({"id":1,"x":)" + std::string(308, '9') + "}"),
      in_trace(R"({"id":1,"x":)" + std::string(400, '1') + ".5}"),
      in_trace(R"({"id":01})"),
      in_trace(R"({"id":1.})"),
      in_trace(R"({"id":.5})"),
      in_trace(R"({"id":-})"),
      in_trace(R"({"id":+1})"),
      in_trace(R"({"id":1e})"),
      in_trace(R"({"id":1e+})"),
      in_trace(R"({"id":0x10})"),
      in_trace(R"({"id":1,"x":NaN})"),
      // literals, separators, white space, the text around the value
      in_trace(R"({"id":1,"x":true,"y":false,"z":null})"),
      in_trace(R"({"id":1,"x":tru})"),
      in_trace(R"({"id":1,"x":nul})"),
      in_trace(R"({"id":1,"x":True})"),
      in_trace(R"({"id":1,})"),
      in_trace(R"({"id":1},)"),
      in_trace(R"({"id" 1})"),
      in_trace(R"({"id":1 "x":2})"),
      in_trace(R"({id:1})"),
      in_trace(R"({'id':1})"),
      " \t\r\n{ \"saved_memory\" : { \"activation_trace\" : [ { \"id\" : 4 } , 5 ] } } \n",
      "\xEF\xBB\xBF" + in_trace(R"({"id":4})"),
      " \xEF\xBB\xBF" + in_trace(R"({"id":4})"),
      "\xEF\xBB\xBF\xEF\xBB\xBF" + in_trace(R"({"id":4})"),
      in_trace(R"({"id":4})") + " x",
      in_trace(R"({"id":4})") + "{}",
      in_trace(R"({"id":4})") + std::string(1, '\0'),
      in_trace(R"({"id":4})") + std::string(" \0 x", 4),
      in_trace(R"({"id":4)") + std::string("\0}]}}", 5),
      std::string(1, '\0') + in_trace(R"({"id":4})"),
      in_trace(R"({"id":4})") + "\v",
      in_trace(R"({"id":4})") + "/* note */",
      "",
      "   ",
      "null",
      "\"activation_trace\"",
      R"({"saved_memory":{"activation_trace":[{"id":4})",
      R"({"saved_memory":{"activation_trace":[{"id":4}]})",
      R"({"saved_memory":{"activation_trace":[{"id":4}]}}})",
      R"({"saved_memory":{"activation_trace":[{"id":4}}}})",
      R"({"saved_memory":{"activation_trace":[{"id":4]}}})",
      // deep nesting, inside and outside the trace
      in_trace(R"({"id":1,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}"),
      std::string(5000, '[') + std::string(5000, ']'),
      std::string(5000, '[') + std::string(4999, ']'),
  };
  // The comparison uses EXPECT, not ASSERT, so one differing case does not hide the ones after it.
  for (const auto& text : cases) expect_same(text);
}

// A trace as the Lab stores it, with a name of its own between the known ones.
std::string stored_request() {
  // The raw pieces join into one text, in which every backslash is part of the JSON. The third
  // entry holds a nested object with id 8 beside its own id 7, and more members follow the list,
  // so cuts and damages also fall in places outside the entries. The text is plain ASCII, since
  // the accented letter is written as an escape; no cut can therefore split a character.
  return R"({"prompt":"plan \"it\"","saved_memory":{"activation_trace":[)"
         R"({"confidence":0.97,"decision":"excluded","estimated_chars":57,"id":97,"key":"k 97",)"
         R"("pinned":true,"reason":"project scope does not match.","scope_id":null},)"
         R"({"confidence":null,"decision":"selected","estimated_chars":12,"id":62,)"
         R"("value_preview":"caf\u00e9 \\ done","selection_rank":1},)"
         R"({"decision":"suppressed","id":7,"extra":{"id":8,"list":[1,-2.5e3,"x"]}}],)"
         R"("item_ids":[62],"payload":"Query hint:\nrule:\n- [global:k 62] x","truncated":false}})";
}

TEST(ActivationTraceScan, AnswersAsTheParsedDocumentOnEveryCutAndDamage) {
  const std::string whole = stored_request();
  // Without a readable starting text, the loops below would compare little but refusals with
  // refusals.
  ASSERT_TRUE(parsed_trace(whole)) << "the fixture must parse";
  expect_same(whole);
  // Each cut drops at least the closing brace, so these are all unfinished documents, from the
  // empty text at cut 0 to the one that lacks a single byte. The whole text has been compared just
  // above and is left out.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) expect_same(whole.substr(0, cut));

  // Small damages: a byte removed, doubled, or replaced by one that means something to JSON.
  const std::string meaningful = "{}[]:,\"\\ 0123456789-+.eEtrufalsn\x01u";
  // The fixed seed, together with plain remainders in place of library distributions, gives the
  // same damages on every run and platform, so a failure can be repeated.
  std::mt19937 random(20260301);
  int parsed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string damaged = whole;
    // One to three damages for each round. Later ones act on the already changed text, so the
    // position is drawn anew from its current size; the check for an empty text keeps that
    // remainder from dividing by zero.
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages && !damaged.empty(); ++d) {
      const std::size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0:
          damaged.erase(at, 1);
          break;
        case 1:
          // The byte is passed by value, so it stays right even if the insertion moves the
          // string's storage.
          damaged.insert(at, 1, damaged[at]);
          break;
        default:
          // The draw may hit the byte already there and leave the text as it was. The set also
          // holds a control byte, which JSON does not allow bare inside a string.
          damaged[at] = meaningful[random() % meaningful.size()];
      }
    }
    if (!utf8_check(damaged).valid) continue;  // such text is refused before it is scanned
    if (parsed_trace(damaged)) ++parsed;
    expect_same(damaged);
  }
  // The damages must leave many texts readable, or the comparison says little about them.
  EXPECT_GT(parsed, 200);
}

TEST(ActivationTraceScan, OneVectorServesManyTexts) {
  std::vector<ActivationTraceEntry> entries;
  ASSERT_TRUE(scan_activation_trace(in_trace(R"({"id":1},{"id":2})"), entries));
  EXPECT_EQ(entries.size(), 2u);
  // The second object is never closed, so the scan fails after a complete first entry. The vector
  // must then hold neither that entry nor the two left from the call before.
  EXPECT_FALSE(scan_activation_trace(in_trace(R"({"id":1},{"id":2)"), entries));
  EXPECT_TRUE(entries.empty());
  ASSERT_TRUE(scan_activation_trace(in_trace(R"({"id":3})"), entries));
  // This has to stop the test on failure, because the next line reads the first element. A size of
  // one also shows that a scan replaces the vector's contents and does not append to them.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 3);
}

}  // namespace
}  // namespace qm
