/*
 * Builds the constant descriptions through which Ledgerkit's one class is published and
 * dispatched. A single table of rows ties member names, numbers and types to functions of
 * IExpenseDetail, and the interface description, the invokers and the slots are all taken from it,
 * so they cannot drift apart. The class description points to the interface, and the type library
 * description points to both; the library's entry code hands out the addresses of the last two.
 */
#include "expense_class/ledgerkit_type_library.h"

#include "expense_class/expense_detail.h"
#include "expense_class/expense_detail_interface.h"

namespace expense_class {

using automation::PARAMFLAG_FIN;
using automation::VT_BSTR;
using automation::VT_CY;
using automation::VT_DATE;
using automation::VT_I4;

// Every member is bound to its slot of the typed interface IExpenseDetail, which declares them
// in this order (typed_interface_test.cc proves it); dispatch runs those slots.
struct ExpenseDetail::Members {
  using M = automation::Members<ExpenseDetail, IExpenseDetail>;
  using I = IExpenseDetail;
  // Row order fixes the slots, and a property takes one slot per accessor, Put before Get.
  // Counting from 0, Delete, Insert and Update are slots 0 to 2, strDbName's Put is 3 and its Get
  // 4, so MoveNext is 5, which the test expects at virtual function 7 + 5 = 12. Moving a row or
  // swapping Put and Get here without the same change in IExpenseDetail breaks that match. The
  // numbers are written out and do not follow position: down the table those of the methods rise
  // while those of the properties fall.
  static constexpr auto kRows = automation::MemberRows(
      M::Method<VT_BSTR>("Delete", 0x6003001A).Calls<&I::Delete>(),
      M::Method<VT_BSTR>("Insert", 0x6003001B).Calls<&I::Insert>(),
      M::Method<VT_BSTR>("Update", 0x6003001C).Calls<&I::Update>(),
      M::Property<VT_BSTR>("strDbName", 0x68030018)
          .Put<&I::put_strDbName>("strNewValue")
          .Get<&I::get_strDbName>(),
      M::Method<VT_BSTR>("MoveNext", 0x6003001D).Calls<&I::MoveNext>(),
      M::Method<VT_BSTR>("MovePrev", 0x6003001E).Calls<&I::MovePrev>(),
      M::Method<VT_BSTR>("MoveLast", 0x6003001F).Calls<&I::MoveLast>(),
      M::Method<VT_BSTR>("MoveFirst", 0x60030020).Calls<&I::MoveFirst>(),
      M::Property<VT_DATE>("dtmDateSubmitted", 0x68030017).Get<&I::get_dtmDateSubmitted>(),
      M::Property<VT_DATE>("dtmDatePurchased", 0x68030016)
          .Put<&I::put_dtmDatePurchased>("dtmNewValue")
          .Get<&I::get_dtmDatePurchased>(),
      M::Property<VT_BSTR>("strDescription", 0x68030015)
          .Put<&I::put_strDescription>("strNewValue")
          .Get<&I::get_strDescription>(),
      M::Property<VT_CY>("curAmountSpent", 0x68030014)
          .Put<&I::put_curAmountSpent>("curNewValue")
          .Get<&I::get_curAmountSpent>(),
      M::Method<VT_BSTR>("strSetExpenseType", 0x60030021)
          .Param({.name = "vData", .type = VT_BSTR, .flags = PARAMFLAG_FIN})
          .Calls<&I::strSetExpenseType>(),
      M::Property<VT_BSTR>("strExpenseType", 0x68030013).Get<&I::get_strExpenseType>(),
      M::Property<VT_BSTR>("strEmployeeId", 0x68030012)
          .Put<&I::put_strEmployeeId>("strNewValue")
          .Get<&I::get_strEmployeeId>(),
      M::Property<VT_I4>("lngExpenseId", 0x68030011).Get<&I::get_lngExpenseId>());
  // Computed at compile time from the finished rows, so a new row needs no second list.
  static constexpr auto kDescribed = automation::Describe(kRows);
};

namespace {
constexpr const auto& kMembers = ExpenseDetail::Members::kDescribed;
}  // namespace

// The header's extern declarations give this constant and the others it names external linkage; a
// namespace-scope const would otherwise be local to this file.
const automation::InterfaceDescription kExpenseDetailInterface =
    kMembers.Interface("_ExpenseDetail", IID_ExpenseDetail, automation::kClassInterfaceFlags);
// Both spans only view the static tables in Members and own nothing.
const std::span<const automation::MemberInvoker> kExpenseDetailInvokers = kMembers.invokers;
const std::span<const automation::MemberSlot> kExpenseDetailSlots =
    ExpenseDetail::Members::kRows.slots;

// TYPEFLAG_FCANCREATE marks the class as one that clients may create themselves.
const automation::ClassDescription kExpenseDetailClass = {"ExpenseDetail",
                                                          CLSID_ExpenseDetail,
                                                          automation::TYPEFLAG_FCANCREATE,
                                                          1,
                                                          0,
                                                          &kExpenseDetailInterface,
                                                          nullptr,
                                                          0,
                                                          0,
                                                          nullptr};

namespace {
// The 1 that follows kInterfaces below is its length and must grow with it.
const automation::InterfaceDescription* const kInterfaces[] = {&kExpenseDetailInterface};
}  // namespace

// The 2 and 0 after the library id are its version, 2.0.
const automation::TypeLibraryDescription kLedgerkitTypeLibrary = {"LedgerkitLib",
                                                                  LIBID_LedgerkitLib,
                                                                  2,
                                                                  0,
                                                                  automation::kLocaleEnglishUS,
                                                                  0,
                                                                  nullptr,
                                                                  &kExpenseDetailClass,
                                                                  1,
                                                                  kInterfaces,
                                                                  1,
                                                                  nullptr,
                                                                  0};

}  // namespace expense_class
