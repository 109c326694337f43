/*
 * Converts column values between variants and the typed form a store keeps. Reading goes through
 * VariantFromStored, which tries the column's own kind and falls back on PlainVariant. Writing
 * goes through AssignStoredFromVariant, which follows a reference, lets Convert pick the form by
 * column kind and puts the column's name into conversion errors. The row functions apply both to
 * the columns after the id. Only `type` says which member of a StoredValue counts; the others may
 * hold leftovers of an earlier value.
 */
#include "database_engine/stored_row.h"

#include <cstring>
#include <limits>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"

namespace database_engine {
namespace {

using automation::Variant;

// An integer outside the 32-bit range becomes a Double, exact for every integer only up to 2^53:
// 2147483647 stays a Long, 2147483648 does not.
Variant NumberVariant(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    return Variant::Long(static_cast<int32_t>(value));
  }
  return Variant::Double(static_cast<double>(value));
}

Variant PlainVariant(const StoredValue& value) {
  switch (value.type) {
    case StoredValue::Type::kNull:
      return Variant::Null();
    case StoredValue::Type::kInteger:
      return NumberVariant(value.integer);
    case StoredValue::Type::kReal:
      return Variant::Double(value.real);
    case StoredValue::Type::kText:
      return Variant::String(value.text);
    case StoredValue::Type::kBlob:
      return Variant::Bytes(value.blob);
  }
  return Variant::Null();
}

// The helpers below assign `stored` only once the value is converted, so that a failure
// leaves it as it was; a text is copied into the storage it already has.
void StoreText(StoredValue& stored, std::u16string_view text) {
  stored.type = StoredValue::Type::kText;
  stored.text.assign(text);
}

void StoreDate(StoredValue& stored, automation::DATE date, const ExpenseColumn& column) {
  const std::optional<std::string> text = automation::FormatStoredDate(date);
  if (!text) {
    RaiseEngineError(engine_error::kValueNotStorable,
                     "The column '" + std::string(column.name_utf8) +
                         "' cannot hold the value: the date lies outside the years 100 to 9999.");
  }
  stored.type = StoredValue::Type::kText;
  // The formatted date is plain ASCII, so widening it char by char gives correct UTF-16.
  stored.text.assign(text->begin(), text->end());
}

void Convert(const Variant& value, const ExpenseColumn& column, StoredValue& stored) {
  // Tested before the column kind, so Null is accepted even for the id, which refuses any other
  // value.
  if (value.IsNull()) return stored.SetNull();
  switch (column.kind) {
    case ColumnKind::kId:
      RaiseEngineError(engine_error::kColumnReadOnly,
                       "The column 'ExpenseID' is given by the database and cannot be set.");
    case ColumnKind::kText:
      if (value.type() == automation::VT_BSTR) {  // a String is its own text: no conversion
        // A null BSTR counts as an empty text; taking the length from the BSTR keeps embedded zero
        // characters.
        const char16_t* text = value.raw().bstrVal;
        return StoreText(stored, std::u16string_view(text == nullptr ? u"" : text,
                                                     automation::SysStringLen(text)));
      }
      return StoreText(stored, value.ToString());
    case ColumnKind::kMoney: {
      // Converted into a local first, so a throw leaves `stored` alone. Amounts are whole
      // ten-thousandths: 12.5 is stored as 125000.
      const int64_t amount = value.ToCurrency().ten_thousandths;
      stored.type = StoredValue::Type::kInteger;
      stored.integer = amount;
      return;
    }
    case ColumnKind::kDate:
      return StoreDate(stored, value.ToDate(), column);
  }
}

}  // namespace

// Compares only the member that `type` selects, since leftovers in the others must not make equal
// values differ. Integer 1 and real 1.0 are unequal, and so are 0.0 and -0.0.
bool operator==(const StoredValue& a, const StoredValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case StoredValue::Type::kNull:
      return true;
    case StoredValue::Type::kInteger:
      return a.integer == b.integer;
    case StoredValue::Type::kReal:
      // Bit for bit: a NaN read twice is the same stored value.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case StoredValue::Type::kText:
      return a.text == b.text;
    case StoredValue::Type::kBlob:
      return a.blob == b.blob;
  }
  return false;
}

// Integer 125000 in a money column reads as Currency 12.5, but a real there stays a Double. A date
// text that does not parse comes back as a String rather than failing.
Variant VariantFromStored(const StoredValue& value, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kMoney:
      if (value.type == StoredValue::Type::kInteger) {
        return Variant::FromCurrency(automation::Currency{value.integer});
      }
      break;
    case ColumnKind::kDate:
      if (value.type == StoredValue::Type::kText) {
        if (std::optional<automation::DATE> date = automation::ParseStoredDate(value.text)) {
          return Variant::Date(*date);
        }
      }
      break;
    case ColumnKind::kId:
    case ColumnKind::kText:
      break;
  }
  return PlainVariant(value);
}

const std::u16string* TextFromStored(const StoredValue& value, ColumnKind kind) {
  if (value.type != StoredValue::Type::kText || kind == ColumnKind::kDate) return nullptr;
  // Points into `value`, so it is good only while that value lives unchanged.
  return &value.text;
}

void AssignStoredFromVariant(const Variant& value, const ExpenseColumn& column,
                             StoredValue& stored) {
  // Only a by-reference value is copied (to what it points at); any other is converted as it is.
  const Variant dereferenced = value.IsByRef() ? value.Dereferenced() : Variant();
  const Variant& plain = value.IsByRef() ? dereferenced : value;
  try {
    Convert(plain, column, stored);
  } catch (const automation::ComError& error) {
    // The engine's own errors, such as the one for the read-only id, keep their number; only
    // failures of the variant conversions are reworded.
    if (error.source() == kEngineErrorSource) throw;
    RaiseEngineError(engine_error::kValueNotStorable,
                     "The column '" + std::string(column.name_utf8) +
                         "' cannot hold the value given: " +
                         automation::Utf8FromUtf16(error.description()) + ".");
  }
}

StoredValue StoredFromVariant(const Variant& value, const ExpenseColumn& column) {
  StoredValue stored;
  AssignStoredFromVariant(value, column, stored);
  return stored;
}

void ExpenseRowFromStored(const StoredRow& stored, ExpenseRow& row) {
  row.expense_id = stored[kIdColumn].integer;
  for (size_t i = 1; i < kExpenseColumnCount; ++i) {
    row.columns[i - 1] = VariantFromStored(stored[i], kExpenseColumns[i].kind);
  }
}

void AssignStoredColumns(const ExpenseRow& row, StoredRow& stored) {
  // Stops at the first column that fails: if column 3 raises, columns 1 and 2 already hold the new
  // values.
  for (size_t i = 1; i < kExpenseColumnCount; ++i) {
    AssignStoredFromVariant(row.columns[i - 1], kExpenseColumns[i], stored[i]);
  }
}

}  // namespace database_engine
