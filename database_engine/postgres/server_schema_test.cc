// Opening checks a server table's schema in one statement: each way a foreign table can fall
// short gives its own error, and one that keeps values unchanged opens.
#include <string>
#include <vector>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using testing::Backend;
using testing::RaisedBy;
using testing::TestDatabase;

// Runs a table of cases through one loop: each replaces the table of a new test database with a
// foreign one, opens it through the engine and compares what was raised with the case's number and
// text. Several shortcomings share one error number, so the text is what tells them apart. The
// cases depend on neither order nor each other, since each has a database of its own.
struct SchemaCase {
  const char* what;
  std::string table;  // made in place of the engine's table
  int number;         // 0: opens
  // Empty where the table opens: an empty text is found at position 0 of any description, so the
  // check on it passes.
  const char* named;  // a text the description holds
};

TEST(ServerSchemaTest, EachShortcomingOfAForeignTableHasItsOwnError) {
  // Everything but ExpenseID, in the same types as the first case, which opens; so the missing
  // primary key is the only shortcoming where this is used.
  const std::string columns =
      "\"EmployeeId\" varchar(20), \"ExpenseType\" text, \"AmountSpent\" integer, "
      "\"Description\" text, \"DatePurchased\" text, \"DateSubmitted\" timestamp(0)";
  // Where a table falls short in several columns, the case expects the first to be named: with
  // only ExpenseID and EmployeeId present it is 'ExpenseType', though three more are missing too.
  // Unquoted names fold to lower case on the server, so EXPENSES is stored as expenses and must
  // still be found.
  const std::vector<SchemaCase> cases = {
      {"kept values: other accepted types, names in another case",
       "CREATE TABLE EXPENSES (EXPENSEID bigint PRIMARY KEY, employeeid varchar(20), expensetype "
       "text, amountspent integer, description text, datepurchased text, datesubmitted "
       "timestamp(0))",
       0, ""},
      {"a view", "CREATE VIEW \"Expenses\" AS SELECT 1 AS \"ExpenseID\"",
       engine_error::kNoSuchTable, "no table 'Expenses'"},
      {"no columns at all", "CREATE TABLE \"Expenses\" ()", engine_error::kMissingColumn,
       "'ExpenseID'"},
      {"a column missing",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text)",
       engine_error::kMissingColumn, "'ExpenseType'"},
      {"the id not the primary key",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer, " + columns + ")",
       engine_error::kWrongColumnType, "primary key"},
      {"a date that would lose its time",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text, "
       "\"ExpenseType\" text, \"AmountSpent\" bigint, \"Description\" text, \"DatePurchased\" "
       "date, \"DateSubmitted\" timestamp)",
       engine_error::kWrongColumnType, "'DatePurchased'"},
      // Times with fractions of a second, or in a time zone, would not survive a change.
      {"a date that keeps milliseconds",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text, "
       "\"ExpenseType\" text, \"AmountSpent\" bigint, \"Description\" text, \"DatePurchased\" "
       "timestamp(0), \"DateSubmitted\" timestamp(3))",
       engine_error::kWrongColumnType, "'DateSubmitted' of the table"},
      {"a date of the default precision, microseconds",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text, "
       "\"ExpenseType\" text, \"AmountSpent\" bigint, \"Description\" text, \"DatePurchased\" "
       "timestamp, \"DateSubmitted\" timestamp(0))",
       engine_error::kWrongColumnType, "timestamp without time zone"},
      {"a date in a time zone",
       "CREATE TABLE \"Expenses\" (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text, "
       "\"ExpenseType\" text, \"AmountSpent\" bigint, \"Description\" text, \"DatePurchased\" "
       "timestamptz(0), \"DateSubmitted\" timestamp(0))",
       engine_error::kWrongColumnType, "timestamp(0) with time zone"},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase database(Backend::kServer);
    // The drop comes first, as a view or table named "Expenses" can't be created while the
    // engine's own holds the name.
    testing::ExecRaw(database.name(), "DROP TABLE \"Expenses\"; " + c.table);
    // Both calls are inside, so an error counts whichever of them raises it, and the database
    // handle is released before the test database goes.
    const testing::Raised raised = RaisedBy([&] {
      auto opened =
          SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(database.name()));
      opened->OpenRecordset(u"Expenses");
    });
    // EXPECT rather than ASSERT, so one failing case doesn't keep the later ones from running.
    EXPECT_EQ(raised.number, c.number) << raised.description;
    EXPECT_NE(raised.description.find(c.named), std::string::npos) << raised.description;
  }
}

}  // namespace
}  // namespace database_engine
