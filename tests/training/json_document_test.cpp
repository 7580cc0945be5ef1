// The JSON checks and reads of the training store: one value or a clear "Invalid ..." text, a
// nesting limit instead of a deep stack, and integers kept apart from other numbers so that the
// package writes each number in its own form.

#include <gtest/gtest.h>

#include <string>

#include "json/json_write.h"
#include "training/json_document.h"
#include "training/training_parameters.h"

namespace qm {
namespace {

TEST(ValidateJsonText, OneValueOrTheDescribedReaderMessage) {
  struct Case {
    std::string text;
    std::string expected;  // "" for valid
  };
  // Columns count the characters read so far: empty text fails at column 0, and "[1, 2" ends after
  // 5. In "{} {}" the second value begins at column 4, where only white space may follow the
  // first.
  const Case cases[] = {
      {"null", ""},
      {"  {\"a\": [1, 2.5, \"x\"]}\n", ""},
      {"0", ""},
      {"", "Invalid training state JSON: EOF while parsing a value at line 1 column 0"},
      {"[1, 2", "Invalid training state JSON: EOF while parsing a list at line 1 column 5"},
      {"{} {}", "Invalid training state JSON: trailing characters at line 1 column 4"},
      {"{'a': 1}", "Invalid training state JSON: key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // The second argument only names the document in the error text, after "Invalid".
    auto checked = validate_json_text(c.text, "training state JSON");
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.text << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
}

TEST(ValidateJsonText, RefusesNestingPastTheLimitWithItsOwnText) {
  // 127 open brackets is the deepest nesting accepted; the 128th is refused, which is why the
  // errors below point at column 128.
  const std::string within = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(validate_json_text(within, "dataset snapshot JSON"));
  EXPECT_TRUE(parse_json_document(within));

  // Far deeper than any stack could take if it were read recursively.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  auto checked = validate_json_text(deep, "dataset snapshot JSON");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "Invalid dataset snapshot JSON: recursion limit exceeded at line 1 column 128");
  // Parsing keeps the same limit as checking, but its error lacks the "Invalid ..." prefix.
  auto parsed = parse_json_document(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(ParseJsonDocument, KeepsIntegersApartFromOtherNumbers) {
  // 18446744073709551615 is the largest unsigned 64-bit value and stays an integer; one more no
  // longer fits and becomes a float. A decimal point or an exponent makes a float even of a whole
  // number such as 1e0.
  auto doc = parse_json_document(
      R"({"zero": 0, "zero_float": 0.0, "exp": 1e0, "neg": -3, "big": 18446744073709551615,
          "huge": 18446744073709551616, "text": "0"})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE((*doc)["zero"].is_number_unsigned());
  EXPECT_TRUE((*doc)["zero_float"].is_number_float());
  EXPECT_TRUE((*doc)["exp"].is_number_float());
  EXPECT_TRUE((*doc)["neg"].is_number_integer());
  EXPECT_TRUE((*doc)["big"].is_number_unsigned());
  EXPECT_TRUE((*doc)["huge"].is_number_float());
  EXPECT_TRUE((*doc)["text"].is_string());
}

TEST(ParseJsonDocument, WritesBackInThePackageNumberForms) {
  auto doc = parse_json_document(
      R"({"lr": 0.0002, "min_lr": 0.0000001, "ratio": 1.0, "epochs": 3, "scale": 1E2,
          "neg": -0.5, "large": 12345678901234567890, "tiny": 1.5e-300})");
  ASSERT_TRUE(doc) << doc.error();
  // Keys come out sorted. Integers are written bare, whole floats keep ".0" (1E2 becomes 100.0),
  // and very small values use an exponent (0.0000001 becomes 1e-7).
  EXPECT_EQ(json_value_text(*doc),
            R"({"epochs":3,"large":12345678901234567890,"lr":0.0002,"min_lr":1e-7,"neg":-0.5,)"
            R"("ratio":1.0,"scale":100.0,"tiny":1.5e-300})");
}

TEST(ParseJsonDocument, RepeatedKeyKeepsTheLastValueAndTextStaysUtf8) {
  auto doc = parse_json_document(R"({"a": 1, "a": "Grüße \u2713", "b": "\"\n"})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(json_value_text(*doc), "{\"a\":\"Grüße ✓\",\"b\":\"\\\"\\n\"}");
}

TEST(PlainDecimalText, ShortestDigitsWithoutExponentOrTrailingZero) {
  struct Case {
    double value;
    const char* text;
  };
  // Unlike the JSON form, 1e-7 is spelled out in full and a whole number has no ".0". 1e21 is
  // beyond 64-bit integers, so it cannot be printed through one.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {20, "20"},
      {1e-7, "0.0000001"},
      {4294967295.0, "4294967295"},
      {1000000, "1000000"},
      {0.0002, "0.0002"},
      {1.5, "1.5"},
      {1e21, "1000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_decimal_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace qm
