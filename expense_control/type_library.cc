#include "expense_control/type_library.h"

#include <iterator>

#include "automation/com.h"
#include "control_host/host_interfaces.h"

namespace expense_control {
namespace {

using automation::ClassDescription;
using automation::EnumDescription;
using automation::EnumMemberDescription;
using automation::InterfaceDescription;
using automation::MemberDescription;
using automation::MemberKind;
using automation::ParamDescription;
using automation::TypeLibraryDescription;

constexpr MemberKind kGet = MemberKind::kPropertyGet;
constexpr MemberKind kPut = MemberKind::kPropertyPut;
constexpr uint32_t kHiddenData = automation::FUNCFLAG_FNONBROWSABLE;
// The toolbox picture every control library carries as bitmap resource 30000.
constexpr uint16_t kToolboxBitmapId = 30000;

// The one value parameter of each setter, named as the setters have always named it.
const ParamDescription kStringValue[] = {
    {"strNewValue", automation::VT_BSTR, false, automation::PARAMFLAG_FIN, nullptr}};
const ParamDescription kCurrencyValue[] = {
    {"curNewValue", automation::VT_CY, false, automation::PARAMFLAG_FIN, nullptr}};
const ParamDescription kDateValue[] = {
    {"dtmNewValue", automation::VT_DATE, false, automation::PARAMFLAG_FIN, nullptr}};

// In slot order. Only Caption and strDatabaseName show in a property browser.
const MemberDescription kMembers[] = {
    {"Caption", dispid::kCaption, kGet, automation::VT_BSTR, nullptr, nullptr, 0, 0, nullptr},
    {"Caption", dispid::kCaption, kPut, automation::VT_BSTR, nullptr, kStringValue, 1, 0, nullptr},
    {"strDatabaseName", dispid::kDatabaseName, kGet, automation::VT_BSTR, nullptr, nullptr, 0, 0,
     nullptr},
    {"strDatabaseName", dispid::kDatabaseName, kPut, automation::VT_BSTR, nullptr, kStringValue, 1,
     0, nullptr},
    {"lngExpenseId", dispid::kExpenseId, kGet, automation::VT_I4, nullptr, nullptr, 0, kHiddenData,
     nullptr},
    {"strEmployeeId", dispid::kEmployeeId, kGet, automation::VT_BSTR, nullptr, nullptr, 0,
     kHiddenData, nullptr},
    {"strEmployeeId", dispid::kEmployeeId, kPut, automation::VT_BSTR, nullptr, kStringValue, 1,
     kHiddenData, nullptr},
    {"strExpenseType", dispid::kExpenseType, kGet, automation::VT_BSTR, nullptr, nullptr, 0,
     kHiddenData, nullptr},
    {"strExpenseType", dispid::kExpenseType, kPut, automation::VT_BSTR, nullptr, kStringValue, 1,
     kHiddenData, nullptr},
    {"curAmountSpent", dispid::kAmountSpent, kGet, automation::VT_CY, nullptr, nullptr, 0,
     kHiddenData, nullptr},
    {"curAmountSpent", dispid::kAmountSpent, kPut, automation::VT_CY, nullptr, kCurrencyValue, 1,
     kHiddenData, nullptr},
    {"strDescription", dispid::kDescription, kGet, automation::VT_BSTR, nullptr, nullptr, 0,
     kHiddenData, nullptr},
    {"strDescription", dispid::kDescription, kPut, automation::VT_BSTR, nullptr, kStringValue, 1,
     kHiddenData, nullptr},
    {"dtmDatePurchased", dispid::kDatePurchased, kGet, automation::VT_DATE, nullptr, nullptr, 0,
     kHiddenData, nullptr},
    {"dtmDatePurchased", dispid::kDatePurchased, kPut, automation::VT_DATE, nullptr, kDateValue, 1,
     kHiddenData, nullptr},
    {"dtmDateSubmitted", dispid::kDateSubmitted, kGet, automation::VT_DATE, nullptr, nullptr, 0,
     kHiddenData, nullptr},
};

const ParamDescription kValidateDataParams[] = {
    {"Response", automation::VT_I4, true, automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOUT,
     "EXP_RESPONSE_TYPE"},
    {"Change", automation::VT_I4, false, automation::PARAMFLAG_FIN, "EXP_CHANGE_TYPE"},
};

const MemberDescription kEvents[] = {
    {"DataChanged", dispid::kDataChanged, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     nullptr, 0, 0, nullptr},
    {"ValidateData", dispid::kValidateData, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kValidateDataParams, 2, 0, nullptr},
};

const EnumMemberDescription kChangeTypeMembers[] = {
    {"expAddNewValidate", expAddNewValidate, "expAddNewValidate"},
    {"expUpdateValidate", expUpdateValidate, "expUpdateValidate"},
    {"expDeleteValidate", expDeleteValidate, "expDeleteValidate"},
};

const EnumMemberDescription kResponseTypeMembers[] = {
    {"expOk", expOk, "expOk"},
    {"expCancel", expCancel, "expCancel"},
};

// clang-format off
constexpr automation::GUID kLibraryId = {0x166E0566, 0x0E88, 0x411C, {0xB7, 0x96, 0x00, 0x05, 0x53, 0x27, 0x4A, 0xB3}};
constexpr automation::GUID kClassId = {0xEA23A79D, 0x4954, 0x4B49, {0xBD, 0x0E, 0x10, 0x53, 0xD8, 0x03, 0x4C, 0xA1}};
constexpr automation::GUID kInterfaceId = {0x9FE49DAE, 0x1724, 0x4AB5, {0xB8, 0xA2, 0x19, 0x71, 0x2D, 0x15, 0x49, 0x2D}};
constexpr automation::GUID kEventsId = {0x3BD7F924, 0x0B30, 0x4692, {0x9C, 0x65, 0xA3, 0xE3, 0x2F, 0x0A, 0x33, 0xD9}};
constexpr automation::GUID kChangeTypeId = {0x7F4B5740, 0xFB6E, 0x48DA, {0xAC, 0x8B, 0xDE, 0xB1, 0x7D, 0x4F, 0x6D, 0xEA}};
constexpr automation::GUID kResponseTypeId = {0xBB6C3BD3, 0x92E5, 0x42D7, {0xA3, 0xE1, 0xE1, 0xF6, 0xE9, 0xD3, 0x35, 0xDA}};
// clang-format on

const EnumDescription kEnums[] = {
    {"EXP_CHANGE_TYPE", kChangeTypeId, kChangeTypeMembers,
     static_cast<uint32_t>(std::size(kChangeTypeMembers)), nullptr},
    {"EXP_RESPONSE_TYPE", kResponseTypeId, kResponseTypeMembers,
     static_cast<uint32_t>(std::size(kResponseTypeMembers)), nullptr},
};

}  // namespace

const InterfaceDescription kExpenseDetailInterface = {
    "_ctlExpenseDetail",
    kInterfaceId,
    automation::TYPEFLAG_FDUAL | automation::TYPEFLAG_FHIDDEN |
        automation::TYPEFLAG_FNONEXTENSIBLE | automation::TYPEFLAG_FOLEAUTOMATION |
        automation::TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kMembers,
    static_cast<uint32_t>(std::size(kMembers)),
    nullptr,
};

const InterfaceDescription kExpenseDetailEvents = {
    "__ctlExpenseDetail",
    kEventsId,
    automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FNONEXTENSIBLE |
        automation::TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kEvents,
    static_cast<uint32_t>(std::size(kEvents)),
    nullptr,
};

const ClassDescription kExpenseDetailClass = {
    "ctlExpenseDetail",
    kClassId,
    automation::TYPEFLAG_FCONTROL | automation::TYPEFLAG_FCANCREATE,
    1,
    0,
    &kExpenseDetailInterface,
    &kExpenseDetailEvents,
    kMiscStatus,
    kToolboxBitmapId,
    nullptr,
};

namespace {
const InterfaceDescription* const kInterfaces[] = {&kExpenseDetailInterface, &kExpenseDetailEvents};
}  // namespace

const TypeLibraryDescription kTypeLibrary = {
    "Spendpanel",
    kLibraryId,
    29,
    0,
    automation::kLocaleEnglishUS,
    automation::LIBFLAG_FCONTROL,
    nullptr,
    &kExpenseDetailClass,
    1,
    kInterfaces,
    static_cast<uint32_t>(std::size(kInterfaces)),
    kEnums,
    static_cast<uint32_t>(std::size(kEnums)),
};

static_assert(kMiscStatus ==
              (control_host::OLEMISC_RECOMPOSEONRESIZE | control_host::OLEMISC_CANTLINKINSIDE |
               control_host::OLEMISC_INSIDEOUT | control_host::OLEMISC_ACTIVATEWHENVISIBLE |
               control_host::OLEMISC_SETCLIENTSITEFIRST));

}  // namespace expense_control
