// The three record operations both expense components offer: insert the record as a new row,
// update the current row from it, and delete the current row and move on. One body of code for
// the class and the panel; they differ only in the id column's name they pass, in how each
// reports a failure (the class as its status text, the panel by raising it) and in the panel's
// events around the call.
//
// Each operation runs its steps in order and ends at the first failure with the engine's error
// (or the record mapping's): the steps before it stay done, and the record is changed only by
// the steps that ran.
#ifndef EXPENSE_RECORD_RECORD_OPERATIONS_H_
#define EXPENSE_RECORD_RECORD_OPERATIONS_H_

#include <string_view>

#include "automation/date_time.h"
#include "database_engine/engine.h"
#include "expense_record/expense_record.h"

namespace expense_record {

// AddNew; the record's DateSubmitted becomes the moment of insertion (`clock`'s now, or the
// system clock's); WriteRecord; Update; the new row becomes current and is read back, bringing
// the id the database gave it.
void InsertRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  const automation::Clock* clock, std::u16string_view id_column);

// Edit; WriteRecord; Update; the changed row stays current and is read back.
void UpdateRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  std::u16string_view id_column);

// Deletes the current row and moves to the next one, which the record then shows; the record is
// cleared when there is none (the last row was deleted, or the table is now empty).
void DeleteRecordAndAdvance(ExpenseRecord& record, database_engine::Recordset& recordset,
                            std::u16string_view id_column);

}  // namespace expense_record

#endif  // EXPENSE_RECORD_RECORD_OPERATIONS_H_
