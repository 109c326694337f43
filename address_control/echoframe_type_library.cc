/*
 * Describes ctlAddress to COM clients and the host as constant data, and supplies the accessors
 * behind its properties. One member table yields both the interface description and the invokers,
 * so a slot number means the same property in each; AutomationObject resolves a DISPID to a slot
 * and runs the invoker there. The class description ties the two interfaces together, and the
 * library description points at the class.
 */
#include "address_control/echoframe_type_library.h"

#include "address_control/ctl_address.h"
#include "automation/com.h"
#include "control_host/host_interfaces.h"

namespace address_control {

using namespace automation;

namespace {

// clang-format off
constexpr GUID kLibraryId = {0x6828E2A3, 0x34A1, 0x40E7, {0x8C, 0xFD, 0xF1, 0xB8, 0x59, 0xBE, 0xF7, 0x41}};
constexpr CLSID kClassId = {0x1F27E927, 0x9704, 0x4B85, {0x83, 0x75, 0x53, 0x26, 0xDB, 0x80, 0x2A, 0x88}};
constexpr IID kInterfaceId = {0xBC97FE73, 0xBFA4, 0x4685, {0x81, 0xD9, 0xFB, 0xBD, 0xE6, 0xB2, 0x51, 0x83}};
constexpr IID kEventsInterfaceId = {0xAC93BC8A, 0x9AB6, 0x41E6, {0x8B, 0xF0, 0x98, 0x25, 0xD7, 0x90, 0x76, 0x57}};
// clang-format on

// Each property is a get returning its text box's text and a put taking it, both bindable and
// display-bind (not request-edit), with the same help string.
template <auto kGet, auto kPut>
constexpr auto TextProperty(const char* name, DISPID dispid, const char* value_name) {
  // The BSTR type makes Invoke convert a put's argument before the accessor runs: a Long 12345
  // arrives as the text 12345.
  return Members<CtlAddress>::Property<VT_BSTR>(name, dispid)
      .Flags(FUNCFLAG_FBINDABLE | FUNCFLAG_FDISPLAYBIND)
      .Help("Returns/sets the text contained in the control.")
      .template Get<kGet>()
      .template Put<kPut>(value_name);
}

}  // namespace

struct CtlAddress::Members {
  // An invoker passes no field number, so each field needs accessors of its own: kGet<kCity> is
  // FieldText<kCity>, which reads text box 3.
  template <Field kField>
  static constexpr auto kGet = &CtlAddress::FieldText<kField>;
  template <Field kField>
  static constexpr auto kPut = &CtlAddress::SetFieldText<kField>;
  // Rows follow the field order while the DISPIDs run down, from 5 to 0 in the last digit. Clients
  // may have the DISPIDs compiled in, so they stay with their names even if rows move.
  static constexpr auto kRows = MemberRows(
      TextProperty<kGet<kFirstName>, kPut<kFirstName>>("FirstName", 0x68030005, "New_FirstName"),
      TextProperty<kGet<kLastName>, kPut<kLastName>>("LastName", 0x68030004, "New_LastName"),
      TextProperty<kGet<kAddress>, kPut<kAddress>>("Address", 0x68030003, "New_Address"),
      TextProperty<kGet<kCity>, kPut<kCity>>("City", 0x68030002, "New_City"),
      TextProperty<kGet<kState>, kPut<kState>>("State", 0x68030001, "New_State"),
      TextProperty<kGet<kZip>, kPut<kZip>>("Zip", 0x68030000, "New_Zip"));
  static constexpr auto kDescribed = Describe(kRows);
};

const InterfaceDescription kAddressInterface =
    CtlAddress::Members::kDescribed.Interface("_ctlAddress", kInterfaceId, kClassInterfaceFlags);
// AutomationObject keeps only the data pointer, so the table must outlive every control;
// kDescribed is static for that reason.
const std::span<const MemberInvoker> kAddressInvokers = CtlAddress::Members::kDescribed.invokers;

// No members, but it is there: the class has a source interface and so a connection point.
const InterfaceDescription kAddressEventsInterface = {
    "__ctlAddress",
    kEventsInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE,
    1,
    0,
    nullptr,
    0,
    nullptr,
};

// SETCLIENTSITEFIRST asks the container to give the site before restoring properties: the restore
// writes into text boxes, which exist only with a site.
const ClassDescription kAddressClass = {
    "ctlAddress",
    kClassId,
    TYPEFLAG_FCONTROL | TYPEFLAG_FCANCREATE,
    1,
    0,
    &kAddressInterface,
    &kAddressEventsInterface,
    control_host::OLEMISC_RECOMPOSEONRESIZE | control_host::OLEMISC_CANTLINKINSIDE |
        control_host::OLEMISC_INSIDEOUT | control_host::OLEMISC_ACTIVATEWHENVISIBLE |
        control_host::OLEMISC_SETCLIENTSITEFIRST,
    30000,
    nullptr,
};

namespace {
// The library description below states the length of this array separately; the two change
// together.
constexpr const InterfaceDescription* kInterfaces[] = {&kAddressInterface,
                                                       &kAddressEventsInterface};
}  // namespace

const TypeLibraryDescription kEchoframeTypeLibrary = {
    "Echoframe",
    kLibraryId,
    4,
    0,
    kLocaleEnglishUS,
    LIBFLAG_FCONTROL,
    "Echoframe",
    &kAddressClass,
    1,
    kInterfaces,
    2,
    nullptr,
    0,
};

}  // namespace address_control
