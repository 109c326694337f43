// Totals of an expense table: by type (also types the five do not include), by month (rows
// without a date apart), the grand total, and a total beyond the Currency range refused.
#include "expense_desk/expense_totals.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using automation::Variant;

using Row = testing::TableRow;
using testing::TableOf;

// Five rows go through the database's grouped query and TotalsOf, and each grouping is checked
// against sums worked out by hand. Amounts are whole ten-thousandths, so 4128000 is 412.80 and the
// comparisons are exact.
TEST(ExpenseTotals, AddsUpByTypeByMonthAndInAll) {
  const double march_4 = 45355, march_30 = 45381, may_6 = 45418;  // 2024
  // The rows cover the odd groups: a type outside the usual five, a row with no date, a row with
  // no type and a negative amount, which must lower the totals.
  const std::string path = TableOf("totals", {{u"TRAVEL", 4128000, Variant::Date(march_4)},
                                              {u"MEALS", 386500, Variant::Date(march_30)},
                                              {u"TRAVEL", 1000000, Variant::Date(may_6)},
                                              {u"LUNCH", 5, Variant::Null()},
                                              {nullptr, -2500, Variant::Date(may_6 + 0.75)}});
  const std::optional<ExpenseTotals> totals = TotalExpenses(path);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->all.count, 5);
  EXPECT_EQ(totals->all.amount.ten_thousandths, 4128000 + 386500 + 1000000 + 5 - 2500);
  // TRAVEL is 4128000 + 1000000 = 5128000 over two rows. The row stored with a null type is
  // expected under the empty key.
  const struct {
    std::u16string type;
    int64_t amount, count;
  } types[] = {{u"TRAVEL", 5128000, 2}, {u"MEALS", 386500, 1}, {u"LUNCH", 5, 1}, {u"", -2500, 1}};
  // The loop below only looks up expected types, so the size check is what catches an extra group.
  EXPECT_EQ(totals->by_type.size(), std::size(types));
  for (const auto& t : types) {
    // Stops the test here when a type is missing, because at() would throw.
    ASSERT_TRUE(totals->by_type.count(t.type)) << automation::Utf8FromUtf16(t.type);
    EXPECT_EQ(totals->by_type.at(t.type).amount.ten_thousandths, t.amount);
    EXPECT_EQ(totals->by_type.at(t.type).count, t.count);
  }
  ASSERT_EQ(totals->by_month.size(), 3u);
  EXPECT_EQ(totals->by_month.at("2024-03").amount.ten_thousandths, 4128000 + 386500);
  // The added 0.75 is a time of day, 18:00, so that row still counts in May.
  EXPECT_EQ(totals->by_month.at("2024-05").amount.ten_thousandths, 1000000 - 2500);
  EXPECT_EQ(totals->by_month.at("").count, 1);
  EXPECT_EQ(MonthLabel("2024-05"), "May 2024");
  EXPECT_EQ(MonthLabel(""), "No date");
}

TEST(ExpenseTotals, TheMonthsChartedHaveALabelEachAndTheYearWhenANameRepeats) {
  using Labels = std::vector<std::string>;
  // The years differ here, but no month name repeats, so the names stand alone.
  EXPECT_EQ(ChartedMonthLabels({"2024-02", "2024-03", "2025-01"}), (Labels{"Feb", "Mar", "Jan"}));
  // Dec 2024 and Dec 2026 are two bars, not one.
  EXPECT_EQ(ChartedMonthLabels({"2024-11", "2024-12", "2026-12"}),
            (Labels{"Nov\n'24", "Dec\n'24", "Dec\n'26"}));
  EXPECT_EQ(ChartedMonthLabels({}), Labels{});
}

TEST(ExpenseTotals, ATotalBeyondTheCurrencyRangeIsAnErrorAndAStopEndsTheWalk) {
  // Each amount fits the 64-bit Currency by itself; only their sum, one past the maximum, does
  // not.
  const int64_t most = std::numeric_limits<int64_t>::max();
  const std::string path = TableOf(
      "overflow", {{u"AUTO", most, Variant::Date(45000)}, {u"AUTO", 1, Variant::Date(45000)}});
  try {
    TotalExpenses(path);
    ADD_FAILURE() << "no error";
  } catch (const automation::ComError& error) {
    EXPECT_EQ(error.number(), database_engine::engine_error::kValueTooLarge);
  }
  // A walk asked to stop gives nothing rather than a part of the totals.
  std::vector<Row> many(3000, Row{u"OFFICE", 10000, Variant::Date(45000)});
  // Already true before the call, so TotalExpenses returns at its first check, before it opens a
  // reader.
  const std::atomic<bool> stop(true);
  EXPECT_FALSE(TotalExpenses(TableOf("stopped", many), &stop).has_value());
  // The same rows without a flag do give totals, so the empty result above comes from the flag.
  EXPECT_TRUE(TotalExpenses(TableOf("stopped", many)).has_value());
}

}  // namespace
}  // namespace container
