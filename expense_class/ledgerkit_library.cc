// What the library Ledgerkit.dll tells its export piece: its description (type library,
// version block; no bitmaps, the class has no user interface) and its one creatable class.
#include "automation/library_exports.h"
#include "expense_class/expense_detail.h"
#include "expense_class/ledgerkit_type_library.h"

namespace automation {

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("Ledgerkit.dll", "Ledgerkit");
  static const LibraryDescription description = {kLibraryDescriptionLayout,
                                                 "Ledgerkit.dll",
                                                 &expense_class::kLedgerkitTypeLibrary,
                                                 nullptr,
                                                 0,
                                                 &version};
  static const ClassEntry classes[] = {
      {&expense_class::kExpenseDetailClass, &expense_class::ExpenseDetail::Create}};
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
