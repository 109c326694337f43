// A column value as SQLite stores it, and the two mappings between stored values and variants:
// reading gives the plain variant of what is stored (with the column's own kind recognised:
// INTEGER in the amount is Currency, an ISO text in a date column is a Date), and writing turns
// a variant into the column kind's stored form.
#ifndef DATABASE_ENGINE_SQLITE_STORED_VALUE_H_
#define DATABASE_ENGINE_SQLITE_STORED_VALUE_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "database_engine/expense_schema.h"

namespace database_engine::sqlite {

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

// Reads result column `index` of a row into `value`, reusing its storage.
void ReadColumn(sqlite3_stmt* statement, int index, StoredValue& value);
// Binds `value` to parameter `index` and gives SQLite's result: SQLITE_TOOBIG for a text or
// blob beyond the connection's length limit (nothing is bound then). A text is bound from
// `utf8`, which takes its UTF-8 form, and a blob from `value` itself: SQLite reads both in place
// rather than copying them, so both must stay as they are until the statement is reset.
[[nodiscard]] int BindValue(sqlite3_stmt* statement, int index, const StoredValue& value,
                            std::string& utf8);

automation::Variant VariantFromStored(const StoredValue& value, ColumnKind kind);
// The stored form of `value` in a column of that kind; raises the engine's "value not storable"
// error naming `column` when the value cannot be converted.
StoredValue StoredFromVariant(const automation::Variant& value, const ExpenseColumn& column);
// The same into `stored`, reusing the storage its text has (a loop that stores many rows);
// on a failure `stored` is left as it was.
void AssignStoredFromVariant(const automation::Variant& value, const ExpenseColumn& column,
                             StoredValue& stored);

}  // namespace database_engine::sqlite

#endif  // DATABASE_ENGINE_SQLITE_STORED_VALUE_H_
