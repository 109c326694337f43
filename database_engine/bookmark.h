// Bookmarks: byte arrays that name one row. Twelve bytes: the marker "XBM1" and the row's id as
// a little-endian 64-bit integer. Anything else is not a bookmark.
#ifndef DATABASE_ENGINE_BOOKMARK_H_
#define DATABASE_ENGINE_BOOKMARK_H_

#include <cstdint>
#include <optional>

#include "automation/variant.h"

namespace database_engine {

automation::Variant MakeBookmark(int64_t row_id);
// The row id of a bookmark (also given by reference); nullopt for any other value.
std::optional<int64_t> ReadBookmark(const automation::Variant& value);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_BOOKMARK_H_
