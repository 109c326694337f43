// The database object over an SQLite file, and the tools' direct access to the table Expenses
// of a file.
#include <unistd.h>

#include <string>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/expense_table.h"
#include "database_engine/sqlite/sqlite_store.h"
#include "database_engine/store_database.h"

namespace database_engine {
namespace {

using namespace engine_error;
using sqlite::Connection;
using sqlite::ExpenseTable;

// The file name of a database name. A name holding half of a UTF-16 surrogate pair has no UTF-8
// form: converted, it would name another file (one with U+FFFD in its place), so it is refused.
std::string FileNameOfDatabase(std::u16string_view name) {
  // The index counts UTF-16 units from 0 and the message adds 1, so a lone half at the very start
  // is reported as character 1.
  const size_t unpaired = automation::FindUnpairedSurrogate(name);
  if (unpaired != std::u16string_view::npos) {
    RaiseEngineError(kNoSuchFile, "The database file name " +
                                      sqlite::Quoted(automation::Utf8FromUtf16(name)) +
                                      " holds half of a UTF-16 surrogate pair (at character " +
                                      std::to_string(unpaired + 1) +
                                      "), which no file name can hold; give the name of an "
                                      "existing database file.");
  }
  return automation::Utf8FromUtf16(name);
}

}  // namespace

const std::string& sqlite::CreateExpensesTable() {
  static const std::string statement = CreateExpensesTableStatement({
      .id = "INTEGER PRIMARY KEY AUTOINCREMENT",
      .text = "TEXT",
      .money = "INTEGER",  // ten-thousandths
      .date = "TEXT",      // 'YYYY-MM-DD HH:MM:SS'
      .quoted_names = false,
  });
  return statement;
}

// The database object keeps the name in UTF-16, while the file is opened by its UTF-8 form. A
// refused name or a failed opening throws before the object is built.
std::shared_ptr<Database> sqlite::OpenFileDatabase(std::u16string_view name) {
  return std::make_shared<StoreDatabase<Connection, sqlite::SqliteStore>>(
      std::u16string(name), Connection::Open(FileNameOfDatabase(name)));
}

void sqlite::CreateExpenseFile(const std::string& path,
                               const std::function<bool(ExpenseRow&)>& next) {
  // Refuses a file that is there already, which is then left alone.
  std::shared_ptr<Connection> connection = Connection::Create(path);
  try {
    {
      sqlite::Transaction transaction(*connection, /*write=*/true);
      connection->Execute(sqlite::CreateExpensesTable().c_str(), "creating the table Expenses");
      transaction.Commit();
    }
    connection->Close();
    if (next) sqlite::AppendFileRows(path, next, nullptr);
  } catch (...) {
    // A creation that failed leaves nothing behind: neither the file nor its rollback journal.
    connection->Close();
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    throw;
  }
}

// Adds the rows in one transaction, committed only once next returns false; an exception on the
// way leaves before Commit.
void sqlite::AppendFileRows(const std::string& path, const std::function<bool(ExpenseRow&)>& next,
                            size_t* failed_row) {
  std::shared_ptr<Connection> connection = Connection::Open(path);
  ExpenseTable table(*connection);
  sqlite::Transaction transaction(*connection, /*write=*/true);
  StoredRow stored;
  ExpenseRow row;
  for (size_t index = 0;; ++index) {
    // Starting from an empty row keeps a field that next leaves unset from carrying over the
    // previous row's value.
    row = ExpenseRow{};
    if (!next(row)) break;
    try {
      // Without an id, stored may still hold that of an earlier row; the flag given to Insert, not
      // the column, says whether the row brings its own.
      if (row.expense_id) {
        stored[kIdColumn].type = StoredValue::Type::kInteger;
        stored[kIdColumn].integer = *row.expense_id;
      }
      AssignStoredColumns(row, stored);
      table.Insert(stored, row.expense_id.has_value());
    } catch (...) {
      // The index counts from 0, so a failure on the third row gives 2. An exception from next or
      // from Commit leaves failed_row untouched.
      if (failed_row != nullptr) *failed_row = index;
      throw;
    }
  }
  transaction.Commit();
}

void sqlite::ForEachFileRow(const std::string& path,
                            const std::function<void(const ExpenseRow&)>& visit) {
  std::shared_ptr<Connection> connection = Connection::Open(path);
  ExpenseTable table(*connection);
  // One read transaction spans the whole walk, so the visitor sees a single state of the table
  // even if another program writes meanwhile.
  sqlite::Transaction snapshot(*connection, /*write=*/false);
  ExpenseRow row;
  table.ForEach([&](const StoredRow& stored) {
    ExpenseRowFromStored(stored, row);
    // The same row object is refilled for the next row, so a visitor that keeps data must copy it.
    visit(row);
  });
  snapshot.Commit();
}

}  // namespace database_engine
