// The engine's error numbers. Every failure of the engine is a ComError with one of these
// numbers, the source "Database engine" and a description that names the file, table, column or
// row concerned and, where there is one, what to do about it. The numbers are listed once, in
// engine_errors.def; the README's tables list them too, and a test holds them to it.
#ifndef DATABASE_ENGINE_ENGINE_ERRORS_H_
#define DATABASE_ENGINE_ENGINE_ERRORS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace database_engine {

inline constexpr std::u16string_view kEngineErrorSource = u"Database engine";

// The numbers, from engine_errors.def.
namespace engine_error {
#define ENGINE_ERROR(constant, number, name) inline constexpr int32_t constant = number;
#include "database_engine/engine_errors.def"
#undef ENGINE_ERROR
}  // namespace engine_error

// One error of the engine as engine_errors.def lists it.
struct EngineErrorEntry {
  int32_t number;
  std::string_view constant;  // "kNoSuchFile"
  std::string_view name;      // "no such file", as the README tables name it
};

// Every error of the engine, in number order.
std::span<const EngineErrorEntry> EngineErrors();

// Throws ComError(number, "Database engine", description). The description is UTF-8.
[[noreturn]] void RaiseEngineError(int32_t number, std::string_view description);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_ENGINE_ERRORS_H_
