// The type description of Spendpanel: library, the control class ctlExpenseDetail, its dispatch
// interface _ctlExpenseDetail, its event interface __ctlExpenseDetail and the two enumerations
// the events use. Constant data compiled into the library; hosts read it through the library's
// description accessor or the control's IDispatch::GetTypeInfo.
#ifndef EXPENSE_CONTROL_TYPE_LIBRARY_H_
#define EXPENSE_CONTROL_TYPE_LIBRARY_H_

#include <cstdint>
#include <span>

#include "automation/member_table.h"
#include "automation/type_description.h"

namespace expense_control {

// The events of __ctlExpenseDetail, as the control fires them.
enum ExpenseDetailEvent : automation::DISPID {
  kDataChanged = 1,
  kValidateData = 2,
};

// EXP_CHANGE_TYPE: what ValidateData asks about.
enum ChangeType : int32_t {
  expAddNewValidate = 0,
  expUpdateValidate = 1,
  expDeleteValidate = 2,
};

// EXP_RESPONSE_TYPE: the container's answer in ValidateData's Response.
enum ResponseType : int32_t {
  expOk = 0,
  expCancel = 1,
};

// The misc-status flags the class registers with: recompose on resize, cannot link inside,
// inside out, activate when visible, set client site first.
constexpr uint32_t kMiscStatus = 0x20191;

extern const automation::InterfaceDescription kExpenseDetailInterface;  // _ctlExpenseDetail
// The accessor of each slot of _ctlExpenseDetail, from the same table.
extern const std::span<const automation::MemberInvoker> kExpenseDetailInvokers;
extern const automation::InterfaceDescription kExpenseDetailEvents;  // __ctlExpenseDetail
extern const automation::ClassDescription kExpenseDetailClass;       // ctlExpenseDetail
extern const automation::TypeLibraryDescription kTypeLibrary;        // Spendpanel 29.0

}  // namespace expense_control

#endif  // EXPENSE_CONTROL_TYPE_LIBRARY_H_
