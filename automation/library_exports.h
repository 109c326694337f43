// What a component library tells the shared export piece (library_exports.cc), which defines the
// library's only visible symbols with C linkage:
//
//   HRESULT DllGetClassObject(const CLSID&, const IID&, void**);
//   HRESULT DllCanUnloadNow();        // S_OK when no object and no lock is alive, else S_FALSE
//   HRESULT DllRegisterServer();      // writes this library's classes into the registry file
//   HRESULT DllUnregisterServer();    // removes this library's entries, and only those
//   const LibraryDescription* DllGetLibraryDescription();
//
// Each library defines ThisComponentLibrary() once.
#ifndef AUTOMATION_LIBRARY_EXPORTS_H_
#define AUTOMATION_LIBRARY_EXPORTS_H_

#include <cstdint>

#include "automation/com.h"
#include "automation/type_description.h"

namespace automation {

// A bitmap resource as a complete BMP file image (BITMAPFILEHEADER onwards).
struct BitmapResource {
  uint16_t id;
  uint16_t width, height;
  uint16_t bits_per_pixel;
  const uint8_t* bmp;
  uint32_t size;
};

struct VersionBlock {
  uint16_t file_version[4];          // 1, 0, 0, 0
  uint16_t product_version[4];       // 1, 0, 0, 0
  const char* file_version_text;     // "1.00"
  const char* product_version_text;  // "1.00"
  const char* product_name;
  const char* original_file_name;  // "Spendpanel.ocx"
  bool ole_self_register;          // the "OLESelfRegister" marker
};

// What a host reads from a library without creating anything. Version 1 of the layout.
constexpr uint32_t kLibraryDescriptionLayout = 1;
struct LibraryDescription {
  uint32_t layout;  // kLibraryDescriptionLayout
  const char* file_name;
  const TypeLibraryDescription* type_library;  // resource TYPELIB 1
  const BitmapResource* bitmaps;
  uint32_t bitmap_count;
  const VersionBlock* version;
};

// One creatable class: how the class factory makes a new instance (reference count 1).
struct ClassEntry {
  const ClassDescription* description;
  IUnknown* (*create)();
};

struct ComponentLibrary {
  const LibraryDescription* description;
  const ClassEntry* classes;
  uint32_t class_count;
};

// Defined by each component library.
const ComponentLibrary& ThisComponentLibrary();

// The 16 x 15, 16-colour toolbox picture the three control libraries share (resource 30000).
extern const BitmapResource kToolboxBitmap;
// The version block every deliverable carries (1.0.0.0, "1.00", OLESelfRegister); the file name
// differs per library, so a library copies it and sets `original_file_name`.
VersionBlock StandardVersionBlock(const char* original_file_name, const char* product_name);

// Signatures of the exports, for hosts that look them up with dlsym.
using DllGetClassObjectFunction = HRESULT (*)(const CLSID&, const IID&, void**);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllGetLibraryDescriptionFunction = const LibraryDescription* (*)();

}  // namespace automation

#endif  // AUTOMATION_LIBRARY_EXPORTS_H_
