// The summary's charts as drawn: the amount axis reads in distinct whole numbers, grouped as
// money is, for an empty table, one row, large totals and a refund; a type stored by another
// program is shown as its text, never read as markup.
#include "expense_desk/summary_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "expense_desk/testing/summary_labels.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using automation::Variant;
using ::testing::Contains;
using ::testing::ElementsAreArray;

constexpr double kMarch4 = 45355;  // 2024

TEST(SummaryChart, TheAmountAxisReadsInDistinctWholeGroupedNumbers) {
  const struct {
    const char* name;
    std::vector<testing::TableRow> rows;
    std::vector<std::string> axis;  // bottom to top
  } cases[] = {
      {"empty", {}, {"0", "2", "4", "6", "8", "10"}},
      {"one row", {{u"TRAVEL", 125000, Variant::Date(kMarch4)}}, {"0", "5", "10", "15"}},
      {"one cent", {{u"MEALS", 100, Variant::Date(kMarch4)}}, {"0", "1"}},
      {"large totals",
       {{u"TRAVEL", 40000000000, Variant::Date(kMarch4)},
        {u"TRAVEL", 20000000000, Variant::Date(kMarch4)}},
       {"0", "2,000,000", "4,000,000", "6,000,000"}},
      {"a refund",
       {{u"OFFICE", 1000000, Variant::Date(kMarch4)}, {u"AUTO", -300000, Variant::Date(kMarch4)}},
       {"-50", "0", "50", "100"}},
  };
  for (const auto& test : cases) {
    SummaryView summary;
    summary.resize(1000, 320);
    summary.show();
    summary.Refresh(testing::TableOf(test.name, test.rows));
    for (int waited = 0; summary.busy() && waited < 10000; waited += 5) QTest::qWait(5);
    ASSERT_TRUE(summary.totals().has_value()) << test.name;
    QTest::qWait(20);
    const testing::ChartLabels drawn = testing::DrawnLabels(summary, "By expense type");
    EXPECT_THAT(drawn.amounts, ElementsAreArray(test.axis)) << test.name;
  }
}

TEST(SummaryChart, ATypeStoredByAnotherProgramIsShownAsItsText) {
  SummaryView summary;
  summary.resize(1000, 320);
  summary.show();
  summary.Refresh(testing::TableOf("markup", {{u"A&<i>", 10000, Variant::Date(kMarch4)}}));
  for (int waited = 0; summary.busy() && waited < 10000; waited += 5) QTest::qWait(5);
  ASSERT_TRUE(summary.totals().has_value());
  QTest::qWait(20);
  EXPECT_THAT(testing::DrawnLabels(summary, "By expense type").categories, Contains("A&<i>"));
}

}  // namespace
}  // namespace container
