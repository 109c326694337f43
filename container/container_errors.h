// The errors the desktop container raises itself. Each is a ComError with the source
// kContainerSource and a description that names what failed (the file and line of a damaged
// form, the widget kind that lacks a property, ...). The numbers are the standard ones where a
// standard meaning fits, listed in container_errors.def.
#ifndef CONTAINER_CONTAINER_ERRORS_H_
#define CONTAINER_CONTAINER_ERRORS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/error.h"

namespace container {

inline constexpr char16_t kContainerSource[] = u"Expense desk container";

// The numbers, from container_errors.def; each is the runtime's standard number of that meaning.
namespace container_error {
#define CONTAINER_ERROR(constant, runtime_constant, when) \
  inline constexpr int32_t constant = automation::error_number::runtime_constant;
#include "container/container_errors.def"
#undef CONTAINER_ERROR
}  // namespace container_error

// A ComError of the container: `description` as given, UTF-8.
automation::ComError ContainerError(int32_t number, std::string_view description);

}  // namespace container

#endif  // CONTAINER_CONTAINER_ERRORS_H_
