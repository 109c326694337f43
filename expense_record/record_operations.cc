#include "expense_record/record_operations.h"

namespace expense_record {
namespace {

// The end of an insert or an update, once AddNew or Edit has begun the row: write it, commit it,
// and read back the row just written (after Update the cursor may rest anywhere), so that the
// record shows what was stored.
void StoreAndReadBack(ExpenseRecord& record, database_engine::Recordset& recordset,
                      std::u16string_view id_column) {
  WriteRecord(record, recordset);
  recordset.Update(1, false);
  recordset.SetBookmark(recordset.LastModified());
  ReadRecord(record, recordset, id_column);
}

}  // namespace

void InsertRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  const automation::Clock* clock, std::u16string_view id_column) {
  recordset.AddNew();
  record.dtmDateSubmitted = automation::Now(clock);
  StoreAndReadBack(record, recordset, id_column);
}

void UpdateRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  std::u16string_view id_column) {
  recordset.Edit();
  StoreAndReadBack(record, recordset, id_column);
}

void DeleteRecordAndAdvance(ExpenseRecord& record, database_engine::Recordset& recordset,
                            std::u16string_view id_column) {
  // The move alone tells whether a row follows: past the last row, or off a table that is empty
  // now, it ends at EOF. Asking RecordCount here would count the whole table on the first
  // delete (and after each commit of another program), in the middle of a person's click. The
  // delete and the move are one action of the engine: one round trip on a server.
  if (!recordset.DeleteAndMoveNext()) {
    ClearRecord(record);
  } else {
    ReadRecord(record, recordset, id_column);
  }
}

}  // namespace expense_record
