#include "expense_class/ledgerkit_type_library.h"

#include "expense_class/expense_detail_interface.h"

namespace expense_class {

using automation::MemberDescription;
using automation::MemberKind;
using automation::ParamDescription;
using automation::PARAMFLAG_FIN;
using automation::VT_BSTR;
using automation::VT_CY;
using automation::VT_DATE;
using automation::VT_I4;

namespace {

constexpr MemberKind kMethod = MemberKind::kMethod;
constexpr MemberKind kGet = MemberKind::kPropertyGet;
constexpr MemberKind kPut = MemberKind::kPropertyPut;

// Put values and vData pass in by value.
constexpr ParamDescription kStringValue[] = {
    {"strNewValue", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kCurrencyValue[] = {
    {"curNewValue", VT_CY, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kDateValue[] = {{"dtmNewValue", VT_DATE, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kExpenseTypeArgument[] = {
    {"vData", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};

// clang-format off
constexpr MemberDescription kMembers[] = {
    {"Delete",            dispid::kDelete,            kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"Insert",            dispid::kInsert,            kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"Update",            dispid::kUpdate,            kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"strDbName",         dispid::kStrDbName,         kPut,    VT_BSTR, nullptr, kStringValue,         1, 0, nullptr},
    {"strDbName",         dispid::kStrDbName,         kGet,    VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"MoveNext",          dispid::kMoveNext,          kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"MovePrev",          dispid::kMovePrev,          kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"MoveLast",          dispid::kMoveLast,          kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"MoveFirst",         dispid::kMoveFirst,         kMethod, VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"dtmDateSubmitted",  dispid::kDtmDateSubmitted,  kGet,    VT_DATE, nullptr, nullptr,              0, 0, nullptr},
    {"dtmDatePurchased",  dispid::kDtmDatePurchased,  kPut,    VT_DATE, nullptr, kDateValue,           1, 0, nullptr},
    {"dtmDatePurchased",  dispid::kDtmDatePurchased,  kGet,    VT_DATE, nullptr, nullptr,              0, 0, nullptr},
    {"strDescription",    dispid::kStrDescription,    kPut,    VT_BSTR, nullptr, kStringValue,         1, 0, nullptr},
    {"strDescription",    dispid::kStrDescription,    kGet,    VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"curAmountSpent",    dispid::kCurAmountSpent,    kPut,    VT_CY,   nullptr, kCurrencyValue,       1, 0, nullptr},
    {"curAmountSpent",    dispid::kCurAmountSpent,    kGet,    VT_CY,   nullptr, nullptr,              0, 0, nullptr},
    {"strSetExpenseType", dispid::kStrSetExpenseType, kMethod, VT_BSTR, nullptr, kExpenseTypeArgument, 1, 0, nullptr},
    {"strExpenseType",    dispid::kStrExpenseType,    kGet,    VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"strEmployeeId",     dispid::kStrEmployeeId,     kPut,    VT_BSTR, nullptr, kStringValue,         1, 0, nullptr},
    {"strEmployeeId",     dispid::kStrEmployeeId,     kGet,    VT_BSTR, nullptr, nullptr,              0, 0, nullptr},
    {"lngExpenseId",      dispid::kLngExpenseId,      kGet,    VT_I4,   nullptr, nullptr,              0, 0, nullptr},
};
// clang-format on

static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == 21);

}  // namespace

const automation::InterfaceDescription kExpenseDetailInterface = {
    "_ExpenseDetail",
    IID_ExpenseDetail,
    automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FDUAL |
        automation::TYPEFLAG_FNONEXTENSIBLE | automation::TYPEFLAG_FOLEAUTOMATION |
        automation::TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kMembers,
    sizeof(kMembers) / sizeof(kMembers[0]),
    nullptr};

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
const automation::InterfaceDescription* const kInterfaces[] = {&kExpenseDetailInterface};
}  // namespace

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
