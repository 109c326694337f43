// Text to number, and the number back to text: any input either reads as a number or fails with
// a ComError; the text of a number that reads must read back to the same text.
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
    // The text of a number reads back to a number of the same text; only a value whose text
    // rounds up beyond the largest double overflows instead.
    const std::u16string formatted = automation::FormatDouble(value);
    try {
      if (automation::FormatDouble(automation::ParseNumber(formatted)) != formatted) std::abort();
    } catch (const automation::ComError& error) {
      if (error.number() != 6 || std::fabs(value) < 1.79769313486231e308) std::abort();
    }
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
