#include "automation/host/elf_layout.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace automation {
namespace {

const std::string kTestComponent = std::string(AUTOMATION_TESTING_DIR) + "/TestComponent.dll";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ProblemWith(const std::string& image) {
  const FileReader read = [&](uint64_t offset, void* destination, size_t size) {
    if (offset > image.size() || size > image.size() - offset) return false;
    memcpy(destination, image.data() + offset, size);
    return true;
  };
  return ProblemWithElfLayout(read, image.size());
}

// A view of a library image to damage in place.
struct Image {
  std::string bytes;

  Elf64_Ehdr& Header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
  Elf64_Phdr& Segment(int index) {
    return reinterpret_cast<Elf64_Phdr*>(bytes.data() + Header().e_phoff)[index];
  }
  Elf64_Phdr& First(uint32_t type) {
    for (int i = 0; i < Header().e_phnum; ++i)
      if (Segment(i).p_type == type) return Segment(i);
    throw std::runtime_error("no such segment");
  }
  Elf64_Dyn& Dynamic(int64_t tag) {
    auto* entry = reinterpret_cast<Elf64_Dyn*>(bytes.data() + First(PT_DYNAMIC).p_offset);
    for (; entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == tag) return *entry;
    throw std::runtime_error("no such dynamic entry");
  }
  // The file offset of the loaded address `address`.
  uint64_t OffsetOf(uint64_t address) {
    for (int i = 0; i < Header().e_phnum; ++i) {
      const Elf64_Phdr& s = Segment(i);
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return s.p_offset + (address - s.p_vaddr);
    }
    throw std::runtime_error("address not in the file");
  }
};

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
  ASSERT_GT(loaded_end, 100000u);
  for (uint64_t size :
       {uint64_t{0}, uint64_t{3}, uint64_t{4}, uint64_t{63}, uint64_t{64}, uint64_t{200},
        uint64_t{3000}, loaded_end / 3, loaded_end / 2, loaded_end - 1}) {
    EXPECT_NE(ProblemWith(whole.bytes.substr(0, size)), "") << size << " bytes";
  }
  EXPECT_NE(ProblemWith(whole.bytes.substr(0, 3000)).find("truncated"), std::string::npos);
  EXPECT_EQ(ProblemWith(whole.bytes.substr(0, loaded_end)), "");
}

TEST(ElfLayoutTest, DamagedHeadersAndTablesAreRefusedWithTheReason) {
  const std::string whole = Contents(kTestComponent);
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
         const uint64_t relocations = i.Dynamic(DT_RELA).d_un.d_ptr;
         for (int s = 0; s < i.Header().e_phnum; ++s) {
           Elf64_Phdr& segment = i.Segment(s);
           if (segment.p_type == PT_LOAD && relocations >= segment.p_vaddr &&
               relocations < segment.p_vaddr + segment.p_filesz)
             segment.p_memsz = 1ull << 46;
         }
         i.Dynamic(DT_RELASZ).d_un.d_val = 1ull << 45;
       },
       "relocation table at"},
  };
  for (const auto& c : cases) {
    Image image{whole};
    c.damage(image);
    const std::string problem = ProblemWith(image.bytes);
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
  }
}

}  // namespace
}  // namespace automation
