#include "automation/stored_date.h"

#include <gtest/gtest.h>

#include <limits>

#include "automation/utf8.h"

namespace automation {
namespace {

TEST(StoredDateTest, FormatsAndReadsBackToTheSecond) {
  const struct {
    DateParts parts;
    const char* text;
  } cases[] = {
      {{1980, 1, 1}, "1980-01-01 00:00:00"},
      {{1899, 12, 30, 6, 0, 0}, "1899-12-30 06:00:00"},
      {{1899, 12, 29, 18, 30, 1}, "1899-12-29 18:30:01"},  // before the base day
      {{100, 1, 1}, "0100-01-01 00:00:00"},
      {{100, 1, 1, 12, 0, 0}, "0100-01-01 12:00:00"},  // below kMinDate, yet the first day
      {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
      {{2024, 2, 29, 13, 45, 0}, "2024-02-29 13:45:00"},
  };
  for (const auto& c : cases) {
    const DATE date = *DateFromParts(c.parts);
    EXPECT_EQ(FormatStoredDate(date), c.text);
    EXPECT_EQ(ParseStoredDate(std::string_view(c.text)), date) << c.text;
  }
  // Half a second past the last one still rounds to the last second of the range.
  EXPECT_EQ(FormatStoredDate(kMaxDate + 0.5 / 86400), "9999-12-31 23:59:59");
  EXPECT_FALSE(FormatStoredDate(kMaxDate + 1));
  EXPECT_FALSE(FormatStoredDate(kMinDate - 1));
  EXPECT_FALSE(FormatStoredDate(std::numeric_limits<double>::quiet_NaN()));
}

TEST(StoredDateTest, ReadsOnlyItsOwnForms) {
  EXPECT_EQ(ParseStoredDate(u"2024-01-02"), DateFromParts({2024, 1, 2}));
  EXPECT_EQ(ParseStoredDate(u"2024-01-02T03:04:05"), DateFromParts({2024, 1, 2, 3, 4, 5}));
  for (const char16_t* text :
       {u"", u"2024-1-02", u"2024-01-02 3:04:05", u" 2024-01-02", u"2024-01-02 ", u"2024/01/02",
        u"2024-02-30", u"2024-13-01", u"2024-01-02 24:00:00", u"2024-01-02 12:60:00", u"0099-12-31",
        u"1/2/2024", u"２０２４-01-02", u"2024-01-02 03:04:05.5"}) {
    EXPECT_FALSE(ParseStoredDate(std::u16string_view(text))) << Utf8FromUtf16(text);
  }
  // The shape alone: a day that does not exist still gives its parts, another text none.
  const std::optional<DateParts> parts = ReadStoredDateParts("2024-02-30 10:00:00");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->day, 30);
  EXPECT_EQ(parts->hour, 10);
  EXPECT_FALSE(ReadStoredDateParts("2024-02-3O"));

  // A unit just outside the digits, or a byte of a UTF-8 sequence, in any digit's place.
  const std::string good = "2024-01-02 03:04:05";
  for (size_t place : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    for (char other : {'/', ':', '\xC3'}) {
      std::string text = good;
      text[place] = other;
      EXPECT_FALSE(ParseStoredDate(text)) << text;
      EXPECT_FALSE(ParseStoredDate(Utf16FromUtf8(text))) << text;
    }
  }
  EXPECT_TRUE(ParseStoredDate(good));
}

}  // namespace
}  // namespace automation
