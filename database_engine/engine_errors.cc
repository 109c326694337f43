/*
 * Expands engine_errors.def into a table and throws errors as ComError. The header makes its
 * constants from the same list, so table and constants agree.
 */
#include "database_engine/engine_errors.h"

#include <string>

#include "automation/error.h"

namespace database_engine {

namespace {

constexpr EngineErrorEntry kEngineErrors[] = {
#define ENGINE_ERROR(constant, number, name) {number, #constant, name},
#include "database_engine/engine_errors.def"
#undef ENGINE_ERROR
};

}  // namespace

std::span<const EngineErrorEntry> EngineErrors() {
  // The span stays valid because the table has static storage.
  return kEngineErrors;
}

void RaiseEngineError(int32_t number, std::string_view description) {
  throw automation::ComError(number, std::u16string(kEngineErrorSource),
                             automation::Utf16FromUtf8(description));
}

}  // namespace database_engine
