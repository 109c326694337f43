// Checks that a library file is laid out as a whole shared object before the dynamic loader
// maps it. The loader trusts the file: a segment that reaches past the end of a truncated file
// is mapped anyway and faults (SIGBUS) on first touch, a dynamic table whose addresses point
// outside every segment sends the loader itself into unmapped memory, and one changed byte of a
// dynamic entry's tag makes it skip the relocations (the library's code then jumps through
// pointers never set) or read an entry size from address 0. All of these are refused here, with
// the reason, so that a damaged file gives an error instead of killing the host.
//
// What is checked: the ELF header (magic, 64-bit, this machine's byte order and machine, a shared
// object), the program header table inside the file, every segment's file range inside the file
// and no larger than its memory size, the loaded segments in order, and what the loader reads in
// place (dynamic section, notes, read-only-after-relocation range, thread-local data) inside
// them. In the dynamic section: no entry of a kind the loader files but nobody defined; the
// entries that go together all there (a relocation table, its size and entry size; the lazily
// bound relocations and their kind; an init array and its size; version tables and their
// counts); entry sizes this machine's; every table inside a loaded segment. In the tables: a
// string table that ends with a zero byte and names inside it; hash tables with buckets, a bloom
// filter of a power of two and chains that end; symbols inside the file's bytes, with a version
// index the version tables give, needed ones global and visible, functions in code; version needs
// that name a needed library; relocations that write to writable memory, each place once, with
// symbols the table holds, relative ones counted as such and pointing into the image, and
// functions the loader calls (init and fini arrays, IRELATIVE) in code.
//
// What cannot be checked without running it is the library's own code: a file that passes may
// still crash in its start-up code, which registration runs in a child process first
// (isolated_load.h). A file that passes may also be refused by the loader (a missing dependency,
// an unknown relocation), but with a message, not a fault.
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
