// The type description of the library Ledgerkit (type library LedgerkitLib 2.0): the creatable
// class ExpenseDetail and its dual interface _ExpenseDetail with the 21 members in slot order.
#ifndef EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_
#define EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_

#include <span>

#include "automation/member_table.h"
#include "automation/type_description.h"

namespace expense_class {

extern const automation::InterfaceDescription kExpenseDetailInterface;
// From the same table: the accessor of each slot, and the slots themselves (for the check that
// the typed interface follows the table).
extern const std::span<const automation::MemberInvoker> kExpenseDetailInvokers;
extern const std::span<const automation::MemberSlot> kExpenseDetailSlots;
extern const automation::ClassDescription kExpenseDetailClass;
extern const automation::TypeLibraryDescription kLedgerkitTypeLibrary;

}  // namespace expense_class

#endif  // EXPENSE_CLASS_LEDGERKIT_TYPE_LIBRARY_H_
