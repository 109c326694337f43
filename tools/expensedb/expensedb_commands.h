// The commands of the expensedb tool, as functions that raise ComError (the engine's, or the
// tool's own numbers below) so that tests can run them without a process.
#ifndef TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_
#define TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "tools/expensedb/expense_csv.h"

namespace expensedb {

// The tool's own errors, from expensedb_errors.def, and the runtime's number for want of memory.
#define TOOL_ERROR(constant, number, name) inline constexpr int32_t constant = number;
#include "tools/expensedb/expensedb_errors.def"
#undef TOOL_ERROR
inline constexpr int32_t kOutOfMemory = automation::error_number::kOutOfMemory;
constexpr std::u16string_view kToolSource = u"expensedb";

// The sample row number `n` (0-based): plausible, varied and the same on every run.
database_engine::ExpenseRow SampleRow(uint64_t n);

// How far a long command has come: called every few thousand rows and once at the end. `rows`
// done so far; `fraction` of the whole (0..1), or a negative number when the whole is unknown
// (a CSV read from a pipe).
using Progress = std::function<void(uint64_t rows, double fraction)>;

// Creates a new database with `rows` sample rows, all in one transaction. On any failure no
// file is left behind.
void CreateDatabase(const std::string& database, uint64_t rows, const Progress& progress = {});

struct ImportOptions {
  ExpenseTypes types = ExpenseTypes::kRule;
  Progress progress;
};
// Adds every row of the CSV file ("-": standard input), in one transaction, reading it as it
// goes so that memory does not grow with the file: a bad line stops the import with its number
// and the column, and nothing is added. Returns the number of rows added.
size_t ImportCsv(const std::string& database, const std::string& csv_file,
                 const ImportOptions& options = {});
// Writes every row to the CSV file (replaced as a whole once complete). Returns the count.
size_t ExportCsv(const std::string& database, const std::string& csv_file);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSEDB_COMMANDS_H_
