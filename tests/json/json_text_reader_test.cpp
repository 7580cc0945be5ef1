// The text reader: syntax failures with their positions, duplicates, depth, trailing text.

#include <gtest/gtest.h>

#include <string>

#include "capsule/capsule_records.h"

namespace qm {
namespace {

// One document and the exact failure it must give, position included.
struct Case {
  std::string text;
  std::string error;  // empty: reads
};

// Reads one document as a capsule registry and compares the outcome. The trace puts the document
// into each failure message, since the table loops would otherwise not show which case failed.
void expect_registry(const Case& c) {
  SCOPED_TRACE(c.text);
  auto r = read_capsule_registry_json(c.text);
  if (c.error.empty()) {
    // The streamed error is evaluated only when the check fails, so error() is not called on a
    // successful read.
    EXPECT_TRUE(r) << r.error();
  } else {
    // A fatal check, because error() below may only be asked of a failed read. It leaves this
    // helper alone, so the caller's loop goes on with the next case.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonTextReader, SyntaxFailuresAndPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"capsules":[],"last_updated_at":"t"})"
       "\n\t \r",
       ""},
      {R"({"capsules":[],"last_updated_at":"t"}x)", "trailing characters at line 1 column 38"},
      {R"({"capsules":[],"last_updated_at":"t",})", "trailing comma at line 1 column 38"},
      {R"({"capsules":[] "x":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"capsules" []})", "expected `:` at line 1 column 13"},
      {R"({capsules:[]})", "key must be a string at line 1 column 2"},
      {R"({"capsules":[],"last_updated_at":"t","x":nul})", "expected ident at line 1 column 45"},
      {R"({"capsules":[tru]})", "expected ident at line 1 column 17"},
      {R"({"capsules":[],"last_updated_at":"t","x":01})", "invalid number at line 1 column 43"},
      {R"({"capsules":[],"last_updated_at":"t","x":1.})", "invalid number at line 1 column 44"},
      {R"({"capsules":[],"last_updated_at":"t","x":1.5e})", "invalid number at line 1 column 46"},
      {R"({"capsules":[],"last_updated_at":"t","x":-})", "invalid number at line 1 column 43"},
      {R"({"capsules":[],"last_updated_at":"t","x":1e400})",
       "number out of range at line 1 column 46"},
      {R"({"capsules":[],"last_updated_at":"t","x":1e-400})", ""},
      {R"({"capsules":[],"last_updated_at":"\q"})", "invalid escape at line 1 column 36"},
      {R"({"capsules":[],"last_updated_at":"\uD800"})",
       "unexpected end of hex escape at line 1 column 41"},
      {R"({"capsules":[],"last_updated_at":"\uDC00"})",
       "lone leading surrogate in hex escape at line 1 column 40"},
      {R"({"capsules":[],"last_updated_at":"\uD800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 46"},
      {R"({"capsules":[],"last_updated_at":"\uD83D\uDE00"})", ""},
      {R"({"capsules":[],"last_updated_at":"\u12"})", "invalid escape at line 1 column 40"},
      {"{\"capsules\":[],\"last_updated_at\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"capsules\":[],\"last_updated_at\":\"\xff\"}",
       "invalid unicode code point at line 1 column 36"},
      {R"({"capsules":[],"last_updated_at":"t)", "EOF while parsing a string at line 1 column 35"},
      {R"({"capsules":[)", "EOF while parsing a list at line 1 column 13"},
      {R"({"capsules":[])", "EOF while parsing an object at line 1 column 14"},
      {R"({"capsules":[],"last_updated_at":)", "EOF while parsing a value at line 1 column 33"},
      {R"({"capsules":[],"x":[1,]})", "trailing comma at line 1 column 23"},
      {R"({"capsules":[],"x":{"a":1,}})", "trailing comma at line 1 column 27"},
      {R"({"capsules":[],"x":[1 2]})", "expected `,` or `]` at line 1 column 23"},
      {R"({"capsules":[],"x":@})", "expected value at line 1 column 20"},
      {R"({"capsules":[],"x":+1})", "expected value at line 1 column 20"},
      {"{\"capsules\":[],\"x\":\"\xc3\"}", "invalid unicode code point at line 1 column 22"},
      // Skipped values must still be well-formed, however often their key stands.
      {R"({"x":1,"x":{"y":[true,null,"s",-2.5e3]},"capsules":[],"last_updated_at":"t"})", ""},
  };
  for (const auto& c : cases) expect_registry(c);
}

TEST(JsonTextReader, FailuresOfMeaningTakeThePositionWhereTheirValueEnds) {
  const Case cases[] = {
      {R"({"capsules":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"capsules":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"capsules":[]})", "missing field `last_updated_at` at line 1 column 15"},
      {R"({"capsules":[],"capsules":[]})", "duplicate field `capsules` at line 1 column 25"},
      {R"({"capsules":[] , "capsules"  : [])", "duplicate field `capsules` at line 1 column 29"},
      {R"([[]])",
       "invalid length 1, expected struct CapsuleRegistry with 3 elements at line 1 column 4"},
      {R"([[],null,"t",1])", "trailing characters at line 1 column 14"},
      {R"([[],null,"t",])", "trailing comma at line 1 column 14"},
      {R"("registry")",
       "invalid type: string \"registry\", expected struct CapsuleRegistry at line 1 column 10"},
      {"{\n  \"capsules\": [\n    {\"id\": \"a\", \"name\": \"n\", \"path\": \"p\", "
       "\"created_at\": \"c\"}\n  ],\n  \"last_updated_at\": \"t\"\n}",
       "missing field `last_opened_at` at line 3 column 60"},
  };
  for (const auto& c : cases) expect_registry(c);
}

TEST(JsonTextReader, DepthLimit) {
  // The required fields come after the nested value, so the document that fits also shows that
  // reading goes on correctly once the brackets are closed.
  const std::string tail = R"(,"capsules":[],"last_updated_at":"t"})";
  // The registry's own object counts as one: 126 more may stand open inside it.
  const std::string fits = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + tail;
  expect_registry({fits, ""});
  // One bracket more makes 128 open levels with the outer object. The prefix takes 5 bytes, so the
  // 127th bracket, the one refused, is byte 132.
  const std::string too_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + tail;
  expect_registry({too_deep, "recursion limit exceeded at line 1 column 132"});
  // Far deeper documents are refused the same way, without exhausting the stack.
  const std::string abyss = "{\"x\":" + std::string(100000, '[');
  // The column is the same as above although nothing is ever closed: reading stops at the limit
  // and does not get as far as the missing end.
  expect_registry({abyss, "recursion limit exceeded at line 1 column 132"});
  // Builds the same depth out of objects, to show that they count towards the limit as arrays do.
  const std::string objects = [] {
    std::string s = "{\"x\":";
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s;
  }();
  // Each level is 5 bytes long, so the 127th inner brace comes after 5 + 126 * 5 = 635 bytes, at
  // column 636.
  expect_registry({objects, "recursion limit exceeded at line 1 column 636"});
}

// The class of a literal decides the wording. 9223372036854775808 is one past the signed range but
// still fits 64 unsigned bits, so it is an integer of invalid value. 18446744073709551616 fits
// neither, and nor does anything below the signed minimum, so those become floats of invalid type.
// A plain -0 reads as an integer, while -0.0 does not.
TEST(JsonTextReader, NumberClasses) {
  // In a text, as in a parsed value, a fraction or exponent makes a float even when whole.
  const struct {
    const char* literal;
    // Null where the literal must read.
    const char* error;
  } cases[] = {
      {"9223372036854775807", nullptr},
      {"-9223372036854775808", nullptr},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"5.0", "invalid type: floating point `5.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"-0", nullptr},
      {"-0.0", "invalid type: floating point `-0.0`, expected i64"},
      {"\"5\"", "invalid type: string \"5\", expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[]", "invalid type: sequence, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    // The literal is the whole document here, with no record around it.
    auto r = read_json_text<std::int64_t>(c.literal);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // Only the meaning is compared, so the position is cut off; the tests above cover positions.
      EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error);
    }
  }
}

}  // namespace
}  // namespace qm
