#include "automation/host/elf_layout.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace automation {

namespace {

// Program headers beyond this many mean a damaged file, not a library.
constexpr uint16_t kMostProgramHeaders = 256;
// Relocations, symbols and version indexes are read this many at a time.
constexpr size_t kBatch = 512;
// The words at the start of the global offset table that the loader keeps for itself; the
// slots of lazily bound functions follow them.
constexpr uint64_t kReservedGotWords = 3;
// Version needs and definitions (and the names under each) beyond this many mean a damaged
// table: the loader walks them by their "next" offsets until one is 0, and a damaged offset
// could send it through the whole image.
constexpr uint32_t kMostVersionRecords = 4096;

// The relocation kinds the loader applies without a symbol: RELATIVE adds the load address,
// IRELATIVE calls the function at that address and stores what it returns.
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr uint32_t kRelativeType = R_X86_64_RELATIVE;
constexpr uint32_t kIRelativeType = R_X86_64_IRELATIVE;
constexpr uint32_t kJumpSlotType = R_X86_64_JUMP_SLOT;
constexpr uint32_t kGlobalDataType = R_X86_64_GLOB_DAT;
constexpr uint32_t kWordType = R_X86_64_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr uint32_t kRelativeType = R_AARCH64_RELATIVE;
constexpr uint32_t kIRelativeType = R_AARCH64_IRELATIVE;
constexpr uint32_t kJumpSlotType = R_AARCH64_JUMP_SLOT;
constexpr uint32_t kGlobalDataType = R_AARCH64_GLOB_DAT;
constexpr uint32_t kWordType = R_AARCH64_ABS64;
#else
#error "the layout check knows the relocations of x86-64 and AArch64 only"
#endif

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// True when [start, start + size) lies within [0, limit), without overflow.
bool Within(uint64_t start, uint64_t size, uint64_t limit) {
  return start <= limit && size <= limit - start;
}

bool IsPowerOfTwo(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Whether the loader reads a dynamic entry of this tag into its table of what the object holds
// (and so may act on it), and whether this check knows what it means. The loader files tags
// below DT_NUM, the version tags, and the value and address ranges by number; an unknown tag in
// those ranges is damage (a changed tag byte turns DT_RELA into one the loader skips, and the
// relocations it named are then never applied). Tags of the processor's range are ignored by
// this machine's loader and so by this check; a tag beyond every range (no tag is wider than 32
// bits) is damage too.
enum class TagKind { kKnown, kUnknown, kIgnored };
TagKind KindOfTag(int64_t tag) {
  if (tag >= 0 && tag < DT_NUM) return TagKind::kKnown;
  if (tag < 0) return TagKind::kUnknown;
  if (tag == DT_VERSYM || (tag >= DT_RELACOUNT && tag <= DT_VERNEEDNUM)) return TagKind::kKnown;
  if (tag >= DT_GNU_PRELINKED && tag <= DT_VALRNGHI) return TagKind::kKnown;
  if (tag >= DT_GNU_HASH && tag <= DT_ADDRRNGHI) return TagKind::kKnown;
  if (tag >= DT_AUXILIARY && tag <= DT_FILTER) return TagKind::kKnown;
  if (tag >= DT_LOPROC && tag <= DT_HIPROC) return TagKind::kIgnored;
  return TagKind::kUnknown;
}

// The dynamic entries this check uses, by name: the last of each tag wins, as in the loader.
struct DynamicTable {
  struct Value {
    uint64_t value = 0;
    bool given = false;
  };
  Value by_tag[DT_NUM];
  Value versym, verneed, verneednum, verdef, verdefnum, relacount, relcount, gnu_hash;
  std::vector<uint64_t> needed;       // DT_NEEDED string offsets
  std::vector<uint64_t> named_files;  // every string offset the loader reads (DT_NEEDED too)

  const Value& operator[](int tag) const { return by_tag[tag]; }
  Value* Slot(int64_t tag) {
    if (tag >= 0 && tag < DT_NUM) return &by_tag[tag];
    switch (tag) {
      case DT_VERSYM:
        return &versym;
      case DT_VERNEED:
        return &verneed;
      case DT_VERNEEDNUM:
        return &verneednum;
      case DT_VERDEF:
        return &verdef;
      case DT_VERDEFNUM:
        return &verdefnum;
      case DT_RELACOUNT:
        return &relacount;
      case DT_RELCOUNT:
        return &relcount;
      case DT_GNU_HASH:
        return &gnu_hash;
      default:
        return nullptr;
    }
  }
};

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
    if (header.e_machine != kMachine)
      return "it is built for another machine (ELF machine " + std::to_string(header.e_machine) +
             ")";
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
    if (std::string problem = CheckSegments(); !problem.empty()) return problem;
    return CheckDynamic();
  }

 private:
  std::string Truncated(const std::string& where) const {
    return "it is truncated or damaged: " + where + " but the file has " +
           std::to_string(file_size_) + " bytes";
  }

  std::string CheckSegments() {
    uint64_t previous_end = 0;
    for (const Elf64_Phdr& segment : segments_) {
      if (segment.p_type == PT_DYNAMIC) dynamic_ = &segment;
      if (segment.p_type != PT_LOAD) continue;
      if (!Within(segment.p_offset, segment.p_filesz, file_size_))
        return Truncated("a segment ends at byte " + std::to_string(segment.p_offset) + " + " +
                         std::to_string(segment.p_filesz));
      if (segment.p_filesz > segment.p_memsz)
        return "a segment holds more of the file than of memory";
      if (segment.p_vaddr + segment.p_memsz < segment.p_vaddr)
        return "a segment wraps around the address space";
      // The loader reserves the span from the first segment's start to the last one's end and
      // maps each segment into it at a fixed place: one out of order would land outside.
      if (loaded_segments_ > 0 && segment.p_vaddr < previous_end)
        return "its loaded segments overlap or are out of order (one starts at " +
               Hex(segment.p_vaddr) + ", before " + Hex(previous_end) + ")";
      previous_end = segment.p_vaddr + segment.p_memsz;
      ++loaded_segments_;
    }
    if (loaded_segments_ == 0) return "it has no segment to load";
    if (dynamic_ == nullptr) return "it has no dynamic section";
    // What the loader reads or protects in place once the segments are mapped.
    const struct {
      uint32_t type;
      const char* name;
    } in_place[] = {
        {PT_DYNAMIC, "dynamic section"},   {PT_GNU_RELRO, "read-only-after-relocation range"},
        {PT_NOTE, "note segment"},         {PT_GNU_PROPERTY, "property note"},
        {PT_GNU_EH_FRAME, "unwind table"}, {PT_TLS, "thread-local data"}};
    for (const Elf64_Phdr& segment : segments_) {
      for (const auto& kind : in_place) {
        if (segment.p_type != kind.type) continue;
        const uint64_t size = kind.type == PT_TLS ? segment.p_filesz : segment.p_memsz;
        if (size != 0 && !Mapped(segment.p_vaddr, size))
          return std::string("its ") + kind.name + " lies outside every loaded segment";
      }
    }
    return "";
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
  bool MappedWith(uint32_t flag, uint64_t address, uint64_t size) const {
    const Elf64_Phdr* segment = SegmentOf(address, size);
    return segment != nullptr && (segment->p_flags & flag) != 0;
  }
  // Within the bytes the file gives a segment: a linker never puts a table in the zero-filled
  // tail, and a segment's size in memory is only bounded by the address space, so a table there
  // could name more entries than this check (or the loader) could ever walk.
  bool InFileBytes(uint64_t address, uint64_t size) const {
    const Elf64_Phdr* segment = SegmentOf(address, size);
    return segment != nullptr && Within(address - segment->p_vaddr, size, segment->p_filesz);
  }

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

  // The string at `offset` of the string table (known to end in a zero byte).
  std::string StringAt(uint64_t offset) const {
    std::string text;
    char chunk[256];
    for (uint64_t at = offset; at < string_size_; at += sizeof chunk) {
      const size_t now = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, string_size_ - at));
      if (!ReadMapped(string_table_ + at, chunk, now)) break;
      const size_t length = strnlen(chunk, now);
      text.append(chunk, length);
      if (length < now) break;
    }
    return text;
  }

  // The entries as the loader reads them: from the mapped image at the section's address, up to
  // the first DT_NULL.
  std::string ReadDynamic(DynamicTable* table) {
    const Elf64_Phdr* segment = SegmentOf(dynamic_->p_vaddr, sizeof(Elf64_Dyn));
    if (segment == nullptr) return "its dynamic section lies outside every loaded segment";
    const uint64_t room =
        (segment->p_vaddr + segment->p_memsz - dynamic_->p_vaddr) / sizeof(Elf64_Dyn);
    for (uint64_t i = 0;; ++i) {
      if (i == room) return "its dynamic section has no end";
      Elf64_Dyn entry;
      if (!ReadMapped(dynamic_->p_vaddr + i * sizeof entry, &entry, sizeof entry))
        return "its dynamic section cannot be read";
      const int64_t tag = entry.d_tag;
      if (tag == DT_NULL) return "";
      const TagKind kind = KindOfTag(tag);
      if (kind == TagKind::kUnknown)
        return "its dynamic section has an entry of unknown kind " +
               Hex(static_cast<uint64_t>(tag)) + " (entry " + std::to_string(i) + ")";
      if (tag == DT_NEEDED) table->needed.push_back(entry.d_un.d_val);
      if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
          tag == DT_AUXILIARY || tag == DT_FILTER)
        table->named_files.push_back(entry.d_un.d_val);
      if (DynamicTable::Value* slot = table->Slot(tag)) *slot = {entry.d_un.d_val, true};
    }
  }

  std::string CheckDynamic() {
    DynamicTable table;
    if (std::string problem = ReadDynamic(&table); !problem.empty()) return problem;

    // Tables the loader walks together: one without the others is skipped or read from address
    // 0, and an entry size the loader assumes must be this machine's.
    if (table[DT_REL].given || table[DT_RELSZ].given || table[DT_RELENT].given ||
        table.relcount.given)
      return "it has relocations without addends, which this machine's loader does not apply";
    if (std::string problem =
            CheckGroup("relocation table",
                       {{DT_RELA, "DT_RELA"}, {DT_RELASZ, "DT_RELASZ"}, {DT_RELAENT, "DT_RELAENT"}},
                       table, table.relacount.given);
        !problem.empty())
      return problem;
    if (std::string problem = CheckGroup(
            "procedure linkage relocations",
            {{DT_JMPREL, "DT_JMPREL"}, {DT_PLTRELSZ, "DT_PLTRELSZ"}, {DT_PLTREL, "DT_PLTREL"}},
            table, false);
        !problem.empty())
      return problem;
    for (const auto& [array, size, name] :
         {std::tuple{DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "init array"},
          std::tuple{DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "fini array"},
          std::tuple{DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "preinit array"}}) {
      if (table[array].given != table[size].given)
        return std::string("its ") + name +
               " and its size do not come together in its dynamic section";
    }
    if (std::string problem =
            CheckGroup("compact relocation table",
                       {{DT_RELR, "DT_RELR"}, {DT_RELRSZ, "DT_RELRSZ"}, {DT_RELRENT, "DT_RELRENT"}},
                       table, false);
        !problem.empty())
      return problem;
    if (!table[DT_STRTAB].given || !table[DT_STRSZ].given || !table[DT_SYMTAB].given ||
        !table[DT_SYMENT].given)
      return "its dynamic section lacks a symbol or string table, or their sizes";
    const struct {
      bool given;
      uint64_t value, expected;
      const char* name;
    } entry_sizes[] = {
        {table[DT_RELAENT].given, table[DT_RELAENT].value, sizeof(Elf64_Rela), "DT_RELAENT"},
        {table[DT_SYMENT].given, table[DT_SYMENT].value, sizeof(Elf64_Sym), "DT_SYMENT"},
        {table[DT_RELRENT].given, table[DT_RELRENT].value, sizeof(Elf64_Relr), "DT_RELRENT"},
        {table[DT_PLTREL].given, table[DT_PLTREL].value, DT_RELA, "DT_PLTREL"},
    };
    for (const auto& size : entry_sizes) {
      if (size.given && size.value != size.expected)
        return std::string("its dynamic entry ") + size.name + " is " + std::to_string(size.value) +
               " where this machine's loader takes " + std::to_string(size.expected);
    }

    // Tables with a size, then addresses whose extent the loader works out itself.
    const struct {
      int address, size;
      const char* name;
    } sized[] = {
        {DT_STRTAB, DT_STRSZ, "string table"},
        {DT_RELA, DT_RELASZ, "relocation table"},
        {DT_JMPREL, DT_PLTRELSZ, "procedure linkage relocations"},
        {DT_RELR, DT_RELRSZ, "compact relocation table"},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "init array"},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "fini array"},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "preinit array"},
    };
    for (const auto& t : sized) {
      if (!table[t.address].given) continue;
      if (!Mapped(table[t.address].value, table[t.size].given ? table[t.size].value : 1))
        return std::string("its ") + t.name + " at " + Hex(table[t.address].value) +
               " lies outside every loaded segment";
    }
    const struct {
      const DynamicTable::Value& entry;
      const char* name;
    } pointed[] = {
        {table[DT_SYMTAB], "symbol table"},     {table[DT_HASH], "hash table"},
        {table.gnu_hash, "GNU hash table"},     {table[DT_PLTGOT], "global offset table"},
        {table.versym, "symbol version table"}, {table.verneed, "version needs"},
        {table.verdef, "version definitions"},
    };
    for (const auto& t : pointed) {
      if (t.entry.given && !Mapped(t.entry.value, 1))
        return std::string("its ") + t.name + " at " + Hex(t.entry.value) +
               " lies outside every loaded segment";
    }
    // Code the loader calls directly.
    for (const auto& [entry, name] :
         {std::pair{table[DT_INIT], "init function"}, std::pair{table[DT_FINI], "fini function"}}) {
      if (entry.given && !MappedWith(PF_X, entry.value, 1))
        return std::string("its ") + name + " at " + Hex(entry.value) +
               " lies outside every executable segment";
    }

    string_table_ = table[DT_STRTAB].value;
    symbol_table_ = table[DT_SYMTAB].value;
    string_size_ = table[DT_STRSZ].value;
    char last = 1;
    if (string_size_ == 0 || !ReadMapped(string_table_ + string_size_ - 1, &last, 1) || last != 0)
      return "its string table does not end with a zero byte";
    for (uint64_t offset : table.named_files) {
      if (offset >= string_size_) return "its dynamic section names a string beyond its table";
    }

    if (std::string problem = CheckHashTables(table); !problem.empty()) return problem;
    if (std::string problem = CheckVersions(table); !problem.empty()) return problem;
    for (uint64_t symbol = 0; symbol < symbol_count_; ++symbol) {
      if (std::string problem = CheckSymbol(symbol); !problem.empty()) return problem;
    }

    writable_text_ = table[DT_TEXTREL].given ||
                     (table[DT_FLAGS].given && (table[DT_FLAGS].value & DF_TEXTREL) != 0);
    for (int array : {DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY}) {
      if (!table[array].given) continue;
      const uint64_t size = table[array + 2].given ? table[array + 2].value : 0;
      function_slots_.push_back({table[array].value, table[array].value + size});
    }
    if (table[DT_RELA].given) {
      if (table[DT_RELASZ].value % sizeof(Elf64_Rela) != 0)
        return "its relocation table's size is no whole number of relocations";
      const uint64_t count = table[DT_RELASZ].value / sizeof(Elf64_Rela);
      if (table.relacount.given && table.relacount.value > count)
        return "its dynamic section counts " + std::to_string(table.relacount.value) +
               " relative relocations in a table of " + std::to_string(count);
      if (std::string problem = CheckRelocations(table[DT_RELA].value, table[DT_RELASZ].value,
                                                 table.relacount.given ? table.relacount.value : 0);
          !problem.empty())
        return problem;
    }
    if (table[DT_JMPREL].given) {
      if (table[DT_PLTRELSZ].value % sizeof(Elf64_Rela) != 0)
        return "its procedure linkage relocations' size is no whole number of relocations";
      const uint64_t count = table[DT_PLTRELSZ].value / sizeof(Elf64_Rela);
      // The lazily bound slots follow the words of the table the loader keeps for itself.
      lazy_slots_ = {table[DT_PLTGOT].value + kReservedGotWords * sizeof(uint64_t), 0};
      lazy_slots_.end = lazy_slots_.start + count * sizeof(uint64_t);
      if (!table[DT_PLTGOT].given || lazy_slots_.end < lazy_slots_.start) lazy_slots_ = {0, 0};
      if (std::string problem =
              CheckRelocations(table[DT_JMPREL].value, table[DT_PLTRELSZ].value, 0);
          !problem.empty())
        return problem;
    }
    if (table[DT_RELR].given) {
      if (std::string problem =
              CheckCompactRelocations(table[DT_RELR].value, table[DT_RELRSZ].value);
          !problem.empty())
        return problem;
    }
    // A linker relocates each place once: a second relocation of one place is a damaged
    // address, and the place it should have named is left as the file has it.
    std::sort(written_.begin(), written_.end());
    if (auto twice = std::adjacent_find(written_.begin(), written_.end()); twice != written_.end())
      return "two relocations write to " + Hex(*twice);
    // Every function the loader calls from the arrays must be relocated to code.
    for (const FunctionSlots& slots : function_slots_) {
      for (uint64_t at = slots.start; at < slots.end; at += sizeof(uint64_t)) {
        if (!std::binary_search(written_.begin(), written_.end(), at))
          return "its init or fini array entry at " + Hex(at) + " is never relocated to code";
      }
    }
    return "";
  }

  // The entries of a group come together: all or none. `also_used` is a further entry that
  // needs the group (DT_RELACOUNT needs the table it counts).
  struct Named {
    int tag;
    const char* name;
  };
  std::string CheckGroup(const char* what, std::initializer_list<Named> members,
                         const DynamicTable& table, bool also_used) const {
    bool any = also_used, all = true;
    const char* missing = nullptr;
    for (const Named& member : members) {
      any = any || table[member.tag].given;
      if (!table[member.tag].given) {
        all = false;
        if (missing == nullptr) missing = member.name;
      }
    }
    if (any && !all)
      return std::string("its dynamic section describes a ") + what + " but lacks " + missing;
    return "";
  }

  // The symbol count comes from the hash tables, the only place that gives it; the loader's
  // lookups divide by the bucket count and walk the chains, so both must be sound.
  std::string CheckHashTables(const DynamicTable& table) {
    if (!table[DT_HASH].given && !table.gnu_hash.given) return "it has no symbol hash table";
    if (table.gnu_hash.given) {
      const uint64_t at = table.gnu_hash.value;
      uint32_t head[4];  // buckets, first hashed symbol, bloom words, bloom shift
      if (!InFileBytes(at, sizeof head) || !ReadMapped(at, head, sizeof head))
        return "its GNU hash table at " + Hex(at) + " lies beyond the bytes the file holds";
      const uint64_t buckets = head[0], first = head[1], bloom_words = head[2];
      if (buckets == 0 || !IsPowerOfTwo(bloom_words))
        return "its GNU hash table is damaged (" + std::to_string(buckets) + " buckets, " +
               std::to_string(bloom_words) + " bloom words)";
      const uint64_t buckets_at = at + sizeof head + bloom_words * sizeof(uint64_t);
      const uint64_t chains_at = buckets_at + buckets * sizeof(uint32_t);
      if (!InFileBytes(at, chains_at - at))
        return "its GNU hash table at " + Hex(at) + " lies beyond the bytes the file holds";
      uint32_t last_start = 0;
      std::vector<uint32_t> bucket(kBatch);
      for (uint64_t done = 0; done < buckets;) {
        const size_t now = static_cast<size_t>(std::min<uint64_t>(buckets - done, kBatch));
        if (!ReadMapped(buckets_at + done * sizeof(uint32_t), bucket.data(),
                        now * sizeof(uint32_t)))
          return "its GNU hash table cannot be read";
        for (size_t i = 0; i < now; ++i) {
          if (bucket[i] != 0 && bucket[i] < first)
            return "its GNU hash table has a bucket before its first hashed symbol";
          last_start = std::max(last_start, bucket[i]);
        }
        done += now;
      }
      uint64_t count = first;
      if (last_start != 0) {
        // The chains are laid out in bucket order and each ends with an odd hash: the last one
        // starts at the highest bucket, and its end is the end of the symbol table.
        for (uint64_t symbol = last_start;; ++symbol) {
          uint32_t hash;
          const uint64_t hash_at = chains_at + (symbol - first) * sizeof hash;
          if (!InFileBytes(hash_at, sizeof hash) || !ReadMapped(hash_at, &hash, sizeof hash))
            return "its GNU hash table's last chain has no end";
          if (hash & 1) {
            count = symbol + 1;
            break;
          }
        }
      }
      symbol_count_ = std::max(symbol_count_, count);
    }
    if (table[DT_HASH].given) {
      const uint64_t at = table[DT_HASH].value;
      uint32_t head[2];  // buckets, chains (= symbols)
      if (!InFileBytes(at, sizeof head) || !ReadMapped(at, head, sizeof head))
        return "its hash table at " + Hex(at) + " lies beyond the bytes the file holds";
      const uint64_t buckets = head[0], chains = head[1];
      if (buckets == 0) return "its hash table has no bucket";
      if (!InFileBytes(at, sizeof head + (buckets + chains) * sizeof(uint32_t)))
        return "its hash table at " + Hex(at) + " lies beyond the bytes the file holds";
      std::vector<uint32_t> words(buckets + chains);
      if (!ReadMapped(at + sizeof head, words.data(), words.size() * sizeof(uint32_t)))
        return "its hash table cannot be read";
      // Each symbol lies on one chain: a chain that comes back to a symbol would keep the
      // loader's lookup going for ever.
      std::vector<bool> seen(chains);
      for (uint64_t b = 0; b < buckets; ++b) {
        for (uint32_t symbol = words[b]; symbol != 0; symbol = words[buckets + symbol]) {
          if (symbol >= chains || seen[symbol]) return "its hash table's chains are damaged";
          seen[symbol] = true;
        }
      }
      symbol_count_ = std::max(symbol_count_, chains);
    }
    return "";
  }

  // A symbol the loader reads, by a hash chain or for a relocation: its entry must lie in the
  // bytes the file holds, its name in the string table, and its version index (when the object
  // gives versions) must be one the needs and definitions give, since the loader looks the
  // index up without a bound. The hash tables give how many symbols a lookup may reach; a
  // relocation may name one beyond them (an undefined symbol is never hashed).
  std::string CheckSymbol(uint64_t index, Elf64_Sym* read = nullptr) const {
    Elf64_Sym symbol;
    const uint64_t at = symbol_table_ + index * sizeof symbol;
    if (index > file_size_ / sizeof symbol || !InFileBytes(at, sizeof symbol) ||
        !ReadMapped(at, &symbol, sizeof symbol))
      return "its symbol " + std::to_string(index) + " lies beyond the bytes the file holds";
    if (symbol.st_name >= string_size_)
      return "its symbol " + std::to_string(index) + " is named beyond the string table";
    // What the loader does with a symbol: one this object lacks is looked up in the others by
    // name, unless it is local or hidden, when it becomes address 0; a function this object
    // holds is called where it says, a resolver function (IFUNC) by the loader itself.
    const int binding = ELF64_ST_BIND(symbol.st_info), type = ELF64_ST_TYPE(symbol.st_info);
    if (index != 0 && symbol.st_shndx == SHN_UNDEF &&
        ((binding != STB_GLOBAL && binding != STB_WEAK) ||
         ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT))
      return "its symbol " + std::to_string(index) +
             " is needed from another library but is marked local or hidden";
    if (symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_ABS && type != STT_TLS) {
      if ((type == STT_FUNC || type == STT_GNU_IFUNC) && !MappedWith(PF_X, symbol.st_value, 1))
        return "its function symbol " + std::to_string(index) + " at " + Hex(symbol.st_value) +
               " lies outside every executable segment";
      if (symbol.st_value > ImageEnd())
        return "its symbol " + std::to_string(index) + " at " + Hex(symbol.st_value) +
               " lies outside the image";
    }
    if (versions_ != 0) {
      Elf64_Versym version;
      const uint64_t version_at = versions_ + index * sizeof version;
      if (!InFileBytes(version_at, sizeof version) ||
          !ReadMapped(version_at, &version, sizeof version))
        return "its symbol version table lies beyond the bytes the file holds";
      if ((version & 0x7fff) > highest_version_)
        return "its symbol " + std::to_string(index) + " has version " +
               std::to_string(version & 0x7fff) + ", which no version table gives";
    }
    if (read != nullptr) *read = symbol;
    return "";
  }

  // The loader keeps one record per version index and looks a symbol's version up by the index
  // in the symbol version table without a bound, so every index there must be one the needs and
  // definitions give. Each needed version names the library it comes from, which must be one of
  // the libraries the object needs.
  std::string CheckVersions(const DynamicTable& table) {
    uint32_t highest = 0;
    if (table.verneed.given != table.verneednum.given ||
        table.verdef.given != table.verdefnum.given)
      return "its version table lacks its count";
    if (table.verneed.given) {
      std::vector<std::string> needed;
      for (uint64_t offset : table.needed) needed.push_back(StringAt(offset));
      uint64_t at = table.verneed.value;
      for (uint32_t n = 0;; ++n) {
        Elf64_Verneed need;
        if (n >= kMostVersionRecords || n >= table.verneednum.value ||
            !InFileBytes(at, sizeof need) || !ReadMapped(at, &need, sizeof need))
          return "its version needs are damaged";
        if (need.vn_file >= string_size_ ||
            std::find(needed.begin(), needed.end(), StringAt(need.vn_file)) == needed.end())
          return "its version needs name a library it does not need";
        uint64_t aux_at = at + need.vn_aux;
        for (uint32_t a = 0;; ++a) {
          Elf64_Vernaux aux;
          if (a >= kMostVersionRecords || !InFileBytes(aux_at, sizeof aux) ||
              !ReadMapped(aux_at, &aux, sizeof aux) || aux.vna_name >= string_size_)
            return "its version needs are damaged";
          highest = std::max<uint32_t>(highest, aux.vna_other & 0x7fff);
          if (aux.vna_next == 0) break;
          aux_at += aux.vna_next;
        }
        if (need.vn_next == 0) break;
        at += need.vn_next;
      }
    }
    if (table.verdef.given) {
      uint64_t at = table.verdef.value;
      for (uint32_t n = 0;; ++n) {
        Elf64_Verdef definition;
        Elf64_Verdaux aux;
        if (n >= kMostVersionRecords || n >= table.verdefnum.value ||
            !InFileBytes(at, sizeof definition) ||
            !ReadMapped(at, &definition, sizeof definition) ||
            !InFileBytes(at + definition.vd_aux, sizeof aux) ||
            !ReadMapped(at + definition.vd_aux, &aux, sizeof aux) || aux.vda_name >= string_size_)
          return "its version definitions are damaged";
        highest = std::max<uint32_t>(highest, definition.vd_ndx & 0x7fff);
        if (definition.vd_next == 0) break;
        at += definition.vd_next;
      }
    }
    // The loader looks a symbol's version up only through the symbol version table: without it
    // every needed version goes unchecked and binds to whatever has the name.
    if ((table.verneed.given || table.verdef.given) && !table.versym.given)
      return "it has version needs or definitions but no symbol version table";
    if (!table.versym.given) return "";
    if (highest == 0) return "it gives symbol versions but no version needs or definitions";
    versions_ = table.versym.value;
    highest_version_ = highest;
    return "";
  }

  // The extent of the image in memory: where a relative relocation may point.
  uint64_t ImageEnd() const {
    uint64_t end = 0;
    for (const Elf64_Phdr& segment : segments_)
      if (segment.p_type == PT_LOAD) end = std::max(end, segment.p_vaddr + segment.p_memsz);
    return end;
  }

  // Where a relocation may write: a writable segment, or any when the object asks the loader to
  // make its code writable while it relocates.
  bool Writable(uint64_t address) const {
    return writable_text_ ? Mapped(address, sizeof(uint64_t))
                          : MappedWith(PF_W, address, sizeof(uint64_t));
  }

  bool InFunctionSlots(uint64_t address) const {
    return std::any_of(function_slots_.begin(), function_slots_.end(), [&](const FunctionSlots& s) {
      return address >= s.start && address < s.end;
    });
  }

  // Every relocation must write inside a writable loaded segment and name a symbol the table
  // holds; the first `relative_count` must be relative ones (the loader applies them without
  // looking at their kind); a relative one must point into the image, and one that fills an
  // init or fini array, or that the loader calls (IRELATIVE), into its code.
  std::string CheckRelocations(uint64_t address, uint64_t size, uint64_t relative_count) {
    if (!InFileBytes(address, size))
      return "its relocation table at " + Hex(address) + " (" + std::to_string(size) +
             " bytes) lies beyond the bytes the file holds";
    const uint64_t count = size / sizeof(Elf64_Rela);
    const uint64_t image_end = ImageEnd();
    std::vector<Elf64_Rela> batch(kBatch);
    for (uint64_t done = 0; done < count;) {
      const size_t now = static_cast<size_t>(std::min<uint64_t>(count - done, kBatch));
      if (!ReadMapped(address + done * sizeof(Elf64_Rela), batch.data(), now * sizeof(Elf64_Rela)))
        return "its relocation table cannot be read";
      for (size_t i = 0; i < now; ++i) {
        const Elf64_Rela& relocation = batch[i];
        const uint32_t type = ELF64_R_TYPE(relocation.r_info);
        const uint64_t symbol = ELF64_R_SYM(relocation.r_info);
        const std::string which = "relocation " + std::to_string(done + i) + " at " + Hex(address);
        if (!Mapped(relocation.r_offset, sizeof(uint64_t)))
          return "a relocation writes to " + Hex(relocation.r_offset) +
                 ", outside every loaded segment";
        if (!Writable(relocation.r_offset))
          return "a relocation writes to " + Hex(relocation.r_offset) +
                 ", inside a segment that is not writable";
        if (symbol != 0) {
          Elf64_Sym named;
          if (std::string problem = CheckSymbol(symbol, &named); !problem.empty())
            return problem + " (named by its " + which + ")";
          // The slot of a lazily bound function is called: what it names must be code.
          const int named_type = ELF64_ST_TYPE(named.st_info);
          if (type == kJumpSlotType && named_type != STT_FUNC && named_type != STT_GNU_IFUNC &&
              named_type != STT_NOTYPE)
            return "its " + which + " binds symbol " + std::to_string(symbol) +
                   " as a function, but it is of kind " + std::to_string(named_type);
        }
        if (done + i < relative_count && type != kRelativeType)
          return "its " + which + " is counted as relative but is of kind " + std::to_string(type);
        const uint64_t target = static_cast<uint64_t>(relocation.r_addend);
        const bool calls = type == kIRelativeType || InFunctionSlots(relocation.r_offset);
        if ((type == kRelativeType || type == kIRelativeType) && symbol == 0) {
          if (target > image_end) return "its " + which + " points outside the image";
          if (calls && !MappedWith(PF_X, target, 1))
            return "its " + which + " gives a function at " + Hex(target) +
                   ", outside every executable segment";
        }
        // Each lazily bound function has its slot: with the slots in range, aligned and each
        // written once (below), every slot is bound.
        if (type == kJumpSlotType &&
            (relocation.r_offset < lazy_slots_.start || relocation.r_offset >= lazy_slots_.end ||
             (relocation.r_offset - lazy_slots_.start) % sizeof(uint64_t) != 0))
          return "its " + which + " binds a function outside the table of such slots";
        // The loader writes a whole address for these kinds; the linker puts every such
        // address on its own word.
        if ((type == kRelativeType || type == kIRelativeType || type == kGlobalDataType ||
             type == kJumpSlotType || type == kWordType) &&
            relocation.r_offset % sizeof(uint64_t) != 0)
          return "its " + which + " writes an address to " + Hex(relocation.r_offset) +
                 ", which is not on a word of its own";
        written_.push_back(relocation.r_offset);
      }
      done += now;
    }
    return "";
  }

  // The compact form: an even word is an address to relocate, an odd word a bitmap of the 63
  // words after the last address.
  std::string CheckCompactRelocations(uint64_t address, uint64_t size) {
    if (size % sizeof(Elf64_Relr) != 0 || !InFileBytes(address, size))
      return "its compact relocation table at " + Hex(address) + " is damaged";
    uint64_t base = 0;
    std::vector<Elf64_Relr> batch(kBatch);
    const uint64_t count = size / sizeof(Elf64_Relr);
    for (uint64_t done = 0; done < count;) {
      const size_t now = static_cast<size_t>(std::min<uint64_t>(count - done, kBatch));
      if (!ReadMapped(address + done * sizeof(Elf64_Relr), batch.data(), now * sizeof(Elf64_Relr)))
        return "its compact relocation table cannot be read";
      for (size_t i = 0; i < now; ++i) {
        const uint64_t word = batch[i];
        std::vector<uint64_t> written;
        if ((word & 1) == 0) {
          written.push_back(word);
          base = word + sizeof(uint64_t);
        } else {
          for (int bit = 1; bit < 64; ++bit)
            if (word >> bit & 1) written.push_back(base + (bit - 1) * sizeof(uint64_t));
          base += 63 * sizeof(uint64_t);
        }
        for (uint64_t at : written) {
          if (!Writable(at))
            return "a relocation writes to " + Hex(at) + ", outside every writable segment";
          written_.push_back(at);
          if (InFunctionSlots(at)) {
            uint64_t function = 0;
            if (!ReadMapped(at, &function, sizeof function) || !MappedWith(PF_X, function, 1))
              return "its init or fini array entry at " + Hex(at) +
                     " gives a function outside every executable segment";
          }
        }
      }
      done += now;
    }
    return "";
  }

  struct FunctionSlots {
    uint64_t start, end;
  };

  const FileReader& read_;
  uint64_t file_size_;
  std::vector<Elf64_Phdr> segments_;
  const Elf64_Phdr* dynamic_ = nullptr;
  int loaded_segments_ = 0;
  uint64_t string_table_ = 0, string_size_ = 0;
  uint64_t symbol_table_ = 0, symbol_count_ = 0;
  uint64_t versions_ = 0;  // the address of the symbol version table, 0 when none
  uint32_t highest_version_ = 0;
  bool writable_text_ = false;
  std::vector<FunctionSlots> function_slots_;
  FunctionSlots lazy_slots_ = {0, 0};  // where procedure linkage relocations may write
  std::vector<uint64_t> written_;      // every place a relocation writes
};

}  // namespace

std::string ProblemWithElfLayout(const FileReader& read, uint64_t file_size) {
  return Layout(read, file_size).Check();
}

std::string ProblemWithLibraryFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
