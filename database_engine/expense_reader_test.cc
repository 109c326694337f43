// The ledger's reader on each backend: pages in every order read forward and backward from any
// place, the filter's parts, the totals the database computes, positions, and the change check
// (another program's commit, and on a server a table without the engine's trigger).
#include "database_engine/expense_reader.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Currency;
using automation::Variant;
using testing::Backend;
using ::testing::ElementsAreArray;
using testing::TestDatabase;

struct Fixture {
  int64_t id;
  const char16_t* employee;  // null: Null
  const char16_t* type;
  int64_t ten_thousandths;
  const char16_t* description;
  const char* purchased;  // null: Null
  const char* submitted;
};

// Ties in every column (ids 1 and 3 share employee, type and amount), and Nulls that sort first.
constexpr Fixture kRows[] = {
    {1, u"E2", u"MEALS", 100000, u"Taxi to airport", "2024-03-05 09:00:00", "2024-03-10 00:00:00"},
    {2, u"E1", u"TRAVEL", 50000, u"Hotel", "2024-02-01 00:00:00", "2024-02-03 00:00:00"},
    {3, u"E2", u"MEALS", 100000, u"Lunch TAXI", "2024-03-20 12:00:00", nullptr},
    {4, nullptr, u"OFFICE", 2505000, nullptr, nullptr, "2024-04-01 00:00:00"},
    {5, u"E3", u"MEALS", -20000, u"Taxi refund", "2024-01-15 00:00:00", "2024-01-16 00:00:00"},
    {6, u"E1", u"TRAVEL", 72500, u"Train to Ölçek", "2024-03-05 09:00:00", "2024-03-06 00:00:00"},
};

// The ids in ascending order of each column; descending is the exact reverse (ties follow the id
// in the sort's direction).
const std::vector<int64_t> kAscending[] = {
    {1, 2, 3, 4, 5, 6}, {4, 2, 6, 1, 3, 5}, {1, 3, 5, 4, 2, 6}, {5, 2, 6, 1, 3, 4},
    {4, 2, 3, 5, 1, 6}, {4, 5, 2, 1, 6, 3}, {3, 5, 2, 6, 1, 4},
};

Variant TextOrNull(const char16_t* text) {
  return text != nullptr ? Variant::String(text) : Variant::Null();
}
Variant DateOrNull(const char* text) {
  return text != nullptr ? Variant::Date(*automation::ParseStoredDate(std::string_view(text)))
                         : Variant::Null();
}
automation::DATE Day(const char* text) {
  return *automation::ParseStoredDate(std::string_view(text));
}

class ExpenseReaderTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    size_t next = 0;
    AppendExpenseRows(database_.name(), [&](ExpenseRow& row) {
      if (next == std::size(kRows)) return false;
      const Fixture& f = kRows[next++];
      row.expense_id = f.id;
      row.columns = {TextOrNull(f.employee),
                     TextOrNull(f.type),
                     Variant::FromCurrency({f.ten_thousandths}),
                     TextOrNull(f.description),
                     DateOrNull(f.purchased),
                     DateOrNull(f.submitted)};
      return true;
    });
    reader_ = ExpenseReader::Open(database_.name());
  }

  static std::vector<int64_t> Ids(const std::vector<LedgerRow>& rows) {
    std::vector<int64_t> ids;
    for (const LedgerRow& row : rows) ids.push_back(*row.row.expense_id);
    return ids;
  }

  // Every matching id, read in pages of `page` rows from place to place.
  std::vector<int64_t> Walk(const ExpenseFilter& filter, const ExpenseOrder& order, bool backward,
                            int64_t page) {
    std::vector<int64_t> ids;
    std::optional<RowPlace> place;
    for (int pages = 0; pages < 20; ++pages) {
      const std::vector<LedgerRow> rows =
          reader_->Page(filter, order, place ? &*place : nullptr, backward, 0, page);
      for (const LedgerRow& row : rows) ids.push_back(*row.row.expense_id);
      if (static_cast<int64_t>(rows.size()) < page) break;
      place = rows.back().place;
    }
    return ids;
  }

  TestDatabase database_{GetParam()};
  std::unique_ptr<ExpenseReader> reader_;
};

TEST_P(ExpenseReaderTest, PagesInEveryOrderForwardBackwardAndFromAnyPlace) {
  for (size_t column = 0; column < 7; ++column) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE("column " + std::to_string(column) + (descending ? " descending" : ""));
      std::vector<int64_t> expected = kAscending[column];
      if (descending) std::reverse(expected.begin(), expected.end());
      const ExpenseOrder order{column, descending};
      EXPECT_THAT(Walk({}, order, false, 2), ElementsAreArray(expected));
      EXPECT_THAT(Walk({}, order, false, 4), ElementsAreArray(expected));
      std::vector<int64_t> reversed(expected.rbegin(), expected.rend());
      EXPECT_THAT(Walk({}, order, true, 2), ElementsAreArray(reversed));
      // Passing over rows, from the start and from a place.
      EXPECT_THAT(Ids(reader_->Page({}, order, nullptr, false, 3, 2)),
                  ElementsAreArray(expected.begin() + 3, expected.begin() + 5));
      const std::vector<LedgerRow> first = reader_->Page({}, order, nullptr, false, 0, 1);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_THAT(Ids(reader_->Page({}, order, &first[0].place, false, 2, 10)),
                  ElementsAreArray(expected.begin() + 3, expected.end()));
      for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(reader_->PositionOf({}, order, expected[i]), static_cast<int64_t>(i));
    }
  }
  EXPECT_EQ(reader_->PositionOf({}, {}, 99), std::nullopt);
  // The rows come as FieldValue gives them.
  const std::vector<LedgerRow> rows = reader_->Page({}, {}, nullptr, false, 0, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].row.columns[0].ToString(), u"E2");
  EXPECT_EQ(rows[0].row.columns[2].ToCurrency().ten_thousandths, 100000);
  EXPECT_EQ(automation::FormatStoredDate(rows[0].row.columns[4].ToDate()), "2024-03-05 09:00:00");
}

TEST_P(ExpenseReaderTest, FiltersMatchTheirRowsAndTotalThem) {
  struct Case {
    const char* what;
    ExpenseFilter filter;
    std::vector<int64_t> ids;
  };
  ExpenseFilter taxi;
  taxi.text = u"tAXi";  // in either column, without regard to case
  ExpenseFilter employee;
  employee.text = u"e1";
  ExpenseFilter meals;
  meals.type = u"MEALS";
  ExpenseFilter march;
  march.purchased_from = Day("2024-03-01 00:00:00");
  march.purchased_until = Day("2024-03-20 12:00:00");  // inclusive to the second
  ExpenseFilter amounts;
  amounts.amount_from = Currency{50000};
  amounts.amount_until = Currency{100000};
  ExpenseFilter together = taxi;
  together.amount_from = Currency{0};
  together.purchased_until = Day("2024-03-31 00:00:00");
  ExpenseFilter accented;
  accented.text = u"öLÇ";  // letters beyond ASCII fold too
  ExpenseFilter wildcard;
  wildcard.text = u"%";  // a character like any other
  const Case cases[] = {
      {"text", taxi, {1, 3, 5}},          {"employee", employee, {2, 6}},
      {"type", meals, {1, 3, 5}},         {"dates", march, {1, 3, 6}},
      {"amounts", amounts, {1, 2, 3, 6}}, {"together", together, {1, 3}},
      {"accented", accented, {6}},        {"wildcard", wildcard, {}},
      {"none", {}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Walk(c.filter, {}, false, 2), ElementsAreArray(c.ids));
    int64_t sum = 0;
    for (int64_t id : c.ids) sum += kRows[id - 1].ten_thousandths;
    const MatchTotal total = reader_->Total(c.filter);
    EXPECT_EQ(total.count, static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(total.amount.ten_thousandths, sum);
    const GroupedTotals grouped = reader_->Grouped(c.filter);
    EXPECT_EQ(grouped.all.count, total.count);
    EXPECT_EQ(grouped.all.amount.ten_thousandths, sum);
  }
}

// A purchase-date bound no stored date can be is refused by the engine, on either backend alike.
TEST_P(ExpenseReaderTest, ADateBoundOutsideTheStoredYearsIsRefused) {
  ExpenseFilter filter;
  filter.purchased_from = automation::DATE{-700000};  // in the year 2
  const testing::Raised raised = testing::RaisedBy([&] { reader_->Total(filter); });
  EXPECT_EQ(raised.number, engine_error::kValueNotStorable) << raised.description;
  EXPECT_NE(raised.description.find("outside the years 100 to 9999"), std::string::npos);
}

TEST_P(ExpenseReaderTest, GroupedTotalsByTypeAndMonth) {
  const GroupedTotals totals = reader_->Grouped({});
  ASSERT_EQ(totals.by_type.size(), 3u);
  EXPECT_EQ(totals.by_type[0].first, u"MEALS");
  EXPECT_EQ(totals.by_type[0].second.count, 3);
  EXPECT_EQ(totals.by_type[0].second.amount.ten_thousandths, 180000);
  EXPECT_EQ(totals.by_type[1].first, u"OFFICE");
  EXPECT_EQ(totals.by_type[2].first, u"TRAVEL");
  EXPECT_EQ(totals.by_type[2].second.amount.ten_thousandths, 122500);
  std::vector<std::string> months;
  for (const auto& [month, total] : totals.by_month) months.push_back(month);
  EXPECT_THAT(months, ElementsAreArray({"", "2024-01", "2024-02", "2024-03"}));
  EXPECT_EQ(totals.by_month[0].second.amount.ten_thousandths, 2505000);  // no date
  EXPECT_EQ(totals.by_month[3].second.count, 3);
  EXPECT_EQ(totals.by_month[3].second.amount.ten_thousandths, 272500);
  EXPECT_EQ(totals.all.count, 6);
}

// The totals of a file are added up in steps of rows (so that a commit waits for one step at
// most, not for the whole table); over many steps, with ids that leave gaps, they are the whole
// table's, as one GROUP BY gives them.
TEST(ExpenseReaderOnFile, TotalsOverManyStepsAreTheWholeTables) {
  TestDatabase database(Backend::kFile);
  const char16_t* const types[] = {u"MEALS", u"TRAVEL", u"OFFICE"};
  constexpr int64_t kRowCount = 100000;  // a little over three steps
  int64_t next = 0;
  std::map<std::u16string, MatchTotal> by_type;
  MatchTotal all;
  AppendExpenseRows(database.name(), [&](ExpenseRow& row) {
    if (next == kRowCount) return false;
    const int64_t i = next++;
    row.expense_id = 1 + i * 3;  // gaps between the ids
    const char16_t* type = types[i % 3];
    const int64_t amount = (i % 1000) * 10000 - 2500000;
    row.columns = {Variant::String(u"E1"),
                   Variant::String(type),
                   Variant::FromCurrency({amount}),
                   Variant::String(u"x"),
                   DateOrNull(i % 2 ? "2024-03-05 00:00:00" : nullptr),
                   Variant::Null()};
    by_type[type].count += 1;
    by_type[type].amount.ten_thousandths += amount;
    all.count += 1;
    all.amount.ten_thousandths += amount;
    return true;
  });
  auto reader = ExpenseReader::Open(database.name());
  const MatchTotal total = reader->Total({});
  EXPECT_EQ(total.count, all.count);
  EXPECT_EQ(total.amount, all.amount);
  const GroupedTotals grouped = reader->Grouped({});
  EXPECT_EQ(grouped.all.count, all.count);
  EXPECT_EQ(grouped.all.amount, all.amount);
  ASSERT_EQ(grouped.by_type.size(), 3u);
  for (const auto& [type, sum] : grouped.by_type) {
    EXPECT_EQ(sum.count, by_type[type].count);
    EXPECT_EQ(sum.amount, by_type[type].amount);
  }
  ASSERT_EQ(grouped.by_month.size(), 2u);  // no date, and March 2024
  EXPECT_EQ(grouped.by_month[0].second.count, kRowCount / 2);
  ExpenseFilter meals;
  meals.type = u"MEALS";
  EXPECT_EQ(reader->Total(meals).count, by_type[u"MEALS"].count);
}

// Asks Changed() until it answers true, for up to five seconds.
bool SeesAChange(ExpenseReader& reader) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (reader.Changed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_P(ExpenseReaderTest, AnotherProgramsCommitIsSeenOnce) {
  EXPECT_TRUE(reader_->NotifiesChanges());
  EXPECT_FALSE(reader_->Changed());
  testing::ExecRaw(database_.name(),
                   "UPDATE \"Expenses\" SET \"Description\" = 'Changed' WHERE \"ExpenseID\" = 2");
  EXPECT_TRUE(SeesAChange(*reader_));
  EXPECT_FALSE(reader_->Changed());
  EXPECT_EQ(reader_->Page({}, {}, nullptr, false, 1, 1)[0].row.columns[3].ToString(), u"Changed");
  EXPECT_EQ(reader_->RowById(2)->columns[3].ToString(), u"Changed");
  testing::ExecRaw(database_.name(), "DELETE FROM \"Expenses\" WHERE \"ExpenseID\" = 5");
  EXPECT_TRUE(SeesAChange(*reader_));
  EXPECT_EQ(reader_->Total({}).count, 5);
  EXPECT_FALSE(reader_->RowById(5).has_value());
}

INSTANTIATE_TEST_SUITE_P(EachBackend, ExpenseReaderTest,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return testing::BackendName(info.param);
                         });

// A table that another program made without the engine's trigger: its changes are still seen,
// by the look at the server's statistics.
TEST(ExpenseReaderOnServer, ATableWithoutTheTriggerFallsBackToStatistics) {
  TestDatabase database(Backend::kServer);
  testing::ExecRaw(database.name(), "DROP TRIGGER expense_changes_notice ON \"Expenses\"");
  std::unique_ptr<ExpenseReader> reader = ExpenseReader::Open(database.name());
  EXPECT_FALSE(reader->NotifiesChanges());
  EXPECT_FALSE(reader->Changed());
  testing::ExecRaw(database.name(), "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E9')");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) {
    seen = reader->Changed();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace database_engine
