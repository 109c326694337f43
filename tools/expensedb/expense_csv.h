// The expense table as CSV: a header row with the seven column names, then one row per expense,
// money as a decimal text ("12.50") and dates as 'YYYY-MM-DD HH:MM:SS'.
#ifndef TOOLS_EXPENSEDB_EXPENSE_CSV_H_
#define TOOLS_EXPENSEDB_EXPENSE_CSV_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/currency_text.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/expense_schema.h"
#include "tools/expensedb/csv.h"
#include "tools/expensedb/expense_csv_rows.h"

namespace expensedb {

struct ImportRow {
  size_t line = 0;
  database_engine::ExpenseRow row;
};

// What the import does with ExpenseType: the components' rule (one of the five types, in any
// case, stored upper-cased; anything else refused), or every text as it is.
enum class ExpenseTypes { kRule, kAsTheyAre };

// The rows of CSV text for the table, one at a time. The header names the seven columns once
// each, in any order and without regard to case. ExpenseID may be empty (the database then gives
// one) or a whole number 1..2147483647; ExpenseType follows `types`; the other text columns take
// any text; AmountSpent is a decimal with at most four decimals; the dates are
// 'YYYY-MM-DD[ HH:MM:SS]' or the general date form ("1/2/2024 3:04:05 PM"). Empty lines are
// skipped.
class ImportReader {
 public:
  // Reads the header from `csv`; a bad one sets error() at once.
  ImportReader(CsvReader& csv, ExpenseTypes types);

  // The next row into `row`. False at the end or at the first bad line; error() tells which.
  bool Next(ImportRow& row);
  const std::optional<CsvError>& error() const { return error_; }

 private:
  bool Fail(size_t line, std::string message);
  bool ReadHeader();

  CsvReader& csv_;
  ExpenseTypes types_;
  std::array<size_t, database_engine::kExpenseColumnCount> field_of_{};  // each column's field
  CsvRecord record_;
  std::optional<CsvError> error_;
};

// All the rows of `csv_text` at once, or the first bad line.
struct ImportPlan {
  std::vector<ImportRow> rows;
  std::optional<CsvError> error;  // the first bad line; `rows` is then empty
};
ImportPlan PlanImport(std::string_view csv_text, ExpenseTypes types = ExpenseTypes::kRule);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSE_CSV_H_
