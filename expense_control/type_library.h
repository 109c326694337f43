// The type description of Spendpanel: library, the control class ctlExpenseDetail, its dispatch
// interface _ctlExpenseDetail, its event interface __ctlExpenseDetail and the two enumerations
// the events use. Constant data compiled into the library; hosts read it through the library's
// description accessor or the control's IDispatch::GetTypeInfo.
#ifndef EXPENSE_CONTROL_TYPE_LIBRARY_H_
#define EXPENSE_CONTROL_TYPE_LIBRARY_H_

#include <cstdint>

#include "automation/type_description.h"

namespace expense_control {

// DISPIDs of _ctlExpenseDetail. The data properties count down from the first one declared.
namespace dispid {
constexpr automation::DISPID kDateSubmitted = 0x68030000;
constexpr automation::DISPID kDatePurchased = 0x68030001;
constexpr automation::DISPID kDescription = 0x68030002;
constexpr automation::DISPID kAmountSpent = 0x68030003;
constexpr automation::DISPID kExpenseType = 0x68030004;
constexpr automation::DISPID kEmployeeId = 0x68030005;
constexpr automation::DISPID kExpenseId = 0x68030006;
constexpr automation::DISPID kDatabaseName = 0x68030007;
constexpr automation::DISPID kCaption = 0x68030008;

// Events of __ctlExpenseDetail.
constexpr automation::DISPID kDataChanged = 1;
constexpr automation::DISPID kValidateData = 2;
}  // namespace dispid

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
extern const automation::InterfaceDescription kExpenseDetailEvents;     // __ctlExpenseDetail
extern const automation::ClassDescription kExpenseDetailClass;          // ctlExpenseDetail
extern const automation::TypeLibraryDescription kTypeLibrary;           // Spendpanel 29.0

}  // namespace expense_control

#endif  // EXPENSE_CONTROL_TYPE_LIBRARY_H_
