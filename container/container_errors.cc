/*
 * Builds the container's ComError, converting the UTF-8 description to UTF-16 under
 * kContainerSource.
 */
#include "container/container_errors.h"

namespace container {

automation::ComError ContainerError(int32_t number, std::string_view description) {
  return automation::ComError(number, kContainerSource, automation::Utf16FromUtf8(description));
}

}  // namespace container
