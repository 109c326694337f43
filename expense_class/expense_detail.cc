/*
 * Implements an automation object that keeps one expense record in memory and works on table rows
 * through the recordset its binding holds. A successful move reads a row into the record, the
 * property slots read and change the record's fields, and insert, update and delete pass the
 * record to the recordset. The typed slots are thin wrappers that turn the results of the inner
 * methods into BSTRs and HRESULTs. Record operations report most failures as status text, while a
 * failure to bind the database name is raised as an error.
 */
#include "expense_class/expense_detail.h"

#include <exception>
#include <new>

#include "automation/date_time.h"
#include "automation/error.h"
#include "expense_class/ledgerkit_type_library.h"
#include "expense_record/expense_type_rule.h"
#include "expense_record/record_operations.h"

namespace expense_class {

using automation::ComError;
using automation::Variant;
using database_engine::Recordset;
using expense_record::ClearRecord;
using expense_record::ReadRecord;

namespace {

// The class always names the id column this way.
constexpr std::u16string_view kIdColumn = u"ExpenseID";

}  // namespace

ExpenseDetail::ExpenseDetail() : AutomationObject(kExpenseDetailClass, kExpenseDetailInvokers) {
  // Clearing here gives the property getters defined values before any row has been read.
  ClearRecord(record_);
}

ExpenseDetail::~ExpenseDetail() {
  // An exception must not leave a destructor, so a failure to close is dropped.
  binding_.CloseIgnoringErrors();
}

automation::IUnknown* ExpenseDetail::Create() {
  // The caller gets the IUnknown reached through IExpenseDetail, the same base that QueryInterface
  // hands out for IID_ExpenseDetail. No AddRef is made here, so the reference count is the one the
  // constructor leaves.
  return static_cast<automation::IDispatch*>(static_cast<IExpenseDetail*>(new ExpenseDetail));
}

// Inline into each operation: a move's last step resets an SQLite statement (system calls on
// the file's locks), and each frame above it costs a mispredicted return.
template <class Operation>
[[gnu::always_inline]] inline std::u16string ExpenseDetail::RunRecordOperation(
    Operation&& operation) {
  try {
    // The recordset is fetched inside the try, so a failure to get it becomes status text just as
    // a failure of the operation does.
    return std::u16string(operation(binding_.HeldRecordset(kExpenseDetailSource)));
  } catch (const ComError& pending) {
    return pending.description();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must stay ahead of the general
    // one or it would never run.
    throw;  // no status can be built without memory: the boundary reports it
  } catch (const std::exception& other) {
    // This ComError is never thrown; it is built only so that its description can serve as the
    // status.
    return ComError(automation::error_number::kAutomationError,
                    std::u16string(kExpenseDetailSource), automation::Utf16FromUtf8(other.what()))
        .description();
  }
}

// ---- Record operations.

std::u16string ExpenseDetail::InsertRow() {
  return RunRecordOperation([this](Recordset& recordset) {
    // kStatusOk is reached only when InsertRecord returns normally; a throw skips it and its
    // description becomes the status. The update and delete below work the same way.
    expense_record::InsertRecord(record_, recordset, nullptr, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::UpdateRow() {
  return RunRecordOperation([this](Recordset& recordset) {
    expense_record::UpdateRecord(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::DeleteRow() {
  return RunRecordOperation([this](Recordset& recordset) {
    expense_record::DeleteRecordAndAdvance(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

namespace {

// BOF, then EOF: both only on an empty table.
bool IsEmpty(Recordset& recordset) {
  // Reading both flags into locals makes both calls happen, in this order. Returning
  // `recordset.Bof() && recordset.Eof()` would skip Eof whenever Bof is false.
  bool bof = recordset.Bof();
  bool eof = recordset.Eof();
  return bof && eof;
}

}  // namespace

std::u16string ExpenseDetail::MoveToFirst() {
  return RunRecordOperation([this](Recordset& recordset) {
    // An empty table is answered before any move is tried, and the record keeps the values it had.
    if (IsEmpty(recordset)) return kStatusBof;
    recordset.MoveFirst();
    ReadRecord(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::MoveToPrevious() {
  return RunRecordOperation([this](Recordset& recordset) {
    if (IsEmpty(recordset)) return kStatusBof;
    recordset.MovePrevious();
    // Stepping back from the first row ends here without a read: the recordset stands at BOF while
    // the record still holds the row read before.
    if (recordset.Bof()) return kStatusBof;
    ReadRecord(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::MoveToNext() {
  return RunRecordOperation([this](Recordset& recordset) {
    if (IsEmpty(recordset)) return kStatusEof;
    recordset.MoveNext();
    // Stepping past the last row likewise leaves the record unread, so the getters go on giving
    // the earlier row's values.
    if (recordset.Eof()) return kStatusEof;
    ReadRecord(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::MoveToLast() {
  return RunRecordOperation([this](Recordset& recordset) {
    // An empty table gives kStatusEof here, where MoveToFirst gives kStatusBof.
    if (IsEmpty(recordset)) return kStatusEof;
    recordset.MoveLast(0);
    ReadRecord(record_, recordset, kIdColumn);
    return kStatusOk;
  });
}

std::u16string ExpenseDetail::SetExpenseType(std::u16string_view type) {
  std::optional<std::u16string> accepted = expense_record::AcceptExpenseType(type);
  // A refused type returns before the assignment, so the record keeps its earlier type. An
  // accepted one is stored as AcceptExpenseType returned it, not as the caller wrote it.
  if (!accepted) return expense_record::ExpenseTypeRefusalText();
  record_.strExpenseType = std::move(*accepted);
  return std::u16string(kStatusOk);
}

// A property put has no status text to return, so a failure leaves here as an exception, and
// put_strDbName passes it through GuardBoundary together with the caller's EXCEPINFO.
void ExpenseDetail::PutDbName(std::u16string_view name) {
  try {
    binding_.Bind(name);
  } catch (const ComError& pending) {
    // Only the number is given: source and description come from the pending error, so the
    // caller receives the failure unchanged.
    automation::RaiseError(pending.number(), std::nullopt, std::nullopt, &pending);
  }
}

// ---- IUnknown.

HRESULT ExpenseDetail::QueryInterface(const automation::IID& iid, void** out) {
  // A null `out` is not answered here; it goes to the base class along with every other interface
  // id.
  if (iid == IID_ExpenseDetail && out != nullptr) {
    // The dual interface: dispatch and typed slots in one table.
    *out = static_cast<IExpenseDetail*>(this);
    // By COM's rules the caller owns a reference to each interface pointer it receives and
    // releases it later.
    AddRef();
    return automation::S_OK;
  }
  return AutomationObject::QueryInterface(iid, out);
}

// ---- Dispatch.

// ---- The typed slots.

namespace {

// A slot with a text result: the text produced, or the failure as the HRESULT (nothing is run
// when there is nowhere to put the result).
template <class Produce>
HRESULT TextSlot(BSTR* out, Produce&& produce) noexcept {
  if (out == nullptr) return automation::E_POINTER;
  *out = nullptr;
  // `*out` is null before this runs, so a failed call never leaves a stale pointer behind.
  // `produce` may return a view, as the text getters do: the characters are copied into the new
  // BSTR while the member they belong to is still alive. The caller then owns that BSTR.
  return automation::GuardBoundary(nullptr, [&] { *out = automation::SysAllocString(produce()); });
}

// Serves dates, amounts and ids, plain values whose copying cannot throw, so it does without
// GuardBoundary.
template <class Value>
HRESULT ValueSlot(Value* out, Value value) noexcept {
  if (out == nullptr) return automation::E_POINTER;
  *out = value;
  return automation::S_OK;
}

template <class Body>
HRESULT PutSlot(Body&& body) noexcept {
  // Assigning text may run out of memory, and an exception leaving this noexcept function would
  // end the process, so the body runs inside GuardBoundary.
  return automation::GuardBoundary(nullptr, std::forward<Body>(body));
}

}  // namespace

// A delete that fails with a ComError still succeeds as a call and puts the error's description in
// `status`, so callers must look at the text and not only at the HRESULT. Insert, Update and the
// moves behave alike.
HRESULT ExpenseDetail::Delete(BSTR* status) {
  return TextSlot(status, [this] { return DeleteRow(); });
}
HRESULT ExpenseDetail::Insert(BSTR* status) {
  return TextSlot(status, [this] { return InsertRow(); });
}
HRESULT ExpenseDetail::Update(BSTR* status) {
  return TextSlot(status, [this] { return UpdateRow(); });
}
HRESULT ExpenseDetail::put_strDbName(BSTR name, automation::EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] { PutDbName(automation::BstrView(name)); });
}
HRESULT ExpenseDetail::get_strDbName(BSTR* name) {
  return TextSlot(name, [this] { return std::u16string_view(binding_.name()); });
}
HRESULT ExpenseDetail::MoveNext(BSTR* status) {
  return TextSlot(status, [this] { return MoveToNext(); });
}
HRESULT ExpenseDetail::MovePrev(BSTR* status) {
  return TextSlot(status, [this] { return MoveToPrevious(); });
}
HRESULT ExpenseDetail::MoveLast(BSTR* status) {
  return TextSlot(status, [this] { return MoveToLast(); });
}
HRESULT ExpenseDetail::MoveFirst(BSTR* status) {
  return TextSlot(status, [this] { return MoveToFirst(); });
}
HRESULT ExpenseDetail::get_dtmDateSubmitted(DATE* value) {
  return ValueSlot(value, record_.dtmDateSubmitted);
}
HRESULT ExpenseDetail::put_dtmDatePurchased(DATE value) {
  // A put changes only the record in memory; the table is not touched until Insert or Update runs.
  record_.dtmDatePurchased = value;
  return automation::S_OK;
}
HRESULT ExpenseDetail::get_dtmDatePurchased(DATE* value) {
  return ValueSlot(value, record_.dtmDatePurchased);
}
HRESULT ExpenseDetail::put_strDescription(BSTR value) {
  return PutSlot([&] { record_.strDescription = automation::BstrView(value); });
}
HRESULT ExpenseDetail::get_strDescription(BSTR* value) {
  return TextSlot(value, [this] { return std::u16string_view(record_.strDescription); });
}
HRESULT ExpenseDetail::put_curAmountSpent(automation::Currency value) {
  record_.curAmountSpent = value;
  return automation::S_OK;
}
HRESULT ExpenseDetail::get_curAmountSpent(automation::Currency* value) {
  return ValueSlot(value, record_.curAmountSpent);
}
HRESULT ExpenseDetail::strSetExpenseType(BSTR vData, BSTR* status) {
  // With a null `status` TextSlot returns before calling SetExpenseType, so the type is not set at
  // all.
  return TextSlot(status, [&] { return SetExpenseType(automation::BstrView(vData)); });
}
HRESULT ExpenseDetail::get_strExpenseType(BSTR* value) {
  return TextSlot(value, [this] { return std::u16string_view(record_.strExpenseType); });
}
HRESULT ExpenseDetail::put_strEmployeeId(BSTR value) {
  return PutSlot([&] { record_.strEmployeeId = automation::BstrView(value); });
}
HRESULT ExpenseDetail::get_strEmployeeId(BSTR* value) {
  return TextSlot(value, [this] { return std::u16string_view(record_.strEmployeeId); });
}
HRESULT ExpenseDetail::get_lngExpenseId(int32_t* value) {
  // The id is 32 bits wide here, which is why the engine's write rules keep stored ids within a
  // Long.
  return ValueSlot(value, record_.lngExpenseId);
}

}  // namespace expense_class
