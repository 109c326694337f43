// The registry file: any text either parses or fails with a ComError naming the line; what
// parses serializes and parses back to the same entries.
#include <cstdlib>

#include "automation/error.h"
#include "automation/registry/registry.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<automation::RegistryEntry> entries;
  try {
    entries = automation::Registry::Parse(fuzz::BytesAsText(data, size), "fuzz input");
  } catch (const automation::ComError&) {
    return 0;
  }
  const std::string text = automation::Registry::Serialize(entries);
  const auto again = automation::Registry::Parse(text, "serialized");
  if (again.size() != entries.size()) std::abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!(again[i].clsid == entries[i].clsid) || again[i].prog_id != entries[i].prog_id ||
        again[i].library_path != entries[i].library_path)
      std::abort();
  }
  return 0;
}
