#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(TrimWhiteSpace, OnlyUnicodeWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim_white_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8x\xE2\x80\x89"), "x");
  EXPECT_EQ(trim_white_space("\xC2\x85"), "");
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");
  EXPECT_EQ(trim_white_space("\xFF x"), "\xFF x");  // malformed bytes are kept
}

}  // namespace
}  // namespace qm
