// Checks that a library file is laid out as a whole shared object before the dynamic loader
// maps it. The loader trusts the file: a segment that reaches past the end of a truncated file
// is mapped anyway and faults (SIGBUS) on first touch, and a dynamic table whose addresses
// point outside every segment sends the loader itself into unmapped memory. Both are refused
// here, with the reason, so that a damaged file gives an error instead of killing the host.
//
// What is checked: the ELF header (magic, 64-bit, this machine's byte order, a shared object),
// the program header table inside the file, every segment's file range inside the file and no
// larger than its memory size, and every address and size the dynamic table gives (string and
// symbol tables, hash tables, relocations, init and fini arrays, version tables) inside a
// loaded segment. A file that passes may still be refused by the loader (a missing dependency,
// another machine), but with a message, not a fault.
#ifndef AUTOMATION_HOST_ELF_LAYOUT_H_
#define AUTOMATION_HOST_ELF_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace automation {

// Reads `size` bytes at `offset` of the file into `destination`; false when they are not all
// there.
using FileReader = std::function<bool(uint64_t offset, void* destination, size_t size)>;

// What is wrong with the layout of a file of `file_size` bytes, or "" when nothing is. A pure
// function of what `read` gives, safe on any bytes.
std::string ProblemWithElfLayout(const FileReader& read, uint64_t file_size);

// The same for the file at `path` (read with pread, never mapped). "" when it is sound; else
// the problem, or why the file cannot be read.
std::string ProblemWithLibraryFile(const std::string& path);

}  // namespace automation

#endif  // AUTOMATION_HOST_ELF_LAYOUT_H_
