// The commands of the expensedb tool, as functions that raise ComError (the engine's, or the
// tool's own numbers below) so that tests can run them without a process.
#ifndef TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_
#define TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_

#include <cstdint>
#include <string>

#include "database_engine/engine.h"

namespace expensedb {

// The tool's own errors.
constexpr int32_t kBadCsvLine = 3101;    // a line of the CSV file cannot be imported
constexpr int32_t kCsvFileError = 3102;  // the CSV file cannot be read or written
constexpr std::u16string_view kToolSource = u"expensedb";

// The sample row number `n` (0-based): plausible, varied and the same on every run.
database_engine::ExpenseRow SampleRow(uint64_t n);

// Creates a new database with `rows` sample rows, all in one transaction. On any failure no
// file is left behind.
void CreateDatabase(const std::string& database, uint64_t rows);
// Adds every row of the CSV file, in one transaction: a bad line stops the import with its
// number and the column, and nothing is added. Returns the number of rows added.
size_t ImportCsv(const std::string& database, const std::string& csv_file);
// Writes every row to the CSV file (replaced as a whole once complete). Returns the count.
size_t ExportCsv(const std::string& database, const std::string& csv_file);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_
