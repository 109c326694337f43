// The check run on a library file before it is loaded: any bytes give an answer, never a fault,
// and a file it passes has every loaded segment inside it.
#include <elf.h>
#include <string.h>

#include <cstdlib>

#include "automation/host/elf_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const automation::FileReader read = [&](uint64_t offset, void* destination, size_t length) {
    if (offset > size || length > size - offset) return false;
    memcpy(destination, data + offset, length);
    return true;
  };
  if (!automation::ProblemWithElfLayout(read, size).empty()) return 0;
  // Passed: the program headers and every loaded segment must lie within the bytes.
  Elf64_Ehdr header;
  if (size < sizeof header) std::abort();
  memcpy(&header, data, sizeof header);
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const uint64_t at = header.e_phoff + uint64_t{i} * sizeof segment;
    if (at > size || sizeof segment > size - at) std::abort();
    memcpy(&segment, data + at, sizeof segment);
    if (segment.p_type == PT_LOAD &&
        (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      std::abort();
  }
  return 0;
}
