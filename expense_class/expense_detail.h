// ExpenseDetail: the expense record without a user interface. A client assigns the database name
// to strDbName, moves through the table Expenses, reads and sets the record's fields, and stores
// the record with Insert or Update or removes the current row with Delete.
//
// The seven record operations and strSetExpenseType answer with a status instead of raising:
// "OK" when the work is done, "EOF" or "BOF" when there is no row to move to, and otherwise the
// description of the error that stopped the operation. Only the put of strDbName raises, with
// the engine's error unchanged.
#ifndef EXPENSE_CLASS_EXPENSE_DETAIL_H_
#define EXPENSE_CLASS_EXPENSE_DETAIL_H_

#include <span>
#include <string>

#include "automation/automation_object.h"
#include "expense_class/expense_detail_interface.h"
#include "expense_record/expense_binding.h"
#include "expense_record/expense_record.h"

namespace expense_class {

inline constexpr std::u16string_view kStatusOk = u"OK";
inline constexpr std::u16string_view kStatusEof = u"EOF";
inline constexpr std::u16string_view kStatusBof = u"BOF";
// The source of the errors the class raises itself.
inline constexpr std::u16string_view kExpenseDetailSource = u"Ledgerkit.ExpenseDetail";

class ExpenseDetail final : public automation::AutomationObject, public IExpenseDetail {
 public:
  // A new instance holds no database and a cleared record. Reference count 1.
  ExpenseDetail();

  // The creation function of the class factory.
  static automation::IUnknown* Create();

  // The member table of _ExpenseDetail (ledgerkit_type_library.cc).
  struct Members;

  // ---- The operations, as both the dispatch and the typed interface reach them.
  std::u16string DeleteRow();
  std::u16string InsertRow();
  std::u16string UpdateRow();
  std::u16string MoveToNext();
  std::u16string MoveToPrevious();
  std::u16string MoveToLast();
  std::u16string MoveToFirst();
  std::u16string SetExpenseType(std::u16string_view type);
  // Raises the engine's failure unchanged (ComError).
  void PutDbName(std::u16string_view name);

  const expense_record::ExpenseRecord& record() const { return record_; }
  const std::u16string& db_name() const { return binding_.name(); }

  // ---- IUnknown and IDispatch: both bases reach the one implementation of AutomationObject.
  HRESULT QueryInterface(const automation::IID& iid, void** out) override;
  uint32_t AddRef() override { return AutomationObject::AddRef(); }
  uint32_t Release() override { return AutomationObject::Release(); }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    return AutomationObject::GetTypeInfoCount(count);
  }
  HRESULT GetTypeInfo(uint32_t index, automation::LCID lcid,
                      const automation::InterfaceDescription** info) override {
    return AutomationObject::GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, automation::LCID lcid,
                        automation::DISPID* ids) override {
    return AutomationObject::GetIDsOfNames(names, count, lcid, ids);
  }
  HRESULT Invoke(automation::DISPID id, automation::LCID lcid, uint16_t flags,
                 automation::DISPPARAMS* params, automation::VARIANT* result,
                 automation::EXCEPINFO* exception, uint32_t* arg_error) override {
    return AutomationObject::Invoke(id, lcid, flags, params, result, exception, arg_error);
  }

  // ---- The typed slots of _ExpenseDetail.
  HRESULT Delete(BSTR* status) override;
  HRESULT Insert(BSTR* status) override;
  HRESULT Update(BSTR* status) override;
  HRESULT put_strDbName(BSTR name, automation::EXCEPINFO* error) override;
  HRESULT get_strDbName(BSTR* name) override;
  HRESULT MoveNext(BSTR* status) override;
  HRESULT MovePrev(BSTR* status) override;
  HRESULT MoveLast(BSTR* status) override;
  HRESULT MoveFirst(BSTR* status) override;
  HRESULT get_dtmDateSubmitted(DATE* value) override;
  HRESULT put_dtmDatePurchased(DATE value) override;
  HRESULT get_dtmDatePurchased(DATE* value) override;
  HRESULT put_strDescription(BSTR value) override;
  HRESULT get_strDescription(BSTR* value) override;
  HRESULT put_curAmountSpent(automation::Currency value) override;
  HRESULT get_curAmountSpent(automation::Currency* value) override;
  HRESULT strSetExpenseType(BSTR vData, BSTR* status) override;
  HRESULT get_strExpenseType(BSTR* value) override;
  HRESULT put_strEmployeeId(BSTR value) override;
  HRESULT get_strEmployeeId(BSTR* value) override;
  HRESULT get_lngExpenseId(int32_t* value) override;

 protected:
  // Closes the recordset, then the database, ignoring every failure.
  ~ExpenseDetail() override;

 private:
  // Runs one record operation on the held recordset: its status, or the description of the
  // error that stopped it (the error is then cleared: nothing reaches the caller).
  template <class Operation>
  std::u16string RunRecordOperation(Operation&& operation);

  expense_record::ExpenseRecord record_;
  expense_record::ExpenseBinding binding_;
};

}  // namespace expense_class

#endif  // EXPENSE_CLASS_EXPENSE_DETAIL_H_
