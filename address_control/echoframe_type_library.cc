#include "address_control/echoframe_type_library.h"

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

constexpr const char* kHelp = "Returns/sets the text contained in the control.";
constexpr uint32_t kBound = FUNCFLAG_FBINDABLE | FUNCFLAG_FDISPLAYBIND;

constexpr ParamDescription kFirstNameParams[] = {
    {"New_FirstName", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kLastNameParams[] = {
    {"New_LastName", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kAddressParams[] = {
    {"New_Address", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kCityParams[] = {{"New_City", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kStateParams[] = {{"New_State", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kZipParams[] = {{"New_Zip", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};

// Each property is a get returning the text and a put taking it, both bindable and
// display-bind (not request-edit), with the same help string.
constexpr MemberDescription Get(const char* name, DISPID dispid) {
  return {name, dispid, MemberKind::kPropertyGet, VT_BSTR, nullptr, nullptr, 0, kBound, kHelp};
}
constexpr MemberDescription Put(const char* name, DISPID dispid, const ParamDescription* value) {
  return {name, dispid, MemberKind::kPropertyPut, VT_BSTR, nullptr, value, 1, kBound, kHelp};
}

// clang-format off
constexpr MemberDescription kMembers[] = {
    Get("FirstName", kDispidFirstName), Put("FirstName", kDispidFirstName, kFirstNameParams),
    Get("LastName", kDispidLastName),   Put("LastName", kDispidLastName, kLastNameParams),
    Get("Address", kDispidAddress),     Put("Address", kDispidAddress, kAddressParams),
    Get("City", kDispidCity),           Put("City", kDispidCity, kCityParams),
    Get("State", kDispidState),         Put("State", kDispidState, kStateParams),
    Get("Zip", kDispidZip),             Put("Zip", kDispidZip, kZipParams),
};
// clang-format on

}  // namespace

const InterfaceDescription kAddressInterface = {
    "_ctlAddress",
    kInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
        TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kMembers,
    sizeof(kMembers) / sizeof(kMembers[0]),
    nullptr,
};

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
