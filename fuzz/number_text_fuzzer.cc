// Text to number, and the number back to text: any input either reads as a number or fails with
// a ComError; a number that reads must format and read back to the same value.
#include <cmath>
#include <cstdlib>

#include "automation/error.h"
#include "automation/variant.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = fuzz::BytesAsUtf16(data, size);
  double value = 0;
  try {
    value = automation::ParseNumber(text);
  } catch (const automation::ComError&) {
    return 0;
  }
  if (std::isfinite(value)) {
    const std::u16string formatted = automation::FormatDouble(value);
    if (automation::ParseNumber(formatted) != value) std::abort();
  }
  // Every conversion of a number-looking string either succeeds or raises a ComError.
  const automation::Variant as_string = automation::Variant::String(text);
  for (automation::VARTYPE type : {automation::VT_I2, automation::VT_I4, automation::VT_R4,
                                   automation::VT_CY, automation::VT_BOOL}) {
    try {
      (void)as_string.ChangeType(type);
    } catch (const automation::ComError&) {
    }
  }
  return 0;
}
