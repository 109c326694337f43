// Text to Date: any input either reads as a date in range or fails with a ComError; a date that
// reads formats in the general date form, and that text reads back to the same date.
#include <cstdlib>

#include "automation/date_time.h"
#include "automation/error.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = fuzz::BytesAsUtf16(data, size);
  automation::DATE date = 0;
  try {
    date = automation::ParseDate(text);
  } catch (const automation::ComError&) {
    return 0;
  }
  if (!automation::DateInRange(date)) std::abort();
  const automation::DATE again = automation::ParseDate(automation::FormatGeneralDate(date));
  if (automation::DateDiffSeconds(date, again) != 0) std::abort();
  try {
    (void)automation::TimeValue(text);
  } catch (const automation::ComError&) {
  }
  return 0;
}
