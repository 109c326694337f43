// TestComponent.dll: a small component library that exercises the whole object model from a
// host's side: String, Long, Currency and Date properties, a method with a by-reference
// argument, a method that raises an error, and an event whose by-reference argument carries the
// sinks' answer back. Tests drive it only by late binding.
#include <cstdint>
#include <span>
#include <string>

#include "automation/automation_object.h"
#include "automation/error.h"
#include "automation/library_exports.h"

namespace automation {
namespace {

// clang-format off
constexpr GUID kLibraryId = {0x3D6C1F0A, 0x51E2, 0x4B8D, {0x9E, 0x11, 0x6A, 0x02, 0x7C, 0x44, 0xB1, 0x01}};
constexpr CLSID kWidgetClassId = {0x3D6C1F0A, 0x51E2, 0x4B8D, {0x9E, 0x11, 0x6A, 0x02, 0x7C, 0x44, 0xB1, 0x02}};
constexpr IID kWidgetInterfaceId = {0x3D6C1F0A, 0x51E2, 0x4B8D, {0x9E, 0x11, 0x6A, 0x02, 0x7C, 0x44, 0xB1, 0x03}};
constexpr IID kWidgetEventsId = {0x3D6C1F0A, 0x51E2, 0x4B8D, {0x9E, 0x11, 0x6A, 0x02, 0x7C, 0x44, 0xB1, 0x04}};
constexpr GUID kResponseEnumId = {0x3D6C1F0A, 0x51E2, 0x4B8D, {0x9E, 0x11, 0x6A, 0x02, 0x7C, 0x44, 0xB1, 0x05}};
// clang-format on

enum Dispid : DISPID {
  kName = 1,
  kCount = 2,
  kPrice = 3,
  kStamp = 4,
  kIncrement = 5,
  kFail = 6,
  kRing = 7,
};
constexpr DISPID kRingingEvent = 1;

constexpr ParamDescription kNamePut[] = {{"NewName", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kCountPut[] = {{"NewCount", VT_I4, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kPricePut[] = {{"NewPrice", VT_CY, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kStampPut[] = {{"NewStamp", VT_DATE, false, PARAMFLAG_FIN, nullptr}};
constexpr ParamDescription kIncrementParams[] = {
    {"Value", VT_I4, true, PARAMFLAG_FIN | PARAMFLAG_FOUT, nullptr},
    {"Step", VT_I4, false, PARAMFLAG_FIN | PARAMFLAG_FOPT, nullptr},
};
constexpr ParamDescription kFailParams[] = {
    {"Number", VT_I4, false, PARAMFLAG_FIN, nullptr},
    {"Description", VT_BSTR, false, PARAMFLAG_FIN, nullptr},
};
constexpr ParamDescription kRingParams[] = {{"Text", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};

constexpr MemberDescription kMembers[] = {
    {"Name", kName, MemberKind::kPropertyGet, VT_BSTR, nullptr, nullptr, 0, 0, "The name."},
    {"Name", kName, MemberKind::kPropertyPut, VT_BSTR, nullptr, kNamePut, 1, 0, "The name."},
    {"Count", kCount, MemberKind::kPropertyGet, VT_I4, nullptr, nullptr, 0, FUNCFLAG_FBINDABLE,
     nullptr},
    {"Count", kCount, MemberKind::kPropertyPut, VT_I4, nullptr, kCountPut, 1, FUNCFLAG_FBINDABLE,
     nullptr},
    {"Price", kPrice, MemberKind::kPropertyGet, VT_CY, nullptr, nullptr, 0, FUNCFLAG_FNONBROWSABLE,
     nullptr},
    {"Price", kPrice, MemberKind::kPropertyPut, VT_CY, nullptr, kPricePut, 1,
     FUNCFLAG_FNONBROWSABLE, nullptr},
    {"Stamp", kStamp, MemberKind::kPropertyGet, VT_DATE, nullptr, nullptr, 0, 0, nullptr},
    {"Stamp", kStamp, MemberKind::kPropertyPut, VT_DATE, nullptr, kStampPut, 1, 0, nullptr},
    {"Increment", kIncrement, MemberKind::kMethod, VT_I4, nullptr, kIncrementParams, 2, 0,
     "Adds Step (default 1) to Value and returns the sum."},
    {"Fail", kFail, MemberKind::kMethod, VT_EMPTY, nullptr, kFailParams, 2, 0, nullptr},
    {"Ring", kRing, MemberKind::kMethod, VT_I4, "RING_RESPONSE", kRingParams, 1, 0, nullptr},
};

constexpr ParamDescription kRingingParams[] = {
    {"Response", VT_I4, true, PARAMFLAG_FIN | PARAMFLAG_FOUT, "RING_RESPONSE"},
    {"Text", VT_BSTR, false, PARAMFLAG_FIN, nullptr},
};
constexpr MemberDescription kEventMembers[] = {
    {"Ringing", kRingingEvent, MemberKind::kMethod, VT_EMPTY, nullptr, kRingingParams, 2, 0,
     nullptr},
};

constexpr EnumMemberDescription kResponseMembers[] = {
    {"ringAnswer", 0, "ringAnswer"},
    {"ringDecline", 1, "ringDecline"},
};

const InterfaceDescription kWidgetInterface = {
    "_Widget",
    kWidgetInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
        TYPEFLAG_FDISPATCHABLE,
    1,
    0,
    kMembers,
    sizeof(kMembers) / sizeof(kMembers[0]),
    nullptr,
};
const InterfaceDescription kWidgetEvents = {
    "__Widget", kWidgetEventsId, TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE, 1, 0, kEventMembers,
    1,          nullptr,
};
const ClassDescription kWidgetClass = {
    "Widget", kWidgetClassId, TYPEFLAG_FCANCREATE, 1, 0, &kWidgetInterface, &kWidgetEvents, 0,
    0,        nullptr,
};
const EnumDescription kEnums[] = {
    {"RING_RESPONSE", kResponseEnumId, kResponseMembers, 2, nullptr},
};
constexpr const InterfaceDescription* kInterfaces[] = {&kWidgetInterface, &kWidgetEvents};
const TypeLibraryDescription kTypeLibrary = {
    "TestComponentLib", kLibraryId, 1,           0, kLocaleEnglishUS, 0, "TestComponentLib",
    &kWidgetClass,      1,          kInterfaces, 2, kEnums,           1,
};

class Widget final : public AutomationObject {
 public:
  Widget() : AutomationObject(kWidgetClass) {}
  static IUnknown* Create() { return static_cast<IDispatch*>(new Widget); }

 protected:
  Variant InvokeMember(const MemberDescription& member, std::span<Variant> args) override {
    const bool get = member.kind == MemberKind::kPropertyGet;
    switch (member.dispid) {
      case kName:
        if (get) return Variant::String(name_);
        name_ = args[0].ToString();
        return {};
      case kCount:
        if (get) return Variant::Long(count_);
        count_ = args[0].ToLong();
        return {};
      case kPrice:
        if (get) return Variant::FromCurrency(price_);
        price_ = args[0].ToCurrency();
        return {};
      case kStamp:
        if (get) return Variant::Date(stamp_);
        stamp_ = args[0].ToDate();
        return {};
      case kIncrement: {
        const int64_t step = args[1].type() == VT_ERROR ? 1 : args[1].ToLong();
        const int64_t sum = args[0].ToLong() + step;
        if (sum < INT32_MIN || sum > INT32_MAX) throw ComError(error_number::kOverflow);
        args[0] = Variant::Long(static_cast<int32_t>(sum));
        return args[0];
      }
      case kFail:
        throw ComError(args[0].ToLong(), u"TestComponent.Widget", args[1].ToString());
      case kRing: {
        Variant event_args[] = {Variant::Long(0), args[0]};
        FireEvent(kRingingEvent, event_args);
        return event_args[0];
      }
    }
    throw ComError(error_number::kNoSuchMember);
  }

 private:
  ~Widget() override = default;
  std::u16string name_;
  int32_t count_ = 0;
  Currency price_;
  DATE stamp_ = 0;
};

}  // namespace

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("TestComponent.dll", "TestComponent");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout, "TestComponent.dll", &kTypeLibrary, &kToolboxBitmap, 1, &version,
  };
  static const ClassEntry classes[] = {{&kWidgetClass, &Widget::Create}};
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
