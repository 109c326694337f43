#include "database_engine/sqlite/stored_value.h"

#include <new>

#include "automation/error.h"
#include "automation/utf8.h"

namespace database_engine::sqlite {

namespace {

// One column's value, as sqlite3_column_value gives it, into `value`. The value is SQLite's
// unprotected kind: sound to read only while the connection's mutex is held (ReadColumns).
void ReadValue(sqlite3_value* column, StoredValue& value) {
  switch (sqlite3_value_type(column)) {
    case SQLITE_INTEGER:
      value.type = StoredValue::Type::kInteger;
      value.integer = sqlite3_value_int64(column);
      break;
    case SQLITE_FLOAT:
      value.type = StoredValue::Type::kReal;
      value.real = sqlite3_value_double(column);
      break;
    case SQLITE_TEXT: {
      // The text as SQLite holds it in UTF-8, read with the runtime's one conversion: whatever
      // another program stored, each ill-formed sequence reads as U+FFFD. A text gives no
      // pointer only when SQLite ran out of memory converting it (a file in a UTF-16 encoding).
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
      if (text == nullptr) throw std::bad_alloc();
      const int bytes = sqlite3_value_bytes(column);
      value.type = StoredValue::Type::kText;
      automation::AssignUtf16FromUtf8(value.text,
                                      std::string_view(text, static_cast<size_t>(bytes)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(column));
      const int size = sqlite3_value_bytes(column);
      // An empty blob has no bytes; a blob with bytes has none only when memory ran out.
      if (bytes == nullptr && size > 0) throw std::bad_alloc();
      value.type = StoredValue::Type::kBlob;
      value.blob.assign(bytes, bytes + (bytes == nullptr ? 0 : size));
      break;
    }
    default:
      value.type = StoredValue::Type::kNull;
      break;
  }
}

// Holds a connection's mutex for a scope (nothing when SQLite runs without mutexes).
class HeldMutex {
 public:
  explicit HeldMutex(sqlite3_mutex* mutex) : mutex_(mutex) { sqlite3_mutex_enter(mutex_); }
  ~HeldMutex() { sqlite3_mutex_leave(mutex_); }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace

void ReadColumns(sqlite3_stmt* statement, std::span<StoredValue> values) {
  // Each column is found once, as its value, and read through that: the column calls (type,
  // then text, then length) each take and leave the connection's mutex and find the column
  // again, which on a short row costs more than reading it. The mutex is held across the row
  // instead, which is what makes reading those values sound.
  HeldMutex held(sqlite3_db_mutex(sqlite3_db_handle(statement)));
  for (size_t i = 0; i < values.size(); ++i) {
    ReadValue(sqlite3_column_value(statement, static_cast<int>(i)), values[i]);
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
