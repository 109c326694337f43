// Stored values (stored_row.h) read from and bound to SQLite statements.
#ifndef DATABASE_ENGINE_SQLITE_STORED_VALUE_H_
#define DATABASE_ENGINE_SQLITE_STORED_VALUE_H_

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database_engine/stored_row.h"

namespace database_engine::sqlite {

// Reads the first values.size() result columns of the statement's current row into `values`,
// in order, reusing their storage. Throws std::bad_alloc when SQLite runs out of memory
// converting a text.
void ReadColumns(sqlite3_stmt* statement, std::span<StoredValue> values);
// Binds `value` to parameter `index` and gives SQLite's result: SQLITE_TOOBIG for a text or
// blob beyond the connection's length limit (nothing is bound then). A text is bound from
// `utf8`, which takes its UTF-8 form, and a blob from `value` itself: SQLite reads both in place
// rather than copying them, so both must stay as they are until the statement is reset.
[[nodiscard]] int BindValue(sqlite3_stmt* statement, int index, const StoredValue& value,
                            std::string& utf8);

}  // namespace database_engine::sqlite

#endif  // DATABASE_ENGINE_SQLITE_STORED_VALUE_H_
