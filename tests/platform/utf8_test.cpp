#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qm {
namespace {

TEST(TrimWhiteSpace, OnlyUnicodeWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim_white_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8x\xE2\x80\x89"), "x");
  EXPECT_EQ(trim_white_space("\xC2\x85"), "");
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");
  EXPECT_EQ(trim_white_space("\xFF x"), "\xFF x");  // malformed bytes are kept
}

// Each maximal invalid prefix becomes one U+FFFD; a sequence cut off by the end of the text too.
TEST(Utf8Lossy, ReplacesEachFaultWithOneReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string_view bytes;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xC0\x80", replacement + replacement},  // a lead byte that never starts a sequence
      {"\xE2\x82x", replacement + "x"},         // a three-byte sequence broken after two
      {"end \xE2\x82", "end " + replacement},   // cut off by the end of the text
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate half
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace qm
