/*
 * Fills expense databases for tests by two routes: raw SQL handed to the database test helpers,
 * and rows written through the engine. On the engine route CreateDatabaseWithRows makes the file,
 * then AddSampleRows opens it and passes SampleRecord's output to InsertRow, once for each seed.
 */
#include "expense_record/testing/expense_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "automation/date_time.h"
#include "database_engine/expense_file.h"
#include "database_engine/testing/test_database.h"

namespace expense_record::testing {

void ExecSql(const std::string& database_name, const std::string& sql) {
  database_engine::testing::ExecRaw(database_name, sql);
}

std::string QueryText(const std::string& database_name, const std::string& sql) {
  return database_engine::testing::QueryRaw(database_name, sql);
}

// The values are worked out from the seed alone, so a test can rebuild the record it expects. Seed
// 13 gives AUTO, 13.25, purchased 2023-02-14 and submitted 2024-02-14 13:13:07. The seed must not
// be negative, or the remainder would index before kTypes.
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
  // The day stays within 1 to 28, so it exists in every month and the result can be dereferenced.
  record.dtmDatePurchased = *automation::DateFromParts({2023, 1 + seed % 12, 1 + seed % 28});
  record.dtmDateSubmitted =
      *automation::DateFromParts({2024, 1 + seed % 12, 1 + seed % 28, seed % 24, seed % 60, 7});
  return record;
}

int32_t InsertRow(database_engine::Recordset& recordset, const ExpenseRecord& record) {
  recordset.AddNew();
  WriteRecord(record, recordset);
  recordset.Update();
  // Makes the new row current, so that the id read next is its own.
  recordset.SetBookmark(recordset.LastModified());
  return recordset.FieldValue(u"ExpenseID").ToLong();
}

void CreateDatabaseWithRows(const std::string& path, int rows) {
  database_engine::CreateExpenseDatabase(path);
  AddSampleRows(path, rows);
}

void AddSampleRows(const std::string& database_name, int rows) {
  if (rows == 0) return;
  std::shared_ptr<database_engine::Database> database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(
          automation::Utf16FromUtf8(database_name));
  std::shared_ptr<database_engine::Recordset> recordset = database->OpenRecordset(kExpensesTable);
  for (int seed = 1; seed <= rows; ++seed) InsertRow(*recordset, SampleRecord(seed));
  recordset->Close();
  database->Close();
}

}  // namespace expense_record::testing
