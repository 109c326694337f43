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

constexpr DISPID kRingingEvent = 1;

// The destructor is private, so a Widget can be neither a local variable nor deleted by outside
// code. Members is only declared here: its table takes the addresses of private fields and
// methods, which a nested struct may do once the class is complete.
class Widget final : public AutomationObject {
 public:
  Widget();
  // Converts by way of IDispatch, so the IUnknown handed out is the one inside the object's
  // IDispatch base.
  static IUnknown* Create() { return static_cast<IDispatch*>(new Widget); }
  struct Members;

 private:
  ~Widget() override = default;

  // Adds Step (1 when left out) to Value, by reference, and returns the sum.
  int32_t Increment(Variant& value, const Variant& step) {
    // Added in 64 bits, so the sum cannot wrap before the range check: 2147483647 plus a left-out
    // Step, which arrives as VT_ERROR and counts as 1, gives 2147483648 and raises the overflow
    // error.
    const int64_t sum = int64_t{value.ToLong()} + (step.type() == VT_ERROR ? 1 : step.ToLong());
    if (sum < INT32_MIN || sum > INT32_MAX) throw ComError(error_number::kOverflow);
    // Stored only after the range check, so an overflow leaves the caller's Value as it was.
    value = Variant::Long(static_cast<int32_t>(sum));
    return static_cast<int32_t>(sum);
  }
  // The number and description come from the caller and only the source is fixed, so a test can
  // tell whether all three reach the host unchanged.
  void Fail(int32_t number, std::u16string_view description) {
    throw ComError(number, u"TestComponent.Widget", std::u16string(description));
  }
  Variant Ring(const Variant& text) {
    // Same order as the parameters in kEventRows: Response, then Text. Response starts at 0
    // (ringAnswer), which is what Ring returns when no sink changes it.
    Variant event_args[] = {Variant::Long(0), text};
    FireEvent(kRingingEvent, event_args);
    return event_args[0];
  }

  std::u16string name_;
  int32_t count_ = 0;
  Currency price_;
  DATE stamp_ = 0;
};

struct Widget::Members {
  using M = automation::Members<Widget>;
  // A property's Get and Put share one DISPID and differ only in kind. Late-bound callers depend
  // on these names and ids, and each type given here has to suit the field or method bound to it.
  static constexpr auto kRows = MemberRows(
      M::Property<VT_BSTR>("Name", 1)
          .Help("The name.")
          .Get<&Widget::name_>()
          .Put<&Widget::name_>("NewName"),
      M::Property<VT_I4>("Count", 2)
          .Flags(FUNCFLAG_FBINDABLE)
          .Get<&Widget::count_>()
          .Put<&Widget::count_>("NewCount"),
      M::Property<VT_CY>("Price", 3)
          .Flags(FUNCFLAG_FNONBROWSABLE)
          .Get<&Widget::price_>()
          .Put<&Widget::price_>("NewPrice"),
      M::Property<VT_DATE>("Stamp", 4).Get<&Widget::stamp_>().Put<&Widget::stamp_>("NewStamp"),
      M::Method<VT_I4>("Increment", 5)
          .Help("Adds Step (default 1) to Value and returns the sum.")
          .Param({.name = "Value",
                  .type = VT_I4,
                  .by_reference = true,
                  .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT})
          .Param({.name = "Step", .type = VT_I4, .flags = PARAMFLAG_FIN | PARAMFLAG_FOPT})
          .Calls<&Widget::Increment>(),
      M::Method("Fail", 6)
          .Param({.name = "Number", .type = VT_I4})
          .Param({.name = "Description", .type = VT_BSTR})
          .Calls<&Widget::Fail>(),
      M::Method<VT_I4>("Ring", 7)
          .TypeName("RING_RESPONSE")
          .Param({.name = "Text", .type = VT_BSTR})
          .Calls<&Widget::Ring>());
  // Supplies both the description in kWidgetInterface and the invokers that the constructor passes
  // on, so what is declared and what is called come from the same rows.
  static constexpr auto kDescribed = Describe(kRows);
};

using Events = automation::Members<void>;
// Ringing has no Calls because the sinks implement it, not Widget. Its id is the constant that
// Ring fires, which keeps the two in step.
constexpr auto kEventRows = MemberRows(Events::Method("Ringing", kRingingEvent)
                                           .Param({.name = "Response",
                                                   .type = VT_I4,
                                                   .by_reference = true,
                                                   .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT,
                                                   .type_name = "RING_RESPONSE"})
                                           .Param({.name = "Text", .type = VT_BSTR}));
constexpr auto kEvents = Describe(kEventRows);

constexpr EnumMemberDescription kResponseMembers[] = {
    {"ringAnswer", 0, "ringAnswer"},
    {"ringDecline", 1, "ringDecline"},
};

const InterfaceDescription kWidgetInterface =
    Widget::Members::kDescribed.Interface("_Widget", kWidgetInterfaceId, kClassInterfaceFlags);
const InterfaceDescription kWidgetEvents =
    kEvents.Interface("__Widget", kWidgetEventsId, TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE);
// The zeros after the event interface are the misc status and the toolbox bitmap: this class is no
// control and has no picture of its own.
const ClassDescription kWidgetClass = {
    "Widget", kWidgetClassId, TYPEFLAG_FCANCREATE, 1, 0, &kWidgetInterface, &kWidgetEvents, 0,
    0,        nullptr,
};
// The 2 is the length of kResponseMembers, written by hand; a new response value needs it raised
// too.
const EnumDescription kEnums[] = {
    {"RING_RESPONSE", kResponseEnumId, kResponseMembers, 2, nullptr},
};
// Points at the same objects that kWidgetClass names. The counts in kTypeLibrary (1 class, 2
// interfaces, 1 enumeration) are also kept by hand.
constexpr const InterfaceDescription* kInterfaces[] = {&kWidgetInterface, &kWidgetEvents};
const TypeLibraryDescription kTypeLibrary = {
    "TestComponentLib", kLibraryId, 1,           0, kLocaleEnglishUS, 0, "TestComponentLib",
    &kWidgetClass,      1,          kInterfaces, 2, kEnums,           1,
};

// Defined down here because it needs kWidgetClass and the finished member table.
Widget::Widget() : AutomationObject(kWidgetClass, Members::kDescribed.invokers) {}

}  // namespace

// The statics are built on the first call and keep their addresses afterwards, so the pointers
// between them and the returned reference stay valid. Another class needs its own entry in
// `classes`, with its factory, and a higher count in `library`.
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
