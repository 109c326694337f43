// Feeds any bytes to the form parser: it must either give a form or throw its ComError, and a
// form it gives must read back the same after writing it out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automation/error.h"
#include "container/form_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  container::FormDocument form;
  try {
    form = container::ParseForm(text, "fuzz.form");
  } catch (const automation::ComError&) {
    return 0;
  }
  std::string written = container::SerializeForm(form);
  container::FormDocument again = container::ParseForm(written, "rewritten.form");
  if (container::SerializeForm(again) != written) std::abort();
  return 0;
}
