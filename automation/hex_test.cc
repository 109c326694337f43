#include "automation/hex.h"

#include <gtest/gtest.h>

namespace automation {
namespace {

TEST(Hex, DigitsAreTheSixteenOfEitherCaseOnly) {
  // The neighbours of each range in ASCII ('/' ':' '@' 'G' '`' 'g'), and a full-width digit
  // whose low byte is '0'.
  const std::pair<char16_t, int> cases[] = {
      {u'0', 0},  {u'9', 9},  {u'a', 10}, {u'f', 15}, {u'A', 10}, {u'F', 15},      {u'/', -1},
      {u':', -1}, {u'@', -1}, {u'G', -1}, {u'`', -1}, {u'g', -1}, {u'\uFF10', -1},
  };
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(HexDigitValue(c), value) << static_cast<int>(c);
    if (c < 0x80) {
      EXPECT_EQ(HexDigitValue(static_cast<char>(c)), value) << static_cast<int>(c);
    }
  }
}

TEST(Hex, AppendsExactlyTheDigitsAsked) {
  std::string text = "x";
  AppendHex(text, 0xABC, 4);
  EXPECT_EQ(text, "x0ABC");  // leading zeros kept
  text.clear();
  AppendHex(text, 0x12345, 2);
  EXPECT_EQ(text, "45");  // the low digits only
  text.clear();
  AppendHex(text, 0xFFFFFFFF'00000000u, 16, HexLetters::kSmall);
  EXPECT_EQ(text, "ffffffff00000000");
}

}  // namespace
}  // namespace automation
