// The tools' operations on an expense database file, outside any recordset: create one, append
// rows in one transaction, walk every row. The tools, the desk's sample database and the tests use
// them (target database_engine_tools); the components never do, so this is not part of the
// engine's interface that they see (engine.h).
#ifndef DATABASE_ENGINE_EXPENSE_FILE_H_
#define DATABASE_ENGINE_EXPENSE_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "automation/variant.h"

namespace database_engine {

using automation::Variant;

// Creates a new expense database file with an empty table Expenses (fails when the file exists).
void CreateExpenseDatabase(const std::string& path);

// One row of the table Expenses, outside any recordset. `columns` holds EmployeeId ..
// DateSubmitted in table order (the id is kept apart); values are stored and read as
// SetCollect and FieldValue do.
struct ExpenseRow {
  std::optional<int64_t> expense_id;  // on writing: none lets the database give one
  std::array<Variant, 6> columns;
};

// Stores the rows that `next` gives (it returns false when there are no more) in one committed
// transaction: all of them or, on any failure, none. When the failure is a row's, *failed_row
// (when given) is that row's 0-based index; otherwise it is left alone. An id given that the
// table already holds fails with the duplicate-id error.
void AppendExpenseRows(const std::string& path, const std::function<bool(ExpenseRow&)>& next,
                       size_t* failed_row = nullptr);

// Calls `visit` for every row in id order, all read in one consistent snapshot.
void ForEachExpenseRow(const std::string& path,
                       const std::function<void(const ExpenseRow&)>& visit);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_FILE_H_
