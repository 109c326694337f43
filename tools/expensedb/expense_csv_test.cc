/*
 * Runs PlanImport on short CSV texts and checks the typed rows, or the line and wording of the
 * error. Between them the tests cover header matching, value conversion, refusals and the two ways
 * of treating ExpenseType. In the checks, a row's `columns` are indexed without the id, so
 * columns[1] is ExpenseType and columns[2] AmountSpent.
 */
#include "tools/expensedb/expense_csv.h"

#include <string>

#include "automation/date_time.h"
#include "gtest/gtest.h"

namespace expensedb {
namespace {

const std::string kHeader =
    "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\n";

TEST(PlanImportTest, ReadsColumnsInAnyOrderAndBothDateForms) {
  const ImportPlan plan = PlanImport(
      "datesubmitted,AMOUNTSPENT,EmployeeId,ExpenseType,Description,DatePurchased,ExpenseID\r\n"
      "2024-01-31 13:45:00,12.50,E1,MEALS,\"Lunch, two\",1/30/2024 1:45:00 PM,\r\n"
      "\r\n"
      "2024-02-01,0,E2,,,2024-02-01,77\r\n");
  ASSERT_FALSE(plan.error) << plan.error->message;
  ASSERT_EQ(plan.rows.size(), 2u);
  const auto& first = plan.rows[0];
  EXPECT_EQ(first.line, 2u);
  EXPECT_FALSE(first.row.expense_id);
  EXPECT_EQ(first.row.columns[0].ToString(), u"E1");
  // Currency counts ten-thousandths: 12.50 is 125000.
  EXPECT_EQ(first.row.columns[2].ToCurrency().ten_thousandths, 125000);
  EXPECT_EQ(first.row.columns[3].ToString(), u"Lunch, two");
  const automation::DateParts purchased = automation::PartsFromDate(first.row.columns[4].ToDate());
  EXPECT_EQ(purchased.day, 30);
  EXPECT_EQ(purchased.hour, 13);
  EXPECT_EQ(plan.rows[1].line, 4u);
  EXPECT_EQ(plan.rows[1].row.expense_id, 77);
  EXPECT_EQ(plan.rows[1].row.columns[1].ToString(), u"");
}

// Errors come from three stages: the header, the conversion of a value, and the CSV reader itself,
// whose error for x"y is passed on without a column name. A repeated column is named in the
// schema's spelling, whatever case the header used, and of several absent columns the first in
// schema order is named. 2147483648 is one above the largest id.
TEST(PlanImportTest, ABadLineNamesItsNumberAndColumn) {
  const struct {
    std::string text;
    size_t line;
    const char* message_part;
  } cases[] = {
      {"", 1, "no header"},
      {"ExpenseID,EmployeeId\n", 1, "lacks the column ExpenseType"},
      {"ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted,X\n",
       1, "\"X\""},
      {"ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,employeeid\n", 1,
       "EmployeeId twice"},
      {kHeader + ",E,MEALS,1,D,2024-01-01,2024-01-01\n,E,MEALS,1,D,2024-01-01\n", 3, "6 fields"},
      {kHeader + ",E,MEALS,12.345678,D,2024-01-01,2024-01-01\n", 2, "column AmountSpent"},
      {kHeader + ",E,MEALS,,D,2024-01-01,2024-01-01\n", 2, "column AmountSpent"},
      {kHeader + ",E,MEALS,1,D,someday,2024-01-01\n", 2, "column DatePurchased"},
      {kHeader + ",E,MEALS,1,D,2024-01-01,\n", 2, "column DateSubmitted"},
      {kHeader + "0,E,MEALS,1,D,2024-01-01,2024-01-01\n", 2, "column ExpenseID"},
      {kHeader + "2147483648,E,MEALS,1,D,2024-01-01,2024-01-01\n", 2, "column ExpenseID"},
      {kHeader + "x\"y,E,MEALS,1,D,2024-01-01,2024-01-01\n", 2, "quote"},
  };
  for (const auto& c : cases) {
    const ImportPlan plan = PlanImport(c.text);
    ASSERT_TRUE(plan.error) << c.message_part;
    EXPECT_EQ(plan.error->line, c.line) << c.message_part;
    EXPECT_NE(plan.error->message.find(c.message_part), std::string::npos) << plan.error->message;
    // In the "6 fields" case a good row comes before the bad one, and it must be dropped as well.
    EXPECT_TRUE(plan.rows.empty());
  }
}

// ExpenseType follows the components' rule unless the types are taken as they are: any case of
// the five is stored upper-cased, the empty text (a cleared record's) is kept, anything else is
// refused at its line with the rule's own words.
TEST(PlanImportTest, TheExpenseTypeRuleAppliesUnlessTypesAreTakenAsTheyAre) {
  const auto row_with = [](const std::string& type) {
    return kHeader + ",E,MEALS,1,D,2024-01-01,2024-01-01\n,E," + type +
           ",1,D,2024-01-01,2024-01-01\n";
  };
  const struct {
    const char* type;
    const char* under_rule;  // what is stored, or nullptr when refused
  } cases[] = {
      {"toll/park", "TOLL/PARK"}, {"Travel", "TRAVEL"}, {"AUTO", "AUTO"},  {"", ""},
      {"FOOD", nullptr},          {" MEALS", nullptr},  {"MEAL", nullptr}, {"\"OFFICE \"", nullptr},
  };
  for (const auto& c : cases) {
    const ImportPlan ruled = PlanImport(row_with(c.type));
    if (c.under_rule == nullptr) {
      ASSERT_TRUE(ruled.error) << c.type;
      EXPECT_EQ(ruled.error->line, 3u);
      EXPECT_NE(ruled.error->message.find("column ExpenseType: "), std::string::npos);
      EXPECT_NE(ruled.error->message.find("Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or "
                                          "TOLL/PARK"),
                std::string::npos)
          << ruled.error->message;
    } else {
      ASSERT_FALSE(ruled.error) << c.type << ": " << ruled.error->message;
      EXPECT_EQ(ruled.rows[1].row.columns[1].ToUtf8(), c.under_rule);
    }
    // The same text must import whatever the rule said of it, with case and blanks untouched.
    const ImportPlan as_is = PlanImport(row_with(c.type), ExpenseTypes::kAsTheyAre);
    ASSERT_FALSE(as_is.error) << c.type;
    // The one quoted case loses its CSV quotes in parsing but keeps the trailing blank. For the
    // empty type, c.type[0] is the terminating zero, so the text is compared as it is.
    const std::string unquoted = c.type[0] == '"' ? "OFFICE " : c.type;
    EXPECT_EQ(as_is.rows[1].row.columns[1].ToUtf8(), unquoted);
  }
}

}  // namespace
}  // namespace expensedb
