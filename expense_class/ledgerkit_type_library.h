// The type description of the library Ledgerkit (type library LedgerkitLib 2.0): the creatable
// class ExpenseDetail and its dual interface _ExpenseDetail with the 21 members in slot order.
#ifndef EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_
#define EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_

#include "automation/type_description.h"

namespace expense_class {

extern const automation::InterfaceDescription kExpenseDetailInterface;
extern const automation::ClassDescription kExpenseDetailClass;
extern const automation::TypeLibraryDescription kLedgerkitTypeLibrary;

}  // namespace expense_class

#endif  // EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_
