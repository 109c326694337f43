// A column value as a store holds it, a row of the table Expenses in that form, and the two
// mappings between stored values and variants: reading gives the plain variant of what is stored
// (with the column's own kind recognised: an integer in the amount is Currency, an ISO text in a
// date column is a Date), and writing turns a variant into the column kind's stored form. The
// same for every backend; each backend reads and binds these values in its own way.
#ifndef DATABASE_ENGINE_STORED_ROW_H_
#define DATABASE_ENGINE_STORED_ROW_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "database_engine/expense_schema.h"

namespace database_engine {

struct StoredValue {
  enum class Type : uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Type type = Type::kNull;
  int64_t integer = 0;
  double real = 0;
  std::u16string text;
  std::vector<uint8_t> blob;

  void SetNull() { type = Type::kNull; }
  friend bool operator==(const StoredValue& a, const StoredValue& b);
};

using StoredRow = std::array<StoredValue, kExpenseColumnCount>;

automation::Variant VariantFromStored(const StoredValue& value, ColumnKind kind);
// The text VariantFromStored gives as a String for `value`, without making that String; null
// when it gives anything else, and for every value of a date column (whose texts read as
// dates when they can).
const std::u16string* TextFromStored(const StoredValue& value, ColumnKind kind);
// The stored form of `value` in a column of that kind; raises the engine's "value not storable"
// error naming `column` when the value cannot be converted.
StoredValue StoredFromVariant(const automation::Variant& value, const ExpenseColumn& column);
// The same into `stored`, reusing the storage its text has (a loop that stores many rows);
// on a failure `stored` is left as it was.
void AssignStoredFromVariant(const automation::Variant& value, const ExpenseColumn& column,
                             StoredValue& stored);

// Between a stored row and the tools' row (ExpenseRow, expense_file.h). The row read: the id and
// the six columns as FieldValue gives them. The row to store: columns 1..6 of `stored` from the
// row's columns as SetCollect stores them (the id is left alone); a value that cannot be stored
// raises "value not storable" naming its column.
struct ExpenseRow;
void ExpenseRowFromStored(const StoredRow& stored, ExpenseRow& row);
void AssignStoredColumns(const ExpenseRow& row, StoredRow& stored);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_STORED_ROW_H_
