// The expense table as CSV: a header row with the seven column names, then one row per expense,
// money as a decimal text ("12.50") and dates as 'YYYY-MM-DD HH:MM:SS'.
#ifndef TOOLS_EXPENSEDB_EXPENSE_CSV_H_
#define TOOLS_EXPENSEDB_EXPENSE_CSV_H_

#include <string>
#include <string_view>
#include <vector>

#include "database_engine/engine.h"
#include "tools/expensedb/csv.h"

namespace expensedb {

struct ImportRow {
  size_t line;
  database_engine::ExpenseRow row;
};

struct ImportPlan {
  std::vector<ImportRow> rows;
  std::optional<CsvError> error;  // the first bad line; `rows` is then empty
};

// Reads CSV text into rows for the table. The header names the seven columns once each, in any
// order and without regard to case. ExpenseID may be empty (the database then gives one) or a
// whole number 1..2147483647; the text columns take any text; AmountSpent is a decimal with at
// most four decimals; the dates are 'YYYY-MM-DD[ HH:MM:SS]' or the general date form
// ("1/2/2024 3:04:05 PM"). Empty lines are skipped.
ImportPlan PlanImport(std::string_view csv_text);

// The CSV text of rows, header first.
std::string HeaderCsv();
void AppendRowCsv(std::string& out, const database_engine::ExpenseRow& row);

// The text forms used above (exposed for tests and for sample data).
std::string FormatMoney(int64_t ten_thousandths);  // "12.50", "-0.0001", "3.00"
std::optional<int64_t> ParseMoney(std::string_view text);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSE_CSV_H_
