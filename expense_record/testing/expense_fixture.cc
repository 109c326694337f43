#include "expense_record/testing/expense_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "automation/date_time.h"
#include "database_engine/expense_file.h"

namespace expense_record::testing {

namespace {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Connection OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path + ": " +
                             (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db, 10000);
  return connection;
}

}  // namespace

void ExecSql(const std::string& database_path, const std::string& sql) {
  Connection db = OpenRaw(database_path);
  char* message = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown failure";
    sqlite3_free(message);
    throw std::runtime_error("SQL failed (" + sql + "): " + text);
  }
}

std::string QueryText(const std::string& database_path, const std::string& sql) {
  Connection db = OpenRaw(database_path);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error("SQL failed (" + sql + "): " + sqlite3_errmsg(db.get()));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return "";
  if (rc != SQLITE_ROW) {
    throw std::runtime_error("SQL failed (" + sql + "): " + sqlite3_errmsg(db.get()));
  }
  if (sqlite3_column_type(raw, 0) == SQLITE_NULL) return "NULL";
  return reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
}

ExpenseRecord SampleRecord(int seed) {
  static constexpr const char16_t* kTypes[] = {u"MEALS", u"TRAVEL", u"OFFICE", u"AUTO",
                                               u"TOLL/PARK"};
  std::u16string number = automation::Utf16FromUtf8(std::to_string(seed));
  ExpenseRecord record;
  record.lngExpenseId = 0;
  record.strEmployeeId = u"E" + number;
  record.strExpenseType = kTypes[seed % 5];
  record.curAmountSpent = automation::Currency{seed * 10000LL + 2500};  // seed + 0.25
  record.strDescription = u"Expense " + number;
  record.dtmDatePurchased = *automation::DateFromParts({2023, 1 + seed % 12, 1 + seed % 28});
  record.dtmDateSubmitted =
      *automation::DateFromParts({2024, 1 + seed % 12, 1 + seed % 28, seed % 24, seed % 60, 7});
  return record;
}

int32_t InsertRow(database_engine::Recordset& recordset, const ExpenseRecord& record) {
  recordset.AddNew();
  WriteRecord(record, recordset);
  recordset.Update();
  recordset.SetBookmark(recordset.LastModified());
  return recordset.FieldValue(u"ExpenseID").ToLong();
}

void CreateDatabaseWithRows(const std::string& path, int rows) {
  database_engine::CreateExpenseDatabase(path);
  if (rows == 0) return;
  std::shared_ptr<database_engine::Database> database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(path));
  std::shared_ptr<database_engine::Recordset> recordset = database->OpenRecordset(kExpensesTable);
  for (int seed = 1; seed <= rows; ++seed) InsertRow(*recordset, SampleRecord(seed));
  recordset->Close();
  database->Close();
}

}  // namespace expense_record::testing
