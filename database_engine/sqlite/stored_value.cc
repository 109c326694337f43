#include "database_engine/sqlite/stored_value.h"

#include <new>

#include "automation/error.h"

namespace database_engine::sqlite {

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

}  // namespace database_engine::sqlite
