#include "trigger_timer/chimewatch_type_library.h"

#include "automation/com.h"
#include "control_host/host_interfaces.h"

namespace trigger_timer {

using namespace automation;

namespace {

// clang-format off
constexpr GUID kLibraryId = {0xFAAE5500, 0x766A, 0x406A, {0x84, 0x9B, 0x04, 0x1A, 0xDA, 0x2A, 0xFD, 0x0F}};
constexpr CLSID kClassId = {0xF4A1DB46, 0x5F0B, 0x43AA, {0xB3, 0x08, 0xAA, 0xDA, 0x08, 0x80, 0xD1, 0x99}};
constexpr IID kInterfaceId = {0x93F35B5B, 0x708D, 0x4110, {0xA7, 0xCD, 0x9A, 0x1F, 0x23, 0xC2, 0x94, 0x7F}};
constexpr IID kEventsInterfaceId = {0x83666F48, 0x5809, 0x4BDE, {0xAD, 0x08, 0xEA, 0xCB, 0x8B, 0x73, 0x57, 0x64}};
// clang-format on

constexpr const char* kEnabledHelp =
    "Returns/sets a value that determines whether an object can respond to user-generated "
    "events.";

constexpr ParamDescription kEnabledPutParams[] = {
    {"New_Enabled", VT_BOOL, false, PARAMFLAG_FIN, nullptr},
};
// The property is a Date, but its put takes the value as it comes: the control itself decides
// whether the value is a date, so that a value that is none fails with "Invalid property value"
// (380) rather than with the dispatch layer's type mismatch.
constexpr ParamDescription kTimeToTriggerPutParams[] = {
    {"New_TimeToTrigger", VT_VARIANT, false, PARAMFLAG_FIN, nullptr},
};

constexpr MemberDescription kMembers[] = {
    {"Enabled", kDispidEnabled, MemberKind::kPropertyGet, VT_BOOL, nullptr, nullptr, 0, 0,
     kEnabledHelp},
    {"Enabled", kDispidEnabled, MemberKind::kPropertyPut, VT_BOOL, nullptr, kEnabledPutParams, 1, 0,
     kEnabledHelp},
    {"TimeToTrigger", kDispidTimeToTrigger, MemberKind::kPropertyGet, VT_DATE, nullptr, nullptr, 0,
     0, nullptr},
    {"TimeToTrigger", kDispidTimeToTrigger, MemberKind::kPropertyPut, VT_DATE, nullptr,
     kTimeToTriggerPutParams, 1, 0, nullptr},
};

constexpr MemberDescription kEventMembers[] = {
    {"ExtendedTimerPop", kDispidExtendedTimerPop, MemberKind::kMethod, VT_EMPTY, nullptr, nullptr,
     0, 0, nullptr},
};

}  // namespace

const InterfaceDescription kChimewatchInterface = {
    "_ctlChimewatch",
    kInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
        TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kMembers,
    sizeof(kMembers) / sizeof(kMembers[0]),
    nullptr,
};

const InterfaceDescription kChimewatchEventsInterface = {
    "__ctlChimewatch",
    kEventsInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE,
    1,
    0,
    kEventMembers,
    sizeof(kEventMembers) / sizeof(kEventMembers[0]),
    nullptr,
};

// A control, but not creatable through the type library: containers make it through the
// library's class factory.
const ClassDescription kChimewatchClass = {
    "ctlChimewatch",
    kClassId,
    TYPEFLAG_FCONTROL,
    1,
    0,
    &kChimewatchInterface,
    &kChimewatchEventsInterface,
    control_host::OLEMISC_RECOMPOSEONRESIZE | control_host::OLEMISC_CANTLINKINSIDE |
        control_host::OLEMISC_INSIDEOUT | control_host::OLEMISC_ACTIVATEWHENVISIBLE |
        control_host::OLEMISC_INVISIBLEATRUNTIME | control_host::OLEMISC_SETCLIENTSITEFIRST,
    30000,
    nullptr,
};

namespace {
constexpr const InterfaceDescription* kInterfaces[] = {&kChimewatchInterface,
                                                       &kChimewatchEventsInterface};
}  // namespace

const TypeLibraryDescription kChimewatchTypeLibrary = {
    "prjChimewatch",
    kLibraryId,
    5,
    0,
    kLocaleEnglishUS,
    LIBFLAG_FCONTROL,
    "prjChimewatch",
    &kChimewatchClass,
    1,
    kInterfaces,
    2,
    nullptr,
    0,
};

}  // namespace trigger_timer
