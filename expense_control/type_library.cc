/*
 * Builds the constant tables that describe the control to its hosts. One table of property rows
 * yields both the interface description and the accessors behind it, so the two follow the same
 * order. The event table yields a description only, as its rows name no accessors. The class and
 * library records refer to these tables by address, ending in kTypeLibrary, which the library's
 * export code hands out together with the class entry.
 */
#include "expense_control/type_library.h"

#include <iterator>

#include "automation/com.h"
#include "control_host/host_interfaces.h"
#include "expense_control/expense_detail_control.h"

namespace expense_control {
namespace {

using automation::ClassDescription;
using automation::EnumDescription;
using automation::EnumMemberDescription;
using automation::InterfaceDescription;
using automation::TypeLibraryDescription;
using automation::VT_BSTR;
using automation::VT_CY;
using automation::VT_DATE;
using automation::VT_I4;

// Set on the properties that carry record data: they stay callable from code but are left out of
// property browsers.
constexpr uint32_t kHiddenData = automation::FUNCFLAG_FNONBROWSABLE;
// The toolbox picture every control library carries as bitmap resource 30000.
constexpr uint16_t kToolboxBitmapId = 30000;

}  // namespace

// In slot order. Only Caption and strDatabaseName show in a property browser; each setter names
// its value as the setters have always named it.
struct ExpenseDetailControl::Members {
  using C = ExpenseDetailControl;
  using R = expense_record::ExpenseRecord;
  using M = automation::Members<C>;
  // The ids fall by one from row to row, and early-bound clients keep them compiled in, so an id
  // must stay with its property. A row without Put is read-only to clients, as lngExpenseId and
  // dtmDateSubmitted are. Caption, strDatabaseName and strExpenseType are written through a method
  // of the control; the other writable rows store straight into record_. Nesting the table in the
  // control's class lets it name members whatever their access level.
  static constexpr auto kRows =
      automation::MemberRows(M::Property<VT_BSTR>("Caption", 0x68030008)
                                 .Get<&C::Caption>()
                                 .Put<&C::SetCaption>("strNewValue"),
                             M::Property<VT_BSTR>("strDatabaseName", 0x68030007)
                                 .Get<&C::binding_, &expense_record::ExpenseBinding::name>()
                                 .Put<&C::BindDatabase>("strNewValue"),
                             M::Property<VT_I4>("lngExpenseId", 0x68030006)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::lngExpenseId>(),
                             M::Property<VT_BSTR>("strEmployeeId", 0x68030005)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::strEmployeeId>()
                                 .Put<&C::record_, &R::strEmployeeId>("strNewValue"),
                             M::Property<VT_BSTR>("strExpenseType", 0x68030004)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::strExpenseType>()
                                 .Put<&C::SetExpenseType>("strNewValue"),
                             M::Property<VT_CY>("curAmountSpent", 0x68030003)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::curAmountSpent>()
                                 .Put<&C::record_, &R::curAmountSpent>("curNewValue"),
                             M::Property<VT_BSTR>("strDescription", 0x68030002)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::strDescription>()
                                 .Put<&C::record_, &R::strDescription>("strNewValue"),
                             M::Property<VT_DATE>("dtmDatePurchased", 0x68030001)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::dtmDatePurchased>()
                                 .Put<&C::record_, &R::dtmDatePurchased>("dtmNewValue"),
                             M::Property<VT_DATE>("dtmDateSubmitted", 0x68030000)
                                 .Flags(kHiddenData)
                                 .Get<&C::record_, &R::dtmDateSubmitted>());
  static constexpr auto kDescribed = automation::Describe(kRows);
};

namespace {

using Events = automation::Members<void>;
// The void class marks rows that belong to no C++ object. Response is passed by reference and
// flagged both in and out, so a handler receives a value and can replace it with its answer;
// Change is passed by value and only informs.
constexpr auto kEventRows = automation::MemberRows(
    Events::Method("DataChanged", kDataChanged),
    Events::Method("ValidateData", kValidateData)
        .Param({.name = "Response",
                .type = VT_I4,
                .by_reference = true,
                .flags = automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOUT,
                .type_name = "EXP_RESPONSE_TYPE"})
        .Param({.name = "Change", .type = VT_I4, .type_name = "EXP_CHANGE_TYPE"}));
constexpr auto kEvents = automation::Describe(kEventRows);
constexpr const auto& kMembers = ExpenseDetailControl::Members::kDescribed;

// The values come from the enumerators in the header, so what a container reads here matches the
// constants the control's code uses.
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
// COM clients and registrations find the class by this value; changing it would cut off containers
// already built against the control.
constexpr automation::GUID kClassId = {0xEA23A79D, 0x4954, 0x4B49, {0xBD, 0x0E, 0x10, 0x53, 0xD8, 0x03, 0x4C, 0xA1}};
// Under COM rules an interface id stands for one fixed set of members, so an incompatible change
// to the rows above calls for a new id.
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

// The header's extern declaration gives this const object external linkage; without it, a const at
// namespace scope would be visible in this translation unit only.
const InterfaceDescription kExpenseDetailInterface =
    kMembers.Interface("_ctlExpenseDetail", kInterfaceId, automation::kClassInterfaceFlags);
// A span owns nothing; it views accessors described by a table with static storage. Position links
// an accessor to its slot, so reordering the rows moves both together.
const std::span<const automation::MemberInvoker> kExpenseDetailInvokers = kMembers.invokers;

// Marked hidden and non-extensible: browsers do not list the event interface, and its members are
// exactly those described.
const InterfaceDescription kExpenseDetailEvents =
    kEvents.Interface("__ctlExpenseDetail", kEventsId,
                      automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FNONEXTENSIBLE |
                          automation::TYPEFLAG_FDISPATCHABLE);

// Ties the two interfaces together as one control that clients may create. The library's export
// table pairs this record with CreateExpenseDetailControl.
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

// The interface and enumeration counts follow their arrays, so a new entry there needs no edit
// here. The class count is a literal 1 because the pointer names a single object; a second class
// would need an array and a new count.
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

// Stops the build if the header's literal and the named flags drift apart: 0x1 + 0x10 + 0x80 +
// 0x100 + 0x20000 = 0x20191.
static_assert(kMiscStatus ==
              (control_host::OLEMISC_RECOMPOSEONRESIZE | control_host::OLEMISC_CANTLINKINSIDE |
               control_host::OLEMISC_INSIDEOUT | control_host::OLEMISC_ACTIVATEWHENVISIBLE |
               control_host::OLEMISC_SETCLIENTSITEFIRST));

}  // namespace expense_control
