// Expense databases for the benchmarks, made with `expensedb create --rows N` (the tool's varied
// sample rows, as a real ledger would hold them) once per run and shared by every benchmark of
// the run. Called on one thread only.
#ifndef BENCH_EXPENSE_TABLES_H_
#define BENCH_EXPENSE_TABLES_H_

#include <cstdint>
#include <string>

namespace bench {

// The run's directory: $BENCH_DATA when set (scripts/bench shares one among its programs, so a
// table is made once per run), else a temporary directory removed at exit.
const std::string& DataDirectory();
// The expensedb program ($BENCH_EXPENSEDB, else the one built with the benchmarks).
const std::string& ExpensedbPath();

// A database of `rows` sample rows, made on first need and then reused: benchmarks that only
// read use it as it is.
const std::string& TableOfRows(int64_t rows);
// A copy of that database named `name` in the run's directory (replaced when it exists), for a
// benchmark that changes rows; on disk before it is given.
std::string CopyOfTable(int64_t rows, const std::string& name);
// "1,000,000 rows": a row count as the benchmarks' labels write it.
std::string RowsText(int64_t rows);
// A file name in the run's directory (nothing is made).
std::string DataFile(const std::string& name);

}  // namespace bench

#endif  // BENCH_EXPENSE_TABLES_H_
