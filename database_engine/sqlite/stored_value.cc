#include "database_engine/sqlite/stored_value.h"

#include <cstring>
#include <limits>
#include <new>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "database_engine/engine_errors.h"

namespace database_engine::sqlite {
namespace {

using automation::Variant;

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
  stored.text.assign(text->begin(), text->end());
}

void Convert(const Variant& value, const ExpenseColumn& column, StoredValue& stored) {
  if (value.IsNull()) return stored.SetNull();
  switch (column.kind) {
    case ColumnKind::kId:
      RaiseEngineError(engine_error::kColumnReadOnly,
                       "The column 'ExpenseID' is given by the database and cannot be set.");
    case ColumnKind::kText:
      if (value.type() == automation::VT_BSTR) {  // a String is its own text: no conversion
        const char16_t* text = value.raw().bstrVal;
        return StoreText(stored, std::u16string_view(text == nullptr ? u"" : text,
                                                     automation::SysStringLen(text)));
      }
      return StoreText(stored, value.ToString());
    case ColumnKind::kMoney: {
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

bool operator==(const StoredValue& a, const StoredValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case StoredValue::Type::kNull:
      return true;
    case StoredValue::Type::kInteger:
      return a.integer == b.integer;
    case StoredValue::Type::kReal:
      // Bit for bit: a NaN read twice is the same stored value.
      return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case StoredValue::Type::kText:
      return a.text == b.text;
    case StoredValue::Type::kBlob:
      return a.blob == b.blob;
  }
  return false;
}

void ReadColumn(sqlite3_stmt* statement, int index, StoredValue& value) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      value.type = StoredValue::Type::kInteger;
      value.integer = sqlite3_column_int64(statement, index);
      break;
    case SQLITE_FLOAT:
      value.type = StoredValue::Type::kReal;
      value.real = sqlite3_column_double(statement, index);
      break;
    case SQLITE_TEXT: {
      // The text as SQLite holds it in UTF-8, read with the runtime's one conversion: whatever
      // another program stored, each ill-formed sequence reads as U+FFFD.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const int bytes = sqlite3_column_bytes(statement, index);
      value.type = StoredValue::Type::kText;
      if (text == nullptr) {
        // Only SQLite running out of memory converting it gives no text for a text.
        if (sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) throw std::bad_alloc();
        value.text.clear();
      } else {
        automation::AssignUtf16FromUtf8(value.text,
                                        std::string_view(text, static_cast<size_t>(bytes)));
      }
      break;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, index));
      const int size = sqlite3_column_bytes(statement, index);
      value.type = StoredValue::Type::kBlob;
      if (bytes == nullptr) {
        // An empty blob has no bytes; a blob with bytes has none only when memory ran out.
        if (size > 0 || sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) {
          throw std::bad_alloc();
        }
        value.blob.clear();
      } else {
        value.blob.assign(bytes, bytes + size);
      }
      break;
    }
    default:
      value.type = StoredValue::Type::kNull;
      break;
  }
}

int BindValue(sqlite3_stmt* statement, int index, const StoredValue& value, std::string& utf8) {
  switch (value.type) {
    case StoredValue::Type::kNull:
      return sqlite3_bind_null(statement, index);
    case StoredValue::Type::kInteger:
      return sqlite3_bind_int64(statement, index, value.integer);
    case StoredValue::Type::kReal:
      return sqlite3_bind_double(statement, index, value.real);
    case StoredValue::Type::kText: {
      // Through the runtime's one conversion (an unpaired surrogate is stored as U+FFFD and
      // nothing else changes), never SQLite's own, which pairs a lone high surrogate with
      // whatever unit follows it. 64-bit lengths: a text beyond SQLite's limit is refused
      // (SQLITE_TOOBIG), never cut. An empty text stays a text: a non-null pointer with length
      // 0 binds '' and not NULL.
      automation::AssignUtf8FromUtf16(utf8, value.text);
      return sqlite3_bind_text64(statement, index, utf8.empty() ? "" : utf8.data(), utf8.size(),
                                 SQLITE_STATIC, SQLITE_UTF8);
    }
    case StoredValue::Type::kBlob:
      return sqlite3_bind_blob64(statement, index,
                                 value.blob.empty() ? "" : (const void*)value.blob.data(),
                                 value.blob.size(), SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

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

void AssignStoredFromVariant(const Variant& value, const ExpenseColumn& column,
                             StoredValue& stored) {
  // Only a by-reference value is copied (to what it points at); any other is converted as it is.
  const Variant dereferenced = value.IsByRef() ? value.Dereferenced() : Variant();
  const Variant& plain = value.IsByRef() ? dereferenced : value;
  try {
    Convert(plain, column, stored);
  } catch (const automation::ComError& error) {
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

}  // namespace database_engine::sqlite
