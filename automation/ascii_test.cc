#include "automation/ascii.h"

#include <gtest/gtest.h>

namespace automation {
namespace {

TEST(Ascii, OnlyAsciiLettersFold) {
  struct Case {
    std::u16string_view a;
    std::u16string_view b;
    bool equal;
  };
  const Case cases[] = {
      {u"Spendpanel.ctlExpenseDetail", u"SPENDPANEL.CTLEXPENSEDETAIL", true},
      {u"expenseid", u"ExpenseID", true},
      {u"", u"", true},
      {u"a", u"ab", false},
      {u"[", u"{", false},  // 0x5B and 0x7B lie 0x20 apart but are no letters
      {u"@", u"`", false},
      {u"\u00C9", u"\u00E9", false},  // beyond ASCII: exact, whatever the locale
      {u"\u0130", u"i", false},
      {u"I", u"\u0131", false},
  };
  for (const Case& c : cases) {
    std::string a8(c.a.begin(), c.a.end()), b8(c.b.begin(), c.b.end());
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << a8 << " / " << b8;
    EXPECT_EQ(AsciiLowered(c.a) == AsciiLowered(c.b), c.equal) << a8 << " / " << b8;
    EXPECT_EQ(AsciiUppered(c.a) == AsciiUppered(c.b), c.equal) << a8 << " / " << b8;
  }
  // Bytes of UTF-8 text compare exactly too: a Latin-1 locale would fold 0xC9 to 0xE9.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("caf\xC3\x89", "caf\xC3\xA9"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Caf\xC3\xA9", "cAF\xC3\xA9"));
  static_assert(EqualsIgnoringAsciiCase("Date", "DATE"));
}

TEST(Ascii, ClassesAreAsciiOnly) {
  struct Case {
    char16_t c;
    bool digit, letter, blank;
  };
  // The neighbours of each range, and look-alikes beyond ASCII: an Arabic-Indic and a
  // full-width digit, a full-width letter, a no-break space.
  const Case cases[] = {
      {u'0', true, false, false},       {u'9', true, false, false},
      {u'/', false, false, false},      {u':', false, false, false},
      {u'A', false, true, false},       {u'z', false, true, false},
      {u'@', false, false, false},      {u'[', false, false, false},
      {u'`', false, false, false},      {u'{', false, false, false},
      {u' ', false, false, true},       {u'\t', false, false, true},
      {u'\n', false, false, false},     {u'\u0660', false, false, false},
      {u'\uFF10', false, false, false}, {u'\uFF21', false, false, false},
      {u'\u00A0', false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAsciiDigit(c.c), c.digit) << static_cast<int>(c.c);
    EXPECT_EQ(IsAsciiLetter(c.c), c.letter) << static_cast<int>(c.c);
    EXPECT_EQ(IsAsciiBlank(c.c), c.blank) << static_cast<int>(c.c);
  }
}

}  // namespace
}  // namespace automation
