#include "expense_record/expense_record.h"

#include "automation/date_time.h"

namespace expense_record {

using automation::Variant;

automation::DATE DefaultRecordDate() {
  // Parsed once: the text is fixed, and ClearRecord must not fail.
  static const automation::DATE date = automation::ParseDate(u"1/1/1980");
  return date;
}

void ClearRecord(ExpenseRecord& record) {
  record.lngExpenseId = 0;
  record.strEmployeeId.clear();
  record.strExpenseType.clear();
  record.curAmountSpent = automation::Currency{};
  record.strDescription.clear();
  record.dtmDatePurchased = DefaultRecordDate();
  record.dtmDateSubmitted = DefaultRecordDate();
}

void WriteRecord(const ExpenseRecord& record, database_engine::Recordset& recordset) {
  recordset.SetCollect(kEmployeeIdColumn, Variant::String(record.strEmployeeId));
  recordset.SetCollect(kExpenseTypeColumn, Variant::String(record.strExpenseType));
  recordset.SetCollect(kAmountSpentColumn, Variant::FromCurrency(record.curAmountSpent));
  recordset.SetCollect(kDescriptionColumn, Variant::String(record.strDescription));
  recordset.SetCollect(kDatePurchasedColumn, Variant::Date(record.dtmDatePurchased));
  recordset.SetCollect(kDateSubmittedColumn, Variant::Date(record.dtmDateSubmitted));
}

namespace {

// Integer 0 + value: Null stays Null (and then fails to convert), a text is read as a number.
Variant PlusZero(const Variant& value) {
  return automation::Add(Variant::Integer(0), value);
}

// "" & value: Null concatenates as "".
std::u16string AsText(const Variant& value) {
  return automation::Concat(Variant::String(u""), value).ToString();
}

}  // namespace

void ReadRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                std::u16string_view id_column) {
  record.lngExpenseId = PlusZero(recordset.FieldValue(id_column)).ToLong();
  record.strEmployeeId = AsText(recordset.FieldValue(kEmployeeIdColumn));
  record.strExpenseType = AsText(recordset.FieldValue(kExpenseTypeColumn));
  record.curAmountSpent = PlusZero(recordset.FieldValue(kAmountSpentColumn)).ToCurrency();
  record.strDescription = AsText(recordset.FieldValue(kDescriptionColumn));
  record.dtmDatePurchased = recordset.FieldValue(kDatePurchasedColumn).ToDate();
  record.dtmDateSubmitted = recordset.FieldValue(kDateSubmittedColumn).ToDate();
}

}  // namespace expense_record
