// Lower-casing as the coverage and tag matching use it: ASCII, letters beyond it, and bytes that
// are not valid UTF-8 (each read as the Latin-1 character of its value), alone and beside ASCII.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "knowledge/unicode_text.h"

namespace qm {
namespace {

TEST(UnicodeText, LowerCase) {
  const std::pair<std::string, std::string> kCases[] = {
      {"Hello WORLD 42_x", "hello world 42_x"},
      {"Grüße aus KÖLN", "grüße aus köln"},
      {"ΣΟΦΙΑ Ω", "σοφια ω"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign
      {"\xC4\xB0stanbul", "istanbul"},
      {"\xF0\x9F\x98\x80 Smile", "\xF0\x9F\x98\x80 smile"},
      {"A\xC3"
       "B",
       "a\xC3\xA3"
       "b"},                                   // a lead byte cut short by ASCII
      {"\x80Z", "\xC2\x80z"},                  // a lone continuation byte
      {"end\xE2\x82", "end\xC3\xA2\xC2\x82"},  // cut short by the end
      {"\xC0\xAF", "\xC3\xA0\xC2\xAF"},        // an overlong form
  };
  for (const auto& [text, lowered] : kCases) {
    EXPECT_EQ(unicode_text::lower_case(text), lowered) << text;
  }
}

}  // namespace
}  // namespace qm
