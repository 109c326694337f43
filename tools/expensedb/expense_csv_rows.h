// The expense table's rows as the CSV that `expensedb export` writes: a header row with the seven
// column names, then one row per expense, money as a decimal text with two decimals at least
// ("12.50") and dates as 'YYYY-MM-DD HH:MM:SS'. The tool and the desk's export of its ledger
// write the same text through this one place.
#ifndef TOOLS_EXPENSEDB_EXPENSE_CSV_ROWS_H_
#define TOOLS_EXPENSEDB_EXPENSE_CSV_ROWS_H_

#include <string>

#include "automation/currency_text.h"
#include "database_engine/expense_file.h"

namespace expensedb {

// The CSV text of rows, header first.
std::string HeaderCsv();
void AppendRowCsv(std::string& out, const database_engine::ExpenseRow& row);

// Amounts are exported with two decimals at least ("12.50", "3.00", "-0.0001") and imported in
// the exact form of ParseCurrencyText.
inline constexpr automation::CurrencyTextForm kExportedAmount{2};

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSE_CSV_ROWS_H_
