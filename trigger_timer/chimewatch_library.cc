// What Chimewatch.ocx exports: its type library, toolbox picture, version block and the one
// class its factory makes.
#include "automation/library_exports.h"
#include "trigger_timer/chimewatch_type_library.h"
#include "trigger_timer/ctl_chimewatch.h"

namespace automation {

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("Chimewatch.ocx", "Chimewatch");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout,
      "Chimewatch.ocx",
      &trigger_timer::kChimewatchTypeLibrary,
      &kToolboxBitmap,
      1,
      &version,
  };
  static const ClassEntry classes[] = {
      {&trigger_timer::kChimewatchClass, &trigger_timer::CtlChimewatch::Create},
  };
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
