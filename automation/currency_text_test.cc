/*
 * Checks the writer and the reader of currency text against fixed strings. One test runs a table
 * of amounts and forms through the writer and reads the ungrouped texts back; the other gives the
 * reader accepted, malformed and out-of-range texts.
 */
#include "automation/currency_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace automation {
namespace {

constexpr int64_t kSmallest = std::numeric_limits<int64_t>::min();
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

TEST(CurrencyText, EveryFormIsExactAndReadsBack) {
  // The 2 is a minimum and does not round: 12345 in `cents` still gives "1.2345".
  const CurrencyTextForm plain{}, cents{2}, grouped{2, true};
  const struct {
    int64_t ten_thousandths;
    CurrencyTextForm form;
    const char* text;
  } cases[] = {
      {0, plain, "0"},
      {125000, plain, "12.5"},
      {-1, plain, "-0.0001"},
      {30000, plain, "3"},
      {12345678, plain, "1234.5678"},
      {kSmallest, plain, "-922337203685477.5808"},
      {kLargest, plain, "922337203685477.5807"},
      {0, cents, "0.00"},
      {125000, cents, "12.50"},
      {30000, cents, "3.00"},
      {-1, cents, "-0.0001"},
      {12345, cents, "1.2345"},
      {12341230000, grouped, "1,234,123.00"},
      {9990000, grouped, "999.00"},
      {10000000, grouped, "1,000.00"},
      {-12345000, grouped, "-1,234.50"},
      {kSmallest, grouped, "-922,337,203,685,477.5808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencyText(Currency{c.ten_thousandths}, c.form), c.text);
    // The reader refuses commas, so grouped texts are not read back.
    if (!c.form.thousands_separators) {
      // A refused text yields 42, an amount absent from the table, and so fails the comparison.
      EXPECT_EQ(ParseCurrencyText(c.text).value_or(Currency{42}).ten_thousandths, c.ten_thousandths)
          << c.text;
    }
  }
}

TEST(CurrencyText, ReadingTakesOnlyTheExactFormAndTellsARangeFromAMistake) {
  EXPECT_EQ(ParseCurrencyText("12")->ten_thousandths, 120000);
  EXPECT_EQ(ParseCurrencyText("-0")->ten_thousandths, 0);
  EXPECT_EQ(ParseCurrencyText("007.10")->ten_thousandths, 71000);
  for (const char* malformed : {"", "-", "12.", ".5", "1.23456", "1,000.00", "$5", " 5", "5 ", "+5",
                                "1e3", "--1", "0x10", "1.2.3", "-.5"}) {
    // Starts opposite to the expected value, which proves that the reader sets the flag itself.
    bool out_of_range = true;
    EXPECT_FALSE(ParseCurrencyText(malformed, &out_of_range)) << malformed;
    EXPECT_FALSE(out_of_range) << malformed;
  }
  // The first two lie one ten-thousandth past either end; the last is 2^64, which an unchecked
  // 64-bit sum would wrap to 0.
  for (const char* beyond : {"922337203685477.5808", "-922337203685477.5809",
                             "99999999999999999999999", "18446744073709551616"}) {
    bool out_of_range = false;
    EXPECT_FALSE(ParseCurrencyText(beyond, &out_of_range)) << beyond;
    EXPECT_TRUE(out_of_range) << beyond;
  }
}

}  // namespace
}  // namespace automation
