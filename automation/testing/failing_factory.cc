// FailingFactory.dll: a library whose one class cannot be made, for the loader's and the verify
// tool's report of a failing class factory.
#include "automation/error.h"
#include "automation/library_exports.h"

namespace automation {
namespace {

// clang-format off
constexpr GUID kLibraryId = {0x7F0B2C11, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x90, 0x01}};
constexpr CLSID kClassId = {0x7F0B2C11, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x90, 0x02}};
constexpr IID kInterfaceId = {0x7F0B2C11, 0x0D4A, 0x4C55, {0x8A, 0x21, 0x10, 0x33, 0x5E, 0x7A, 0x90, 0x03}};
// clang-format on

const InterfaceDescription kInterface = {
    "_Broken", kInterfaceId, TYPEFLAG_FDISPATCHABLE, 1, 0, nullptr, 0, nullptr};
// Described as creatable, so the failure comes from running CreateBroken and not from the
// description.
const ClassDescription kClass = {
    "Broken", kClassId, TYPEFLAG_FCANCREATE, 1, 0, &kInterface, nullptr, 0, 0, nullptr};
constexpr const InterfaceDescription* kInterfaces[] = {&kInterface};
const TypeLibraryDescription kTypeLibrary = {
    "FailingFactoryLib", kLibraryId, 1,       0, kLocaleEnglishUS, 0, nullptr, &kClass, 1,
    kInterfaces,         1,          nullptr, 0};

// Throws on every call and so never returns a pointer, not even null.
IUnknown* CreateBroken() {
  throw ComError(1001, u"FailingFactory.Broken", u"The broken class never starts.");
}

}  // namespace

// The statics are built on the first call and live on, since the result points into them. Each is
// declared before the one that takes its address, and the final 1 must match the number of entries
// in `classes`.
const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("FailingFactory.dll", "FailingFactory");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout, "FailingFactory.dll", &kTypeLibrary, nullptr, 0, &version,
  };
  static const ClassEntry classes[] = {{&kClass, &CreateBroken}};
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
