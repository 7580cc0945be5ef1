/*
 * Pins down the hashing, hex, comparison and random helpers. Digests, decoding and comparison are
 * held to fixed answers, while the random sources are judged by shape, length and the absence of
 * repeats.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/hashing.h"
#include "platform/random.h"

namespace qm {
namespace {

TEST(Sha256Hex, KnownDigestsInLowercase) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DecodeHex, AcceptsEitherCaseAndNamesTheFirstBadCharacter) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // "abc" holds valid digits, so its length alone is at fault. The last row is four bytes, an even
  // length, and its error quotes the whole two-byte character rather than a lone byte. Its literal
  // is split so that "a0" is not taken into the hex escape.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"00ff7A", {0x00, 0xFF, 0x7A}, ""},
      {"ABcd", {0xAB, 0xCD}, ""},
      {"abc", {}, "Odd number of digits"},
      {"zz", {}, "Invalid character 'z' at position 0"},
      {"0g", {}, "Invalid character 'g' at position 1"},
      {"00 1", {}, "Invalid character ' ' at position 2"},
      {"\xC3\xA9"
       "a0",
       {},
       "Invalid character '\xC3\xA9' at position 0"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

TEST(ConstantTimeEqual, NeedsEqualLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("ABC", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

TEST(UuidV4, VersionAndVariantBitsAndNoRepeats) {
  // The third group starts with 4, the version. The fourth starts with 8, 9, a or b, the hex
  // digits whose top two bits are 10, the variant.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(OsRandomBytes, FillsTheRequestedCount) {
  auto none = os_random_bytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto a = os_random_bytes(16);
  auto b = os_random_bytes(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  // Two independent 16-byte draws match with a chance of 1 in 2^128.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qm
