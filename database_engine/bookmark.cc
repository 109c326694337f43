/*
 * Packs a row id into a tagged byte array and unpacks it again. Both directions share the marker
 * and size below, so a change to either makes earlier bookmarks unreadable.
 */
#include "database_engine/bookmark.h"

#include <array>
#include <cstring>

namespace database_engine {
namespace {

constexpr std::array<uint8_t, 4> kMarker = {'X', 'B', 'M', '1'};
constexpr size_t kSize = kMarker.size() + sizeof(int64_t);

}  // namespace

automation::Variant MakeBookmark(int64_t row_id) {
  std::array<uint8_t, kSize> bytes;
  std::memcpy(bytes.data(), kMarker.data(), kMarker.size());
  const auto value = static_cast<uint64_t>(row_id);
  // Shifting, not copying memory, fixes the low byte first on any host: id 258 gives 2, 1, then
  // six zeros.
  for (size_t i = 0; i < sizeof value; ++i) {
    bytes[kMarker.size() + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return automation::Variant::Bytes(bytes);
}

std::optional<int64_t> ReadBookmark(const automation::Variant& value) {
  const automation::Variant plain = value.IsByRef() ? value.Dereferenced() : value;
  if (plain.type() != (automation::VT_ARRAY | automation::VT_UI1)) return std::nullopt;
  const automation::SAFEARRAY* array = plain.raw().parray;
  // The length test comes before memcmp, so a shorter array is never read past its end.
  if (array == nullptr || array->count != kSize ||
      std::memcmp(array->data, kMarker.data(), kMarker.size()) != 0) {
    return std::nullopt;
  }
  uint64_t id = 0;
  for (size_t i = 0; i < sizeof id; ++i) {
    id |= uint64_t{array->data[kMarker.size() + i]} << (8 * i);
  }
  return static_cast<int64_t>(id);
}

}  // namespace database_engine
