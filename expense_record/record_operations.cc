#include "expense_record/record_operations.h"

namespace expense_record {
namespace {

// After Update the cursor may rest anywhere; the row just written is made current again and
// read back, so the record shows what was stored.
void ReadBackLastModified(ExpenseRecord& record, database_engine::Recordset& recordset,
                          std::u16string_view id_column) {
  recordset.SetBookmark(recordset.LastModified());
  ReadRecord(record, recordset, id_column);
}

}  // namespace

void InsertRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  const automation::Clock* clock, std::u16string_view id_column) {
  recordset.AddNew();
  record.dtmDateSubmitted = automation::Now(clock);
  WriteRecord(record, recordset);
  recordset.Update(1, false);
  ReadBackLastModified(record, recordset, id_column);
}

void UpdateRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                  std::u16string_view id_column) {
  recordset.Edit();
  WriteRecord(record, recordset);
  recordset.Update(1, false);
  ReadBackLastModified(record, recordset, id_column);
}

void DeleteRecordAndAdvance(ExpenseRecord& record, database_engine::Recordset& recordset,
                            std::u16string_view id_column) {
  recordset.Delete();
  if (recordset.RecordCount() == 0) {
    ClearRecord(record);
    return;
  }
  recordset.MoveNext();
  if (recordset.Eof()) {
    ClearRecord(record);
  } else {
    ReadRecord(record, recordset, id_column);
  }
}

}  // namespace expense_record
