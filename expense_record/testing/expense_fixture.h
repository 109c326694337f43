// Test support for the expense components: expense databases made with
// the engine, and raw SQL for planting values the engine itself would never write (a Null in a
// column, text in the amount or a date column).
#ifndef EXPENSE_RECORD_TESTING_EXPENSE_FIXTURE_H_
#define EXPENSE_RECORD_TESTING_EXPENSE_FIXTURE_H_

#include <cstdint>
#include <string>

#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "expense_record/expense_record.h"

namespace expense_record::testing {

// Runs SQL on the database (a file path or a server URI) with a raw connection of its own; throws
// std::runtime_error with the store's message on failure. Identifiers in double quotes serve
// both backends.
void ExecSql(const std::string& database_name, const std::string& sql);
// The first column of the first row of a query as text ("NULL" for a Null, "" for no row).
std::string QueryText(const std::string& database_name, const std::string& sql);

// A record with distinct values in every field, different for each `seed`.
ExpenseRecord SampleRecord(int seed);

// Adds `record` as a new row through the engine (AddNew, WriteRecord, Update) and returns the id
// the engine gave it, read back through the row's bookmark. Leaves the new row current.
int32_t InsertRow(database_engine::Recordset& recordset, const ExpenseRecord& record);

// Creates an expense database at `path` holding `rows` rows made from SampleRecord(1..rows).
void CreateDatabaseWithRows(const std::string& path, int rows);
// Adds SampleRecord(1..rows) through the engine to the existing database `database_name`.
void AddSampleRows(const std::string& database_name, int rows);

}  // namespace expense_record::testing

#endif  // EXPENSE_RECORD_TESTING_EXPENSE_FIXTURE_H_
