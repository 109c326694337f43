// The check run on a library file before it is loaded: any bytes give an answer, never a fault;
// a file it passes has every loaded segment inside it, and loading it (in a child process, with
// the loader of this machine) never faults, never ends in the loader's assertion and never
// hangs.
//
// What the library's own code does is not the check's to find: bytes of code changed are still
// code, and only running it shows what it does (registration runs a library's start-up code in
// a child process for that reason). So the copy that is loaded has its start-up and shutdown
// code taken out of its dynamic section (the init and fini functions and arrays become entries
// the loader ignores): loading it runs the loader alone. Only a resolver function (IRELATIVE)
// still runs code of the library; a fault there, told apart by where it happened, is its own.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/host/elf_layout.h"

namespace {

// How the child ends.
constexpr int kLoaded = 0;
constexpr int kRefusedByTheLoader = 3;
constexpr int kFaultInTheLibrary = 71;  // its own code (a resolver function) faulted
constexpr int kFaultElsewhere = 70;
// The loader's own assertion ends the process with this status.
constexpr int kLoaderAssertion = 127;
// A load that takes longer than this hangs.
constexpr unsigned kSecondsToLoad = 10;

constexpr char kMemoryFileName[] = "fuzzed-library";

uintptr_t ProgramCounter(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(machine->pc);
#else
#error "no program counter for this machine"
#endif
}

// Whether `address` lies in a mapping of the fuzzed library, from /proc/self/maps, read with
// system calls only (this runs in a signal handler of a process about to end).
bool InFuzzedLibrary(uintptr_t address) {
  static char maps[1 << 16];
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t size = 0;
  for (ssize_t got;
       size < sizeof maps - 1 && (got = read(fd, maps + size, sizeof maps - 1 - size)) > 0;)
    size += static_cast<size_t>(got);
  close(fd);
  maps[size] = '\0';
  for (char* line = maps; line != nullptr && *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    char* dash = nullptr;
    const uintptr_t start = strtoull(line, &dash, 16);
    const uintptr_t stop = dash != nullptr && *dash == '-' ? strtoull(dash + 1, nullptr, 16) : 0;
    if (address >= start && address < stop && strstr(line, kMemoryFileName) != nullptr) return true;
    line = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

void OnFault(int, siginfo_t*, void* context) {
  _exit(InFuzzedLibrary(ProgramCounter(context)) ? kFaultInTheLibrary : kFaultElsewhere);
}

[[noreturn]] void LoadInChild(int memory_file) {
  static char alternate_stack[1 << 16];
  const stack_t stack = {alternate_stack, 0, sizeof alternate_stack};
  sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGALRM})
    sigaction(signal_number, &action, nullptr);
  alarm(kSecondsToLoad);
  const std::string path = "/proc/self/fd/" + std::to_string(memory_file);
  _exit(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr ? kLoaded : kRefusedByTheLoader);
}

// The file offset of the loaded address `address`, or 0 when the file holds none.
uint64_t FileOffsetOf(const std::vector<uint8_t>& image, uint64_t address) {
  Elf64_Ehdr header;
  memcpy(&header, image.data(), sizeof header);
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    memcpy(&segment, image.data() + header.e_phoff + uint64_t{i} * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
        address - segment.p_vaddr < segment.p_filesz)
      return segment.p_offset + (address - segment.p_vaddr);
  }
  return 0;
}

// The image with its start-up and shutdown code out of the loader's sight (see above).
std::vector<uint8_t> WithoutStartUpCode(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  Elf64_Ehdr header;
  memcpy(&header, image.data(), sizeof header);
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    memcpy(&segment, image.data() + header.e_phoff + uint64_t{i} * sizeof segment, sizeof segment);
    if (segment.p_type != PT_DYNAMIC) continue;
    // The check passed it: the entries lie in a loaded segment and end with DT_NULL, though
    // their last ones may lie in the zero-filled tail (which ends them too).
    for (uint64_t at = segment.p_vaddr;; at += sizeof(Elf64_Dyn)) {
      const uint64_t offset = FileOffsetOf(image, at);
      if (offset == 0 || offset + sizeof(Elf64_Dyn) > image.size()) break;
      Elf64_Dyn entry;
      memcpy(&entry, image.data() + offset, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      for (int64_t tag : {DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAY,
                          DT_FINI_ARRAYSZ, DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}) {
        if (entry.d_tag == tag) entry.d_tag = DT_LOPROC;
      }
      memcpy(image.data() + offset, &entry, sizeof entry);
    }
  }
  return image;
}

void LoadOrDie(const uint8_t* original, size_t original_size) {
  const std::vector<uint8_t> image = WithoutStartUpCode(original, original_size);
  const uint8_t* data = image.data();
  const size_t size = image.size();
  const int memory_file = memfd_create(kMemoryFileName, 0);
  if (memory_file < 0) return;  // nothing to load from: the layout has been checked anyway
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(memory_file, data + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) LoadInChild(memory_file);
  close(memory_file);
  if (child < 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == kLoaded || code == kRefusedByTheLoader || code == kFaultInTheLibrary) return;
  fprintf(stderr, "a library the check passed %s\n",
          code == kFaultElsewhere    ? "faulted outside its own code while it was loaded"
          : code == kLoaderAssertion ? "ended the loader in an assertion"
          : WIFSIGNALED(status)      ? "ended the loading process by a signal"
                                     : "ended the loading process unexpectedly");
  std::abort();
}

}  // namespace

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
  LoadOrDie(data, size);
  return 0;
}
