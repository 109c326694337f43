/*
 * Decides whether a database of either backend may open a recordset; returning normally means it
 * may.
 */
#include "database_engine/store_database.h"

#include "automation/error.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_schema.h"

namespace database_engine {

using namespace engine_error;

void CheckRecordsetRequest(bool database_closed, const std::string& described_name,
                           std::u16string_view table) {
  // The closed check comes first, so a closed database reports that even when the table name is
  // wrong too.
  if (database_closed) RaiseEngineError(kClosed, "The database " + described_name + " is closed.");
  if (!SameNameIgnoringCase(table, kExpensesTable)) {
    RaiseEngineError(kNoSuchTable, "The engine opens only the table 'Expenses', not '" +
                                       automation::Utf8FromUtf16(table) + "'.");
  }
}

}  // namespace database_engine
