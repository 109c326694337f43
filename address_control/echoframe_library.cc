// What Echoframe.ocx exports: its type library, toolbox picture, version block and the one
// class its factory makes.
#include "address_control/ctl_address.h"
#include "address_control/echoframe_type_library.h"
#include "automation/library_exports.h"

namespace automation {

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("Echoframe.ocx", "Echoframe");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout,
      "Echoframe.ocx",
      &address_control::kEchoframeTypeLibrary,
      &kToolboxBitmap,
      1,
      &version,
  };
  static const ClassEntry classes[] = {
      {&address_control::kAddressClass, &address_control::CtlAddress::Create},
  };
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
