// CrashingFactory.dll: a library whose one class takes the process down when it is made, for
// the verify tool's report of a crash (it verifies each library in a process of its own). With
// CRASHING_FACTORY_HANGS set it never returns instead, for the report of a hang. With
// CRASHING_FACTORY_AT_START set, its start-up code does what that names as the library is
// loaded: "exit" (exit(0), as a library that thinks it is a program does), "crash" (abort) or
// "hang".
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "automation/library_exports.h"

namespace automation {
namespace {

// clang-format off
constexpr GUID kLibraryId = {0x7F0B2C12, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x91, 0x01}};
constexpr CLSID kClassId = {0x7F0B2C12, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x91, 0x02}};
constexpr IID kInterfaceId = {0x7F0B2C12, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x91, 0x03}};
// clang-format on

const InterfaceDescription kInterface = {
    "_Crash", kInterfaceId, TYPEFLAG_FDISPATCHABLE, 1, 0, nullptr, 0, nullptr};
const ClassDescription kClass = {
    "Crash", kClassId, TYPEFLAG_FCANCREATE, 1, 0, &kInterface, nullptr, 0, 0, nullptr};
constexpr const InterfaceDescription* kInterfaces[] = {&kInterface};
const TypeLibraryDescription kTypeLibrary = {
    "CrashingFactoryLib", kLibraryId, 1,       0, kLocaleEnglishUS, 0, nullptr, &kClass, 1,
    kInterfaces,          1,          nullptr, 0};

// abort, not a wild pointer: the sanitizers report a SIGSEGV and exit, but let SIGABRT through,
// so the crash looks the same in every build.
IUnknown* CreateCrash() {
  while (std::getenv("CRASHING_FACTORY_HANGS") != nullptr) pause();
  std::abort();
}

const bool kStartedUp = [] {
  const char* what = std::getenv("CRASHING_FACTORY_AT_START");
  if (what == nullptr) return true;
  if (strcmp(what, "exit") == 0) std::exit(0);
  if (strcmp(what, "crash") == 0) std::abort();
  if (strcmp(what, "hang") == 0)
    for (;;) pause();
  return true;
}();

}  // namespace

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version =
      StandardVersionBlock("CrashingFactory.dll", "CrashingFactory");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout, "CrashingFactory.dll", &kTypeLibrary, nullptr, 0, &version,
  };
  static const ClassEntry classes[] = {{&kClass, &CreateCrash}};
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
