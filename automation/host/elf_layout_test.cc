/*
 * Feeds one real library to the layout check whole, cut short, damaged by hand and damaged at
 * random, and compares the answers with what is expected. The hand-made cases go through an
 * in-memory reader, so they need no files; the random ones are written to disk because the dynamic
 * loader has to open them too. An accessor struct turns tags, indexes and loaded addresses into
 * references into a private copy of the bytes, and each damage is a small write through such a
 * reference. Lookups read the same bytes the damage changes, so within one case the order of
 * writes matters.
 */
#include "automation/host/elf_layout.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"

namespace automation {
namespace {

// An ELF shared object in spite of its extension: the tests read it with the ELF structures and
// expect the undamaged file to pass.
const std::string kTestComponent = std::string(AUTOMATION_TESTING_DIR) + "/TestComponent.dll";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string instead of an error.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the check on bytes in memory. The reader holds `image` by reference, which is enough
// because it is used only during this call.
std::string ProblemWith(const std::string& image) {
  const FileReader read = [&](uint64_t offset, void* destination, size_t size) {
    // The offset is tested first, so the subtraction cannot wrap. Adding instead could: offset
    // 2^64 - 8 with size 16 sums to 8 and would seem to fit. An offset equal to the size passes
    // only for a read of zero bytes.
    if (offset > image.size() || size > image.size() - offset) return false;
    memcpy(destination, image.data() + offset, size);
    return true;
  };
  return ProblemWithElfLayout(read, image.size());
}

// A view of a library image to damage in place.
struct Image {
  // The accessors below return references into this buffer, so its size must not change while one
  // of them is held.
  std::string bytes;

  // Needs at least the 64 bytes of an ELF header; nothing here checks that.
  Elf64_Ehdr& Header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
  Elf64_Phdr& Segment(int index) {
    // Follows the table's offset as the header gives it now, so a case that changes e_phoff must
    // do so after its segment lookups.
    return reinterpret_cast<Elf64_Phdr*>(bytes.data() + Header().e_phoff)[index];
  }
  // Gives the first match in table order. Once a case changes that segment's p_type, the same call
  // finds the next one or throws.
  Elf64_Phdr& First(uint32_t type) {
    for (int i = 0; i < Header().e_phnum; ++i)
      if (Segment(i).p_type == type) return Segment(i);
    // Throwing makes the test fail when the library lacks what a case wants to damage, where
    // carrying on would write to some other place.
    throw std::runtime_error("no such segment");
  }
  // Finds the section by its file offset and walks it up to the DT_NULL entry. After a case has
  // overwritten an entry's tag, looking it up by the old tag throws, so values needed from it must
  // be read before.
  Elf64_Dyn& Dynamic(int64_t tag) {
    auto* entry = reinterpret_cast<Elf64_Dyn*>(bytes.data() + First(PT_DYNAMIC).p_offset);
    for (; entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == tag) return *entry;
    throw std::runtime_error("no such dynamic entry");
  }
  template <typename T>
  T& At(uint64_t address) {
    // Addresses in the dynamic section are those of the loaded image, not file positions, hence
    // the translation before indexing the bytes.
    return *reinterpret_cast<T*>(bytes.data() + OffsetOf(address));
  }
  // `table` is the tag that holds the table's address, DT_RELA or DT_JMPREL in the cases below;
  // both are read as 24-byte entries with addends. The index is not checked against the table's
  // size.
  Elf64_Rela& Relocation(int64_t table, int index) {
    return At<Elf64_Rela>(Dynamic(table).d_un.d_ptr + index * sizeof(Elf64_Rela));
  }
  Elf64_Sym& Symbol(uint64_t index) {
    return At<Elf64_Sym>(Dynamic(DT_SYMTAB).d_un.d_ptr + index * sizeof(Elf64_Sym));
  }
  // The first symbol this library needs from another.
  uint64_t FirstUndefinedSymbol() {
    // Starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol, itself
    // SHN_UNDEF. There is no bound from the table's size, so the library must have such a symbol.
    for (uint64_t i = 1;; ++i)
      if (Symbol(i).st_shndx == SHN_UNDEF) return i;
  }
  uint64_t FirstSymbolOfKind(int kind) {
    for (uint64_t i = 1;; ++i)
      if (ELF64_ST_TYPE(Symbol(i).st_info) == kind) return i;
  }
  // The file offset of the loaded address `address`.
  uint64_t OffsetOf(uint64_t address) {
    // Measures a segment by p_filesz, not p_memsz, so an address in the zero-filled tail has no
    // offset and throws. For example, with p_vaddr 0x2000 and p_offset 0x1000, address 0x2010
    // gives 0x1010.
    for (int i = 0; i < Header().e_phnum; ++i) {
      const Elf64_Phdr& s = Segment(i);
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return s.p_offset + (address - s.p_vaddr);
    }
    throw std::runtime_error("address not in the file");
  }
};

// The baseline for the cases below: a refusal there means something only if the untouched bytes
// pass, from memory and from the file alike.
TEST(ElfLayoutTest, AWholeLibraryPasses) {
  EXPECT_EQ(ProblemWith(Contents(kTestComponent)), "");
  EXPECT_EQ(ProblemWithLibraryFile(kTestComponent), "");
}

TEST(ElfLayoutTest, EveryTruncationOfWhatIsLoadedIsRefused) {
  Image whole{Contents(kTestComponent)};
  uint64_t loaded_end = 0;  // what follows (section headers, debugging data) is never mapped
  for (int i = 0; i < whole.Header().e_phnum; ++i)
    if (whole.Segment(i).p_type == PT_LOAD)
      loaded_end = std::max(loaded_end, whole.Segment(i).p_offset + whole.Segment(i).p_filesz);
  // Makes sure that the fixed sizes below, up to 3000, and the fractions really cut into loaded
  // bytes.
  ASSERT_GT(loaded_end, 100000u);
  for (uint64_t size :
       {uint64_t{0}, uint64_t{3}, uint64_t{4}, uint64_t{63}, uint64_t{64}, uint64_t{200},
        uint64_t{3000}, loaded_end / 3, loaded_end / 2, loaded_end - 1}) {
    EXPECT_NE(ProblemWith(whole.bytes.substr(0, size)), "") << size << " bytes";
  }
  // At 3000 bytes the reason counts too, not just the refusal: it must speak of truncation.
  EXPECT_NE(ProblemWith(whole.bytes.substr(0, 3000)).find("truncated"), std::string::npos);
  // Guards against refusing too much: a file cut right where the last loaded byte ends has lost
  // nothing the loader maps.
  EXPECT_EQ(ProblemWith(whole.bytes.substr(0, loaded_end)), "");
}

TEST(ElfLayoutTest, DamagedHeadersAndTablesAreRefusedWithTheReason) {
  const std::string whole = Contents(kTestComponent);
  // `says` is a part of the expected message, so a case fails if the file is refused for some
  // other reason.
  const struct {
    const char* name;
    std::function<void(Image&)> damage;
    const char* says;
  } cases[] = {
      {"magic", [](Image& i) { i.bytes[1] = 'X'; }, "not an ELF file"},
      {"32-bit", [](Image& i) { i.Header().e_ident[EI_CLASS] = ELFCLASS32; }, "not a 64-bit"},
      {"executable", [](Image& i) { i.Header().e_type = ET_EXEC; }, "not a shared library"},
      {"program headers past the end", [](Image& i) { i.Header().e_phoff = i.bytes.size() - 8; },
       "program header table ends"},
      {"too many program headers", [](Image& i) { i.Header().e_phnum = 60000; }, "damaged"},
      {"segment past the end", [](Image& i) { i.First(PT_LOAD).p_filesz = i.bytes.size() * 2; },
       "truncated or damaged"},
      {"segment larger in the file than in memory",
       [](Image& i) {
         Elf64_Phdr& s = i.First(PT_LOAD);
         s.p_memsz = s.p_filesz - 1;
       },
       "more of the file than of memory"},
      {"no dynamic section", [](Image& i) { i.First(PT_DYNAMIC).p_type = PT_NULL; },
       "no dynamic section"},
      {"string table elsewhere", [](Image& i) { i.Dynamic(DT_STRTAB).d_un.d_ptr = 0x7fff0000000; },
       "string table at 0x7fff0000000 lies outside"},
      {"string table too long", [](Image& i) { i.Dynamic(DT_STRSZ).d_un.d_val = 1ull << 40; },
       "string table"},
      {"symbol table elsewhere", [](Image& i) { i.Dynamic(DT_SYMTAB).d_un.d_ptr = 1ull << 50; },
       "symbol table"},
      {"needed library named beyond the strings",
       [](Image& i) { i.Dynamic(DT_NEEDED).d_un.d_val = 1ull << 40; }, "beyond its table"},
      {"relocation writing elsewhere",
       [](Image& i) {
         auto* first = reinterpret_cast<Elf64_Rela*>(i.bytes.data() +
                                                     i.OffsetOf(i.Dynamic(DT_RELA).d_un.d_ptr));
         first->r_offset = 0x10000000000;
       },
       "a relocation writes to 0x10000000000"},
      {"relocation table in the zero-filled tail of a segment",
       [](Image& i) {
         // Ends up as the last loaded segment in table order. Its memory size is then raised to
         // 2^46, so that the table placed in it fits the memory range and only the missing file
         // bytes are left to object to.
         Elf64_Phdr* last = nullptr;
         for (int s = 0; s < i.Header().e_phnum; ++s)
           if (i.Segment(s).p_type == PT_LOAD) last = &i.Segment(s);
         last->p_memsz = 1ull << 46;
         // Rounds the end of the file's part up to a multiple of 8, so 0x1234 becomes 0x1238.
         i.Dynamic(DT_RELA).d_un.d_ptr = (last->p_vaddr + last->p_filesz + 7) & ~7ull;
         // Cut down to a whole number of 24-byte entries, so the size still divides evenly. At
         // about 2^45 bytes the table ends well within the 2^46 of memory.
         i.Dynamic(DT_RELASZ).d_un.d_val = (1ull << 45) / sizeof(Elf64_Rela) * sizeof(Elf64_Rela);
       },
       "relocation table at"},
      // What the loader trusts in the dynamic section and the tables it names. One changed
      // byte of the tag of DT_RELA or DT_RELAENT crashed the loader: the relocations are then
      // skipped (nothing says the table is there) or the entry size read from address 0.
      {"DT_RELA's tag byte changed", [](Image& i) { i.Dynamic(DT_RELA).d_tag = 0xb8; },
       "an entry of unknown kind 0xb8"},
      {"DT_RELAENT's tag byte changed", [](Image& i) { i.Dynamic(DT_RELAENT).d_tag = 0xb8; },
       "an entry of unknown kind 0xb8"},
      {"a tag's upper bytes changed",
       [](Image& i) { i.Dynamic(DT_VERSYM).d_tag |= int64_t{1} << 40; },
       "an entry of unknown kind 0x1006ffffff0"},
      {"version needs without the symbol version table",
       [](Image& i) { i.Dynamic(DT_VERSYM).d_tag = DT_LOPROC; },
       "version needs or definitions but no symbol version table"},
      {"DT_RELAENT turned into a tag the loader ignores",
       [](Image& i) { i.Dynamic(DT_RELAENT).d_tag = DT_LOPROC; }, "lacks DT_RELAENT"},
      {"DT_PLTREL turned into a tag the loader ignores",
       [](Image& i) { i.Dynamic(DT_PLTREL).d_tag = DT_LOPROC; }, "lacks DT_PLTREL"},
      {"relocations without addends", [](Image& i) { i.Dynamic(DT_RELA).d_tag = DT_REL; },
       "without addends"},
      {"relocation entry size", [](Image& i) { i.Dynamic(DT_RELAENT).d_un.d_val = 16; },
       "DT_RELAENT is 16 where this machine's loader takes 24"},
      {"symbol entry size", [](Image& i) { i.Dynamic(DT_SYMENT).d_un.d_val = 25; },
       "DT_SYMENT is 25"},
      {"procedure linkage relocations of the other kind",
       [](Image& i) { i.Dynamic(DT_PLTREL).d_un.d_val = DT_REL; }, "DT_PLTREL is 17"},
      {"more relative relocations counted than there are",
       [](Image& i) { i.Dynamic(DT_RELACOUNT).d_un.d_val = 1000000; },
       "counts 1000000 relative relocations"},
      {"a counted relative relocation of another kind",
       [](Image& i) { i.Relocation(DT_RELA, 0).r_info = ELF64_R_INFO(0, R_X86_64_64); },
       "is counted as relative but is of kind 1"},
      {"init function pointed at data",
       [](Image& i) {
         // The addend of a relative relocation is the address it stores. The case relies on
         // relocation 0 filling a slot whose function the loader calls, and the string table is
         // not code.
         i.Relocation(DT_RELA, 0).r_addend = static_cast<int64_t>(i.Dynamic(DT_STRTAB).d_un.d_ptr);
       },
       "gives a function at"},
      {"relocation writing into code",
       [](Image& i) { i.Relocation(DT_RELA, 3).r_offset = i.Dynamic(DT_INIT).d_un.d_ptr; },
       "inside a segment that is not writable"},
      {"two relocations of one place",
       [](Image& i) { i.Relocation(DT_RELA, 3).r_offset = i.Relocation(DT_RELA, 2).r_offset; },
       "two relocations write to"},
      {"lazily bound function outside the slots",
       [](Image& i) { i.Relocation(DT_JMPREL, 0).r_offset -= 8; }, "outside the table of such"},
      {"lazily bound function slot not on a word",
       [](Image& i) { i.Relocation(DT_JMPREL, 1).r_offset += 2; }, "outside the table of such"},
      {"lazily bound function naming data",
       [](Image& i) {
         // The info word holds the symbol index in its upper 32 bits and the relocation type in
         // the lower; 7 is R_X86_64_JUMP_SLOT. STT_OBJECT is 1, the kind the message names.
         i.Relocation(DT_JMPREL, 0).r_info = ELF64_R_INFO(i.FirstSymbolOfKind(STT_OBJECT), 7);
       },
       "as a function, but it is of kind 1"},
      {"relative relocation not on a word",
       [](Image& i) { i.Relocation(DT_RELA, 3).r_offset += 4; }, "not on a word of its own"},
      {"relocation naming a symbol beyond the table",
       [](Image& i) { i.Relocation(DT_JMPREL, 0).r_info = ELF64_R_INFO(1u << 30, 7); },
       "beyond the bytes the file holds (named by its relocation 0"},
      {"needed symbol marked hidden",
       [](Image& i) { i.Symbol(i.FirstUndefinedSymbol()).st_other = STV_HIDDEN; },
       "marked local or hidden"},
      {"symbol named beyond the strings", [](Image& i) { i.Symbol(1).st_name = 1u << 30; },
       "named beyond the string table"},
      {"string table without its end",
       [](Image& i) {
         i.At<char>(i.Dynamic(DT_STRTAB).d_un.d_ptr + i.Dynamic(DT_STRSZ).d_un.d_val - 1) = 'x';
       },
       "does not end with a zero byte"},
      {"GNU hash table with a bloom filter that is no power of two",
       [](Image& i) { i.At<uint32_t>(i.Dynamic(DT_GNU_HASH).d_un.d_ptr + 8) = 3; },
       "GNU hash table is damaged"},
      {"GNU hash table without buckets",
       [](Image& i) { i.At<uint32_t>(i.Dynamic(DT_GNU_HASH).d_un.d_ptr) = 0; },
       "GNU hash table is damaged (0 buckets"},
      {"no hash table", [](Image& i) { i.Dynamic(DT_GNU_HASH).d_tag = DT_LOPROC; },
       "no symbol hash table"},
      {"symbol version beyond the version tables",
       [](Image& i) { i.At<uint16_t>(i.Dynamic(DT_VERSYM).d_un.d_ptr + 2) = 0x7ff0; },
       "has version 32752, which no version table gives"},
      {"symbol versions without the tables",
       [](Image& i) {
         // Both entries get tags of their own, neither of them DT_NULL, so the walk still reaches
         // the entries after them. DT_VERSYM stays, which leaves version indexes with nothing to
         // define them.
         i.Dynamic(DT_VERNEED).d_tag = DT_LOPROC;
         i.Dynamic(DT_VERNEEDNUM).d_tag = DT_LOPROC + 1;
       },
       "symbol versions but no version needs"},
      {"version needed from a library not needed",
       [](Image& i) {
         auto& need = i.At<Elf64_Verneed>(i.Dynamic(DT_VERNEED).d_un.d_ptr);
         // vn_file is an offset into the string table. A symbol's name is a valid string there, so
         // only the comparison with the needed libraries can refuse it.
         need.vn_file = i.Symbol(1).st_name;
       },
       "a library it does not need"},
      {"version needs longer than counted",
       [](Image& i) { i.Dynamic(DT_VERNEEDNUM).d_un.d_val = 1; }, "version needs are damaged"},
      {"init array without its size",
       [](Image& i) { i.Dynamic(DT_INIT_ARRAYSZ).d_tag = DT_LOPROC; },
       "init array and its size do not come together"},
      {"loaded segments out of order",
       [](Image& i) {
         std::vector<Elf64_Phdr*> loads;
         for (int s = 0; s < i.Header().e_phnum; ++s)
           if (i.Segment(s).p_type == PT_LOAD) loads.push_back(&i.Segment(s));
         // Swaps the contents of the two headers, not the pointers, so each segment stays valid by
         // itself and only the order is wrong.
         std::swap(*loads[0], *loads[1]);
       },
       "overlap or are out of order"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so damage does not add up.
    Image image{whole};
    c.damage(image);
    const std::string problem = ProblemWith(image.bytes);
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
  }
}

// Damaged copies as a disk or a copy may leave them, loaded in a child process each: whatever the
// check passes must load or be refused by the loader with a message, never take the process
// down. One byte is changed at a time, in what the loader itself reads and acts on before any
// code of the library runs: the dynamic section, and the symbol, string, hash and version tables
// that precede the relocations. (The relocations have their cases above and in the fuzz target:
// where one points is a value of the library's own, as its code is, and what a changed value
// does shows only when its start-up code runs, as registration does in a child process.)
// Seeded, so a failure is repeatable.
TEST(ElfLayoutTest, WhatTheCheckPassesNeverCrashesTheLoader) {
  const std::string whole = Contents(kTestComponent);
  Image image{whole};
  // The upper end of the range for random changes. It relies on the library having its symbol,
  // string, hash and version tables before DT_RELA.
  const uint64_t tables_end = image.OffsetOf(image.Dynamic(DT_RELA).d_un.d_ptr);
  const uint64_t dynamic_start = image.First(PT_DYNAMIC).p_offset;
  const uint64_t dynamic_size = image.First(PT_DYNAMIC).p_filesz;
  // Also keeps the subtraction of the header size below from wrapping, and the modulus from being
  // zero.
  ASSERT_GT(tables_end, 4096u);
  testing::TemporaryDirectory directory;
  // The standard fixes this generator's sequence for a given seed, so the same library gets the
  // same changes on every run.
  std::mt19937_64 random(23);
  int refused = 0, loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = whole;
    // A fifth of the changes in the dynamic section, the rest in the tables.
    const uint64_t at = round % 5 == 0
                            ? dynamic_start + random() % dynamic_size
                            : sizeof(Elf64_Ehdr) + random() % (tables_end - sizeof(Elf64_Ehdr));
    // The mask is 1 to 255, so the byte is sure to change; a mask of 0 would test an undamaged
    // file.
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
    const std::string path = directory.File("Damaged" + std::to_string(round) + ".dll");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the check opens it.
    std::ofstream(path, std::ios::binary) << damaged;
    if (!ProblemWithLibraryFile(path).empty()) {
      ++refused;
      continue;
    }
    // 0: loaded; 3: the loader refused it with a message.
    testing::ChildProcess child([&](int) { return dlopen(path.c_str(), RTLD_NOW) ? 0 : 3; });
    // RTLD_NOW makes the loader bind functions during dlopen, so damage to symbols and versions
    // shows here and not at a later call.
    const int status = child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(status == 0 || status == 3)
        << "byte " << at << " changed: the check passed it and loading it ended with " << status;
    loaded += status == 0;
    std::filesystem::remove(path);
  }
  // The remainder passed the check and was refused by the loader with a message, if no round
  // failed: with 94 refused and 113 loaded, that is 93.
  std::cout << refused << " of 300 refused, " << loaded << " loaded\n";
  // Many changes there are damage the check must see, and many are harmless (a name's letter, an
  // unused hash bit): both kinds were tried (one run: 94 refused, 113 loaded).
  EXPECT_GT(refused, 50);
  // The two bounds together catch a check that has become useless: refusing everything would leave
  // nothing loaded, and passing everything would leave nothing refused.
  EXPECT_GT(loaded, 50);
}

}  // namespace
}  // namespace automation
