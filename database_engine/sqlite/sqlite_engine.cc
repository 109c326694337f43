// The engine, workspace and database objects over SQLite, and the tools' direct access to the
// table Expenses.
#include <unistd.h>

#include <atomic>
#include <string>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/live_recordset.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/expense_table.h"
#include "database_engine/sqlite/sqlite_store.h"

namespace database_engine {
namespace {

using namespace engine_error;
using sqlite::Connection;
using sqlite::ExpenseTable;

std::atomic<int64_t> lock_wait_ms{5000};

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(std::u16string name, std::shared_ptr<Connection> connection)
      : name_(std::move(name)), connection_(std::move(connection)) {}
  ~SqliteDatabase() override { connection_->Close(); }

  std::shared_ptr<Recordset> OpenRecordset(std::u16string_view table) override {
    if (connection_->closed()) {
      RaiseEngineError(kClosed,
                       "The database " + sqlite::Quoted(connection_->path()) + " is closed.");
    }
    if (!SameNameIgnoringCase(table, kExpensesTable)) {
      RaiseEngineError(kNoSuchTable, "The engine opens only the table 'Expenses', not '" +
                                         automation::Utf8FromUtf16(table) + "'.");
    }
    return std::make_shared<LiveRecordset>(std::make_unique<sqlite::SqliteStore>(connection_));
  }

  // A second Close does nothing. Recordsets of this database report "closed" from now on.
  void Close() override { connection_->Close(); }

  const std::u16string& name() const override { return name_; }

 private:
  std::u16string name_;
  std::shared_ptr<Connection> connection_;
};

// The file name of a database name. A name holding half of a UTF-16 surrogate pair has no UTF-8
// form: converted, it would name another file (one with U+FFFD in its place), so it is refused.
std::string FileNameOfDatabase(std::u16string_view name) {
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

class SqliteWorkspace : public Workspace {
 public:
  std::shared_ptr<Database> OpenDatabase(std::u16string_view name) override {
    return std::make_shared<SqliteDatabase>(std::u16string(name),
                                            Connection::Open(FileNameOfDatabase(name)));
  }
};

class SqliteEngine : public DBEngine {
 public:
  Workspace& Workspaces(int16_t index) override {
    if (index != 0) {
      RaiseEngineError(kNoSuchWorkspace, "There is no workspace " + std::to_string(index) +
                                             "; the engine has workspace 0 only.");
    }
    return workspace_;
  }

 private:
  SqliteWorkspace workspace_;
};

constexpr char kCreateExpensesTable[] =
    "CREATE TABLE Expenses ("
    "ExpenseID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "EmployeeId TEXT, "
    "ExpenseType TEXT, "
    "AmountSpent INTEGER, "  // ten-thousandths
    "Description TEXT, "
    "DatePurchased TEXT, "  // 'YYYY-MM-DD HH:MM:SS'
    "DateSubmitted TEXT)";

}  // namespace

DBEngine& SharedEngine() {
  // Destroyed with the library that holds it (or at exit): a component library unloaded and
  // loaded again must not strand one engine per load. The engine and its workspace hold no
  // state, and the databases they open belong to their callers, so no exit order matters.
  static SqliteEngine engine;
  return engine;
}

void SetLockWait(std::chrono::milliseconds wait) {
  lock_wait_ms = std::max<int64_t>(0, wait.count());
}

std::chrono::milliseconds LockWait() {
  return std::chrono::milliseconds(lock_wait_ms.load());
}

void CreateExpenseDatabase(const std::string& path) {
  std::shared_ptr<Connection> connection = Connection::Create(path);
  try {
    sqlite::Transaction transaction(*connection, /*write=*/true);
    connection->Execute(kCreateExpensesTable, "creating the table Expenses");
    transaction.Commit();
  } catch (...) {
    connection->Close();
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    throw;
  }
}

void AppendExpenseRows(const std::string& path, const std::function<bool(ExpenseRow&)>& next,
                       size_t* failed_row) {
  std::shared_ptr<Connection> connection = Connection::Open(path);
  ExpenseTable table(*connection);
  sqlite::Transaction transaction(*connection, /*write=*/true);
  StoredRow stored;
  ExpenseRow row;
  for (size_t index = 0;; ++index) {
    row = ExpenseRow{};
    if (!next(row)) break;
    try {
      if (row.expense_id) {
        stored[kIdColumn].type = StoredValue::Type::kInteger;
        stored[kIdColumn].integer = *row.expense_id;
      }
      for (size_t i = 1; i < kExpenseColumnCount; ++i) {
        AssignStoredFromVariant(row.columns[i - 1], kExpenseColumns[i], stored[i]);
      }
      table.Insert(stored, row.expense_id.has_value());
    } catch (...) {
      if (failed_row != nullptr) *failed_row = index;
      throw;
    }
  }
  transaction.Commit();
}

void ForEachExpenseRow(const std::string& path,
                       const std::function<void(const ExpenseRow&)>& visit) {
  std::shared_ptr<Connection> connection = Connection::Open(path);
  ExpenseTable table(*connection);
  sqlite::Transaction snapshot(*connection, /*write=*/false);
  ExpenseRow row;
  table.ForEach([&](const StoredRow& stored) {
    row.expense_id = stored[kIdColumn].integer;
    for (size_t i = 1; i < kExpenseColumnCount; ++i) {
      row.columns[i - 1] = VariantFromStored(stored[i], kExpenseColumns[i].kind);
    }
    visit(row);
  });
  snapshot.Commit();
}

}  // namespace database_engine
