// What Spendpanel.ocx tells the shared export piece: its type library, its one creatable class,
// the toolbox picture and the version block.
#include <iterator>

#include "automation/library_exports.h"
#include "expense_control/expense_detail_control.h"
#include "expense_control/type_library.h"

namespace automation {

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("Spendpanel.ocx", "Spendpanel");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout,
      "Spendpanel.ocx",
      &expense_control::kTypeLibrary,
      &kToolboxBitmap,
      1,
      &version,
  };
  static const ClassEntry classes[] = {
      {&expense_control::kExpenseDetailClass, &expense_control::CreateExpenseDetailControl},
  };
  static const ComponentLibrary library = {&description, classes,
                                           static_cast<uint32_t>(std::size(classes))};
  return library;
}

}  // namespace automation
