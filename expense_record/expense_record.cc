#include "expense_record/expense_record.h"

#include "automation/date_time.h"
#include "database_engine/expense_schema.h"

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

using database_engine::kExpenseColumns;

// The place of a column in the table's order, found when the program is built.
constexpr size_t PlaceOf(std::u16string_view name) {
  for (size_t place = 0; place < kExpenseColumns.size(); ++place) {
    const std::string_view candidate = kExpenseColumns[place].name_utf8;
    bool same = candidate.size() == name.size();
    for (size_t i = 0; same && i < name.size(); ++i)
      same = static_cast<unsigned char>(candidate[i]) == name[i];
    if (same) return place;
  }
  return kExpenseColumns.size();
}
constexpr size_t kEmployeeIdPlace = PlaceOf(kEmployeeIdColumn);
constexpr size_t kExpenseTypePlace = PlaceOf(kExpenseTypeColumn);
constexpr size_t kAmountSpentPlace = PlaceOf(kAmountSpentColumn);
constexpr size_t kDescriptionPlace = PlaceOf(kDescriptionColumn);
constexpr size_t kDatePurchasedPlace = PlaceOf(kDatePurchasedColumn);
constexpr size_t kDateSubmittedPlace = PlaceOf(kDateSubmittedColumn);
static_assert(kDateSubmittedPlace < kExpenseColumns.size() &&
              kEmployeeIdPlace < kExpenseColumns.size());

// Integer 0 + value: Null stays Null (and then fails to convert), a text is read as a number.
// The kinds the table gives on every row answer without the arithmetic, as it would: 0 + a
// Long is that Long, 0 + a Currency that Currency.
int32_t LongPlusZero(const Variant& value) {
  if (value.type() == automation::VT_I4) return value.raw().lVal;
  return automation::Add(Variant::Integer(0), value).ToLong();
}
automation::Currency CurrencyPlusZero(const Variant& value) {
  if (value.type() == automation::VT_CY) return automation::Currency{value.raw().cyVal};
  return automation::Add(Variant::Integer(0), value).ToCurrency();
}

// value.ToDate(): a Date in range, which is what a stored date text reads as, is that date.
automation::DATE DateOf(const Variant& value) {
  if (value.type() == automation::VT_DATE && automation::DateInRange(value.raw().date)) {
    return value.raw().date;
  }
  return value.ToDate();
}

// field <- "" & value: Null concatenates as "", a String as itself (copied into the field's own
// storage); anything else is converted by the concatenation.
void AssignAsText(std::u16string& field, const Variant& value) {
  switch (value.type()) {
    case automation::VT_BSTR: {
      const char16_t* text = value.raw().bstrVal;
      field.assign(text == nullptr ? u"" : text, automation::SysStringLen(text));
      return;
    }
    case automation::VT_NULL:
      field.clear();
      return;
    default:
      field = automation::Concat(Variant::String(u""), value).ToString();
  }
}

// field <- "" & the field at `place`; a text goes straight into the field's own storage, without
// the String a field read would make and free again.
void ReadText(std::u16string& field, database_engine::Recordset& recordset, size_t place) {
  if (!recordset.FieldTextAt(place, field)) AssignAsText(field, recordset.FieldValueAt(place));
}

}  // namespace

void ReadRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                std::u16string_view id_column) {
  // The id column as the caller names it; a name that is no column gets the engine's own error.
  const std::optional<size_t> id_place = database_engine::FindExpenseColumn(id_column);
  record.lngExpenseId =
      LongPlusZero(id_place ? recordset.FieldValueAt(*id_place) : recordset.FieldValue(id_column));
  ReadText(record.strEmployeeId, recordset, kEmployeeIdPlace);
  ReadText(record.strExpenseType, recordset, kExpenseTypePlace);
  record.curAmountSpent = CurrencyPlusZero(recordset.FieldValueAt(kAmountSpentPlace));
  ReadText(record.strDescription, recordset, kDescriptionPlace);
  record.dtmDatePurchased = DateOf(recordset.FieldValueAt(kDatePurchasedPlace));
  record.dtmDateSubmitted = DateOf(recordset.FieldValueAt(kDateSubmittedPlace));
}

}  // namespace expense_record
