// Feeds any bytes to the property set reader: it must either give a set or throw its ComError
// 321, and a set it gives must come back identical through its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automation/error.h"
#include "site_core/property_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  control_host::PropertySet set;
  try {
    set = control_host::ParsePropertySet(text);
  } catch (const automation::ComError& error) {
    if (error.number() != control_host::kInvalidPropertySetText) std::abort();
    return 0;
  }
  std::string written = control_host::FormatPropertySet(set);
  if (!(control_host::ParsePropertySet(written) == set)) std::abort();
  return 0;
}
