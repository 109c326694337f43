#include "trigger_timer/chimewatch_type_library.h"

#include "automation/com.h"
#include "control_host/host_interfaces.h"
#include "trigger_timer/ctl_chimewatch.h"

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

}  // namespace

// The control's members, bound to its accessors (a nested class of the control, so that the
// accessors can stay private).
struct CtlChimewatch::Members {
  using M = automation::Members<CtlChimewatch>;
  static constexpr auto kRows =
      MemberRows(M::Property<VT_BOOL>("Enabled", 0x68030001)
                     .Help(kEnabledHelp)
                     .Get<&CtlChimewatch::GetEnabled>()
                     .Put<&CtlChimewatch::PutEnabled>("New_Enabled"),
                 // A Date, but its put takes the value as it comes: the control itself decides
                 // whether the value is a date, so that a value that is none fails with "Invalid
                 // property value" (380) rather than with the dispatch layer's type mismatch.
                 M::Property<VT_DATE>("TimeToTrigger", 0x68030000)
                     .Get<&CtlChimewatch::GetTimeToTrigger>()
                     .Put<&CtlChimewatch::PutTimeToTrigger>("New_TimeToTrigger", VT_VARIANT));
  static constexpr auto kDescribed = Describe(kRows);
};

namespace {

using Events = automation::Members<void>;
constexpr auto kEventRows = MemberRows(Events::Method("ExtendedTimerPop", kExtendedTimerPop));
constexpr auto kEvents = Describe(kEventRows);
constexpr auto& kMembers = CtlChimewatch::Members::kDescribed;

}  // namespace

const InterfaceDescription kChimewatchInterface =
    kMembers.Interface("_ctlChimewatch", kInterfaceId, kClassInterfaceFlags);
const std::span<const MemberInvoker> kChimewatchInvokers = kMembers.invokers;

const InterfaceDescription kChimewatchEventsInterface = kEvents.Interface(
    "__ctlChimewatch", kEventsInterfaceId, TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE);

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
