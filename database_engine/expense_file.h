// The tools' operations on a whole expense database, outside any recordset: create one, append
// rows in one transaction, walk every row. The tools, the desk's sample database and the tests use
// them (target database_engine_tools); the components never do, so this is not part of the
// engine's interface that they see (engine.h). A name is a file path or, when it starts with
// postgresql:// or postgres:// (server_name.h), a PostgreSQL connection URI; each function works
// on either.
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

struct ExpenseRow;

// Creates a new expense database with a table Expenses holding the rows that `next` gives (none
// when it is empty). On a file: a new file, refused with "file exists" when there is one; the
// rows follow in a second transaction, and on any failure the file is removed. On a server: the
// table in the first schema of the search path of an existing database, refused with "file
// exists" when the search path already reaches a table Expenses; the table and its rows are one
// transaction, so a failure (or a process that ends first) leaves nothing of them.
void CreateExpenseDatabase(const std::string& name,
                           const std::function<bool(ExpenseRow&)>& next = {});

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
// table already holds fails with the duplicate-id error. On a server the id sequence is moved
// past the largest id given, so that rows added later never collide with them.
void AppendExpenseRows(const std::string& name, const std::function<bool(ExpenseRow&)>& next,
                       size_t* failed_row = nullptr);

// The row that an append blames (*failed_row) is always one of the last kAppendRowsInFlight rows
// that `next` gave: a server takes rows in batches and may find a batch's fault only at its
// end. A caller that must say where the failed row came from (a line of an input file) keeps
// that much of each row's origin and no more.
inline constexpr size_t kAppendRowsInFlight = 65536;

// Calls `visit` for every row in id order, all read in one consistent snapshot (on a server a
// read-only repeatable-read transaction, fetched in batches: memory does not grow with the table).
void ForEachExpenseRow(const std::string& name,
                       const std::function<void(const ExpenseRow&)>& visit);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_FILE_H_
