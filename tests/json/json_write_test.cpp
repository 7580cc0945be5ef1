// Number forms, string escaping, compact and pretty layout, key order of value trees.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_number.h"
#include "json/json_write.h"
#include "records/record.h"

namespace qm {
namespace {

// Pins the point where plain digits give way to an exponent: 9999999999999998.0 is still plain and
// 1e16 is not, and at the small end 0.00001 is plain and 9e-6 is not. Whole values keep a trailing
// .0 so that they read back as floats, and negative zero keeps its sign.
TEST(JsonNumbers, DoubleForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {5.0, "5.0"},
      {0.72, "0.72"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1.2e-5, "0.000012"},
      {9e-6, "9e-6"},
      {1e21, "1e21"},
      {123456789.125, "123456789.125"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-9.223372036854776e18, "-9.223372036854776e18"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.5e16, "2.5e16"},
      {100.0, "100.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f64_text(c.value), c.text) << c.text;
  }
}

// The significant digits of a number text and the power of ten of its last digit, trailing zeros
// dropped: "0.0720" and "7.2e-2" both give {"72", -3}.
std::pair<std::string, int> digits_of(std::string_view text) {
  // The sign is dropped, so results compare by magnitude only; the table above covers signs.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  int exponent = 0;
  // The two forms being compared write exponents differently, as in e-7 and e-07, and stoi reads
  // both, a plus sign included.
  if (const auto e = text.find('e'); e != std::string_view::npos) {
    exponent = std::stoi(std::string(text.substr(e + 1)));
    text = text.substr(0, e);
  }
  // Each digit after the point lowers the power of the last digit by one: 0.0720 has four, so it
  // starts at -4, and dropping its trailing zero below brings it to -3.
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    exponent -= static_cast<int>(text.size() - point - 1);
  }
  std::string digits;
  for (char c : text) {
    if (c != '.') digits.push_back(c);
  }
  // Strips leading zeros but leaves at least one digit. For 0.0 the digits are 00, the search
  // finds nothing, and the minimum erases just one of them.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return {digits, exponent};
}

// Short decimals (the common case: confidences, scores), their neighbours one step away and
// arbitrary bit patterns all carry the shortest digits that read back, as the standard library's
// shortest form finds them.
TEST(JsonNumbers, DoubleDigitsAreTheShortestThatReadBack) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(26);
  std::vector<double> values;
  for (int k = 0; k <= 18; ++k) {
    for (int i = 0; i < 1500; ++i) {
      // The limit runs from 2 to 2 to the power 56, which mixes numerators of a few digits with
      // ones a double can no longer hold exactly.
      const std::uint64_t limit = std::uint64_t{1} << (1 + i % 56);
      const double value = static_cast<double>(random() % limit + 1) / std::pow(10.0, k);
      // The neighbours matter because a value one step away from a short decimal usually needs
      // many more digits, and a writer that rounds too eagerly would give both the same text.
      values.insert(values.end(),
                    {value, std::nextafter(value, 0.0), std::nextafter(value, HUGE_VAL), -value});
    }
  }
  for (int i = 0; i < 40000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaN have no digits to compare, and zero has no significant ones.
    if (std::isfinite(value) && value != 0) values.push_back(value);
  }
  // 562949953421312 is 2 to the power 49, where the gap between neighbouring doubles changes size,
  // and 9007199254740991 is 2 to the power 53 less one.
  values.insert(values.end(), {0.1, 0.2, 0.3, 0.7, 0.95, 1e-9, 123.456, 562949953421311.5,
                               562949953421312.0, 9007199254740991.0, 4.35, 2.675, 1.005});
  int wrong = 0;
  for (const double value : values) {
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that read back. It adds no
    // terminating zero, so the returned end must bound the text.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const auto expected =
        digits_of(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    const std::string text = f64_text(value);
    // The count goes up only on a mismatch, and just the first ten are printed, so a broken writer
    // does not flood the log with thousands of lines.
    if (digits_of(text) != expected && ++wrong <= 10) {
      ADD_FAILURE() << text << " for " << std::string_view(buffer, end - buffer);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Floats change form at other points than doubles: 1500000000000.0 is plain but 1e13 is not, and
// 0.000001 is still plain where a double of that size would take an exponent.
TEST(JsonNumbers, SingleForms) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},       {0.75f, "0.75"},
      {1.0f, "1.0"},       {16777216.0f, "16777216.0"},
      {1e13f, "1e13"},     {1.5e12f, "1500000000000.0"},
      {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {-0.5f, "-0.5"},     {3.4028235e38f, "3.4028235e38"},
      {0.3f, "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_text(c.value), c.text) << c.text;
  }
  // A number read into a score is narrowed; written back it keeps only the float's digits.
  EXPECT_EQ(f32_text(static_cast<float>(0.1)), "0.1");
  // Widening keeps the float's exact value, which is not the double nearest to 0.1, so all these
  // digits are needed to read it back.
  EXPECT_EQ(f64_text(static_cast<double>(0.1f)), "0.10000000149011612");
}

// JSON has no literal for these values. Null still takes up an element, so the commas and the
// positions of its neighbours stay right.
TEST(JsonNumbers, NonFiniteWritesNull) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f64(std::numeric_limits<double>::infinity());
  w.f32(-std::numeric_limits<float>::infinity());
  w.end_array();
  EXPECT_EQ(out, "[null,null,null]");
}

// Quote, backslash and the controls with a short form use that form; other controls become four
// lower-case hex digits. The slash, byte 7F and UTF-8 bytes pass through unchanged.
TEST(JsonWrite, StringEscapes) {
  std::string out;
  // The literal is split after 1f because a hex escape takes in every hex digit that follows, and
  // the e would become part of it.
  append_json_string(out,
                     "q\"b\\n\nu\x1f"
                     "e\xc3\xa9/t\tc\x7f\b\f\r\x01");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\nu\\u001fe\xc3\xa9/t\\tc\x7f\\b\\f\\r\\u0001\"");
}

// Texts are scanned several bytes at a time: a byte to escape is found wherever it falls in a
// word, after a plain one, and appended to what the output already holds; bytes from 0x7F up
// and the space are never escaped.
TEST(JsonWrite, EscapesFoundAtEveryPlaceOfAWord) {
  for (const char special : {'"', '\\', '\n', '\x1f', '\0'}) {
    const std::string escaped = special == '"'    ? "\\\""
                                : special == '\\' ? "\\\\"
                                : special == '\n' ? "\\n"
                                : special == '\0' ? "\\u0000"
                                                  : "\\u001f";
    // Nineteen is not a multiple of 2, 4, 8 or 16, so for any of those word sizes the special byte
    // also falls among the bytes left over at the end.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = special;
      // The bracket stands for earlier output, which must still be there afterwards.
      std::string out = "[";
      append_json_string(out, text);
      EXPECT_EQ(out, "[\"" + std::string(at, 'a') + escaped + std::string(18 - at, 'a') + "\"")
          << int(special) << " at " << at;
    }
  }
  std::string out;
  // Some of these bytes are not valid UTF-8; the function copies them as they are and does not
  // check the encoding.
  const std::string high = " \x7f\x80\xff\xc3\xa9 \x20\x7f\x80\xff~!";
  append_json_string(out, high);
  EXPECT_EQ(out, "\"" + high + "\"");
  out.clear();
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(JsonWrite, PrettyAndCompactLayout) {
  std::string compact;
  std::string pretty;
  // Both styles get exactly the same calls, so any difference between the two texts comes from the
  // style alone.
  for (auto* pair : {&compact, &pretty}) {
    JsonWriter w(*pair, pair == &compact ? JsonStyle::compact : JsonStyle::pretty);
    w.begin_object();
    w.key("a");
    w.i64(1);
    w.key("empty_list");
    w.begin_array();
    w.end_array();
    w.key("empty_map");
    w.begin_object();
    w.end_object();
    w.key("list");
    w.begin_array();
    w.string("x");
    w.begin_object();
    w.key("k");
    w.null();
    w.end_object();
    w.end_array();
    w.end_object();
  }
  EXPECT_EQ(compact, R"({"a":1,"empty_list":[],"empty_map":{},"list":["x",{"k":null}]})");
  // Empty containers stay on one line even in the pretty style, and there is no newline after the
  // last brace.
  EXPECT_EQ(pretty,
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Upper-case letters (from 41 hex) sort before the underscore (5F) and lower-case ones (from 61),
// whatever the order of insertion. Nested objects are sorted too, and 2.0 stays a float.
TEST(JsonWrite, ValueTreeKeysInByteOrder) {
  nlohmann::json tree;
  tree["zeta"] = 1;
  tree["Alpha"] = 2.0;
  // The library turns a braced list of pairs that all start with a string into an object, not an
  // array of arrays.
  tree["alpha"] = {{"b", nullptr}, {"a", true}};
  tree["_x"] = nlohmann::json::array({1.5, "s", -3});
  EXPECT_EQ(json_value_text(tree),
            R"({"Alpha":2.0,"_x":[1.5,"s",-3],"alpha":{"a":true,"b":null},"zeta":1})");
}

TEST(JsonWrite, DeepValueTreeDoesNotExhaustTheStack) {
  nlohmann::json deep = nlohmann::json::array();
  // Moving hands the tree on as it is; copying it at every turn would make the loop's cost grow
  // with the square of the depth.
  for (int i = 0; i < 100000; ++i) deep = nlohmann::json::array({std::move(deep)});
  const std::string text = json_value_text(deep);
  // The innermost empty array and the 100000 around it give 100001 levels of two brackets each,
  // with no commas.
  EXPECT_EQ(text.size(), 2u * 100001u);
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

}  // namespace
}  // namespace qm
