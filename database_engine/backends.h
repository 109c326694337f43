// The backends behind the engine, as the engine's objects (engine.cc) reach them: each opens a
// database of its kind of name (server_name.h tells which).
#ifndef DATABASE_ENGINE_BACKENDS_H_
#define DATABASE_ENGINE_BACKENDS_H_

#include <memory>
#include <string>
#include <string_view>

#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/expense_reader.h"

namespace database_engine {

namespace sqlite {
// The statement that makes the table Expenses in a file: the id the row id (AUTOINCREMENT: never
// reused), the amount as exact ten-thousandths, dates as 'YYYY-MM-DD HH:MM:SS' texts.
const std::string& CreateExpensesTable();
// An existing expense database file (sqlite/).
std::shared_ptr<Database> OpenFileDatabase(std::u16string_view name);
// The tools' operations of expense_file.h on a file. Create makes the file and stores the rows of
// `next` (when given); when either fails, the file is gone again.
void CreateExpenseFile(const std::string& path, const std::function<bool(ExpenseRow&)>& next);
void AppendFileRows(const std::string& path, const std::function<bool(ExpenseRow&)>& next,
                    size_t* failed_row);
void ForEachFileRow(const std::string& path, const std::function<void(const ExpenseRow&)>& visit);
// The ledger's reader on a file (sqlite_reader.cc).
std::unique_ptr<ExpenseReader> OpenFileReader(const std::string& path);
}  // namespace sqlite

namespace postgres {
// The table Expenses of a PostgreSQL database, named by a connection URI (postgres/).
std::shared_ptr<Database> OpenServerDatabase(std::u16string_view uri);
// The tools' operations of expense_file.h on a server (pg_expense_file.cc). Create makes the
// table and stores the rows of `next` (when given) in one transaction.
void CreateServerTable(const std::string& uri, const std::function<bool(ExpenseRow&)>& next);
void AppendServerRows(const std::string& uri, const std::function<bool(ExpenseRow&)>& next,
                      size_t* failed_row);
void ForEachServerRow(const std::string& uri, const std::function<void(const ExpenseRow&)>& visit);
// The ledger's reader on a server (pg_reader.cc).
std::unique_ptr<ExpenseReader> OpenServerReader(const std::string& uri);
}  // namespace postgres

}  // namespace database_engine

#endif  // DATABASE_ENGINE_BACKENDS_H_
