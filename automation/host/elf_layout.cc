#include "automation/host/elf_layout.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace automation {

namespace {

// Program headers beyond this many mean a damaged file, not a library.
constexpr uint16_t kMostProgramHeaders = 256;
// Relocations are read this many at a time.
constexpr size_t kRelocationBatch = 512;

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// True when [start, start + size) lies within [0, limit), without overflow.
bool Within(uint64_t start, uint64_t size, uint64_t limit) {
  return start <= limit && size <= limit - start;
}

class Layout {
 public:
  Layout(const FileReader& read, uint64_t file_size) : read_(read), file_size_(file_size) {}

  std::string Check() {
    Elf64_Ehdr header;
    unsigned char magic[SELFMAG];
    if (file_size_ < SELFMAG || !read_(0, magic, SELFMAG) || memcmp(magic, ELFMAG, SELFMAG) != 0)
      return "it is not an ELF file";
    if (file_size_ < sizeof header || !read_(0, &header, sizeof header))
      return Truncated("the ELF header ends at byte " + std::to_string(sizeof header));
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return "it is not a 64-bit ELF file";
    const unsigned char native_order =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != native_order) return "its byte order is not this machine's";
    if (header.e_type != ET_DYN)
      return "it is not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phnum > kMostProgramHeaders)
      return "its program header table is damaged";
    const uint64_t table_size = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (!Within(header.e_phoff, table_size, file_size_))
      return Truncated("the program header table ends at byte " +
                       std::to_string(header.e_phoff + table_size));
    segments_.resize(header.e_phnum);
    if (!read_(header.e_phoff, segments_.data(), table_size))
      return "its program header table cannot be read";

    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& segment : segments_) {
      if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
      if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
      if (!Within(segment.p_offset, segment.p_filesz, file_size_))
        return Truncated("a segment ends at byte " + std::to_string(segment.p_offset) + " + " +
                         std::to_string(segment.p_filesz));
      if (segment.p_type == PT_LOAD) {
        if (segment.p_filesz > segment.p_memsz)
          return "a segment holds more of the file than of memory";
        if (segment.p_vaddr + segment.p_memsz < segment.p_vaddr)
          return "a segment wraps around the address space";
        ++loaded_segments_;
      }
    }
    if (loaded_segments_ == 0) return "it has no segment to load";
    if (dynamic == nullptr) return "it has no dynamic section";
    if (!Mapped(dynamic->p_vaddr, dynamic->p_filesz))
      return "its dynamic section lies outside every loaded segment";
    return CheckDynamic(*dynamic);
  }

 private:
  std::string Truncated(const std::string& where) const {
    return "it is truncated or damaged: " + where + " but the file has " +
           std::to_string(file_size_) + " bytes";
  }

  // The loaded segment that holds [address, address + size), or nullptr.
  const Elf64_Phdr* SegmentOf(uint64_t address, uint64_t size) const {
    for (const Elf64_Phdr& segment : segments_) {
      if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
      if (Within(address - segment.p_vaddr, size, segment.p_memsz)) return &segment;
    }
    return nullptr;
  }
  bool Mapped(uint64_t address, uint64_t size) const { return SegmentOf(address, size) != nullptr; }

  // Reads memory of the loaded image at `address`: from the file where the segment has it,
  // zeros beyond (as the loader fills them).
  bool ReadMapped(uint64_t address, void* destination, size_t size) const {
    const Elf64_Phdr* segment = SegmentOf(address, size);
    if (segment == nullptr) return false;
    const uint64_t into = address - segment->p_vaddr;
    memset(destination, 0, size);
    if (into >= segment->p_filesz) return true;
    const size_t from_file =
        static_cast<size_t>(std::min<uint64_t>(size, segment->p_filesz - into));
    return read_(segment->p_offset + into, destination, from_file);
  }

  std::string CheckDynamic(const Elf64_Phdr& dynamic) {
    std::vector<Elf64_Dyn> entries(dynamic.p_filesz / sizeof(Elf64_Dyn));
    if (!entries.empty() &&
        !read_(dynamic.p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
      return "its dynamic section cannot be read";
    uint64_t value[DT_NUM] = {};
    bool given[DT_NUM] = {};
    std::vector<uint64_t> string_offsets;  // DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH
    uint64_t version_symbols = 0, version_needs = 0, version_definitions = 0, gnu_hash = 0;
    bool ended = false;
    for (const Elf64_Dyn& entry : entries) {
      const int64_t tag = entry.d_tag;
      if (tag == DT_NULL) {
        ended = true;
        break;
      }
      if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH)
        string_offsets.push_back(entry.d_un.d_val);
      if (tag >= 0 && tag < DT_NUM) {
        value[tag] = entry.d_un.d_val;
        given[tag] = true;
      }
      if (tag == DT_VERSYM) version_symbols = entry.d_un.d_ptr;
      if (tag == DT_VERNEED) version_needs = entry.d_un.d_ptr;
      if (tag == DT_VERDEF) version_definitions = entry.d_un.d_ptr;
      if (tag == DT_GNU_HASH) gnu_hash = entry.d_un.d_ptr;
    }
    if (!ended) return "its dynamic section has no end";

    // Tables with a size, then addresses whose extent the loader works out itself.
    const struct {
      int address, size;
      const char* name;
    } sized[] = {
        {DT_STRTAB, DT_STRSZ, "string table"},
        {DT_RELA, DT_RELASZ, "relocation table"},
        {DT_REL, DT_RELSZ, "relocation table"},
        {DT_JMPREL, DT_PLTRELSZ, "procedure linkage relocations"},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "init array"},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "fini array"},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "preinit array"},
    };
    for (const auto& table : sized) {
      if (!given[table.address]) continue;
      if (!Mapped(value[table.address], given[table.size] ? value[table.size] : 1))
        return std::string("its ") + table.name + " at " + Hex(value[table.address]) +
               " lies outside every loaded segment";
    }
    const struct {
      uint64_t address;
      bool present;
      const char* name;
    } pointed[] = {
        {value[DT_SYMTAB], given[DT_SYMTAB], "symbol table"},
        {value[DT_HASH], given[DT_HASH], "hash table"},
        {gnu_hash, gnu_hash != 0, "GNU hash table"},
        {value[DT_PLTGOT], given[DT_PLTGOT], "global offset table"},
        {value[DT_INIT], given[DT_INIT], "init function"},
        {value[DT_FINI], given[DT_FINI], "fini function"},
        {version_symbols, version_symbols != 0, "symbol version table"},
        {version_needs, version_needs != 0, "version needs"},
        {version_definitions, version_definitions != 0, "version definitions"},
    };
    for (const auto& table : pointed) {
      if (table.present && !Mapped(table.address, 1))
        return std::string("its ") + table.name + " at " + Hex(table.address) +
               " lies outside every loaded segment";
    }
    if (!given[DT_STRTAB] || !given[DT_SYMTAB]) return "it has no symbol or string table";
    for (uint64_t offset : string_offsets) {
      if (offset >= value[DT_STRSZ]) return "its dynamic section names a string beyond its table";
    }

    if (given[DT_RELA] && given[DT_RELASZ]) {
      if (std::string problem = CheckRelocations(value[DT_RELA], value[DT_RELASZ]);
          !problem.empty())
        return problem;
    }
    if (given[DT_JMPREL] && given[DT_PLTRELSZ] && given[DT_PLTREL] && value[DT_PLTREL] == DT_RELA)
      return CheckRelocations(value[DT_JMPREL], value[DT_PLTRELSZ]);
    return "";
  }

  // Every relocation of a table must write inside a loaded segment. The table itself must lie in
  // the bytes the file holds: a linker never puts one in the zero-filled tail of a segment, and a
  // segment's size in memory is only bounded by the address space, so a table there could name
  // more relocations than this check (or the loader) could ever walk.
  std::string CheckRelocations(uint64_t address, uint64_t size) const {
    const Elf64_Phdr* segment = SegmentOf(address, size);
    if (segment == nullptr || !Within(address - segment->p_vaddr, size, segment->p_filesz))
      return "its relocation table at " + Hex(address) + " (" + std::to_string(size) +
             " bytes) lies beyond the bytes the file holds";
    const uint64_t count = size / sizeof(Elf64_Rela);
    Elf64_Rela batch[kRelocationBatch];
    for (uint64_t done = 0; done < count;) {
      const size_t now = static_cast<size_t>(std::min<uint64_t>(count - done, kRelocationBatch));
      if (!ReadMapped(address + done * sizeof(Elf64_Rela), batch, now * sizeof(Elf64_Rela)))
        return "its relocation table cannot be read";
      for (size_t i = 0; i < now; ++i) {
        if (!Mapped(batch[i].r_offset, sizeof(uint64_t)))
          return "a relocation writes to " + Hex(batch[i].r_offset) +
                 ", outside every loaded segment";
      }
      done += now;
    }
    return "";
  }

  const FileReader& read_;
  uint64_t file_size_;
  std::vector<Elf64_Phdr> segments_;
  int loaded_segments_ = 0;
};

}  // namespace

std::string ProblemWithElfLayout(const FileReader& read, uint64_t file_size) {
  return Layout(read, file_size).Check();
}

std::string ProblemWithLibraryFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be opened: ") + strerror(errno);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return "it is not a regular file";
  }
  const FileReader read = [fd](uint64_t offset, void* destination, size_t size) {
    char* into = static_cast<char*>(destination);
    while (size > 0) {
      const ssize_t got = pread(fd, into, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return true;
  };
  std::string problem = ProblemWithElfLayout(read, static_cast<uint64_t>(info.st_size));
  close(fd);
  return problem;
}

}  // namespace automation
