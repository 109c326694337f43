// The errors the desktop container raises itself. Each is a ComError with the source
// kContainerSource and a description that names what failed (the file and line of a damaged
// form, the widget kind that lacks a property, ...). The numbers are the standard ones where a
// standard meaning fits.
#ifndef CONTAINER_CONTAINER_ERRORS_H_
#define CONTAINER_CONTAINER_ERRORS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/error.h"

namespace container {

inline constexpr char16_t kContainerSource[] = u"Expense desk container";

namespace container_error {
constexpr int32_t kInvalidProcedureCall = 5;    // a widget request that cannot be met
constexpr int32_t kFileNotFound = 53;           // a form file that does not exist
constexpr int32_t kPathFileAccess = 75;         // a form file that cannot be read or written
constexpr int32_t kInvalidFileFormat = 321;     // a damaged form file: file and line named
constexpr int32_t kInvalidPropertyValue = 380;  // a value a widget or a form cannot hold
constexpr int32_t kNotAControl = 430;           // a class placed on a form that is no control
constexpr int32_t kNoSuchMember = 438;          // a widget asked for what its kind lacks
}  // namespace container_error

// A ComError of the container: `description` as given, UTF-8.
automation::ComError ContainerError(int32_t number, std::string_view description);

}  // namespace container

#endif  // CONTAINER_CONTAINER_ERRORS_H_
