// The typed half of the dual interface _ExpenseDetail of Ledgerkit.ExpenseDetail: the 21
// members in slot order after IDispatch, each returning an HRESULT with its result in a final
// out parameter. The member table (ledgerkit_type_library.cc) binds each member to its slot
// here, and the class's tests prove the two orders are one. A caller that knows the interface at
// compile time asks QueryInterface for IID_ExpenseDetail and calls the slots directly; everyone
// else uses IDispatch.
//
// Strings returned are BSTRs the caller frees with SysFreeString; strings passed in are BSTRs
// the callee only borrows (a null BSTR is the empty text).
// Only put_strDbName raises errors: it fills `error` (when not null) with the number, source and
// description of the failure, as Invoke would. The record operations and strSetExpenseType
// never fail for the table's sake: they answer with a status ("OK", "EOF", "BOF" or the
// description of the error that stopped them).
#ifndef EXPENSE_CLASS_EXPENSE_DETAIL_INTERFACE_H_
#define EXPENSE_CLASS_EXPENSE_DETAIL_INTERFACE_H_

#include "automation/com.h"

namespace expense_class {

using automation::BSTR;
using automation::DATE;
using automation::HRESULT;

// clang-format off
constexpr automation::GUID LIBID_LedgerkitLib = {0xB3BDCDE2, 0x2BA6, 0x4BDD, {0x85, 0xF7, 0xB6, 0xA5, 0x0F, 0x57, 0x21, 0x24}};
constexpr automation::CLSID CLSID_ExpenseDetail = {0x00E94ADA, 0xAA64, 0x4857, {0xA8, 0x7F, 0x1F, 0xDC, 0x94, 0x00, 0x1E, 0xF1}};
constexpr automation::IID IID_ExpenseDetail = {0x9B3BB9CF, 0x6F1C, 0x4CB5, {0xA8, 0xF0, 0xCC, 0x82, 0xD0, 0x6A, 0x32, 0x34}};
// clang-format on

struct IExpenseDetail : automation::IDispatch {
  virtual HRESULT Delete(BSTR* status) = 0;
  virtual HRESULT Insert(BSTR* status) = 0;
  virtual HRESULT Update(BSTR* status) = 0;
  virtual HRESULT put_strDbName(BSTR name, automation::EXCEPINFO* error) = 0;
  virtual HRESULT get_strDbName(BSTR* name) = 0;
  virtual HRESULT MoveNext(BSTR* status) = 0;
  virtual HRESULT MovePrev(BSTR* status) = 0;
  virtual HRESULT MoveLast(BSTR* status) = 0;
  virtual HRESULT MoveFirst(BSTR* status) = 0;
  virtual HRESULT get_dtmDateSubmitted(DATE* value) = 0;
  virtual HRESULT put_dtmDatePurchased(DATE value) = 0;
  virtual HRESULT get_dtmDatePurchased(DATE* value) = 0;
  virtual HRESULT put_strDescription(BSTR value) = 0;
  virtual HRESULT get_strDescription(BSTR* value) = 0;
  virtual HRESULT put_curAmountSpent(automation::Currency value) = 0;
  virtual HRESULT get_curAmountSpent(automation::Currency* value) = 0;
  virtual HRESULT strSetExpenseType(BSTR vData, BSTR* status) = 0;
  virtual HRESULT get_strExpenseType(BSTR* value) = 0;
  virtual HRESULT put_strEmployeeId(BSTR value) = 0;
  virtual HRESULT get_strEmployeeId(BSTR* value) = 0;
  virtual HRESULT get_lngExpenseId(int32_t* value) = 0;

 protected:
  ~IExpenseDetail() = default;
};

}  // namespace expense_class

#endif  // EXPENSE_CLASS_EXPENSE_DETAIL_INTERFACE_H_
