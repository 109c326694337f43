// Member tables: the descriptions and the dispatch derived from one table, over plain accessors
// (member functions, paths of data members) and over the slots of a typed interface.
#include "automation/member_table.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/automation_object.h"
#include "automation/com_ptr.h"
#include "automation/host/client.h"

namespace automation {
namespace {

// A typed interface: slots in order after IDispatch, results through a last out parameter.
struct IGauge : IDispatch {
  // The order of these four declarations is fixed by the tests below, which expect them at virtual
  // functions 7 to 10; a slot added between them would shift the ones after it.
  virtual HRESULT get_Level(int32_t* level) = 0;
  virtual HRESULT put_Level(int32_t level) = 0;
  virtual HRESULT Label(BSTR prefix, BSTR* label) = 0;
  // The trailing EXCEPINFO carries error details out beside the HRESULT. It is not an argument
  // callers see: the description lists NewSource alone.
  virtual HRESULT put_Source(BSTR source, EXCEPINFO* error) = 0;

 protected:
  // Protected and not virtual, so nobody can delete through an IGauge pointer and the destructor
  // takes no place among the virtual functions. Lifetime goes through Release.
  ~IGauge() = default;
};

// Has no accessors of its own: the table reaches both fields by a path of two member pointers,
// starting at Gauge::reading_.
struct Reading {
  std::u16string unit = u"mm";
  Currency cost;
};

// IDispatch is inherited twice, once through each base, so a plain conversion of a Gauge pointer
// to IDispatch is ambiguous and callers must pick a base first.
class Gauge final : public AutomationObject, public IGauge {
 public:
  Gauge();
  // Nested so that the table can name private members such as Step and reading_, and defined after
  // the class, once Gauge is complete.
  struct Members;

  // AutomationObject's versions do not implement the pure functions that IGauge inherits from its
  // own IDispatch. Each override down to Invoke therefore forwards by qualified name, which also
  // keeps the call from dispatching back to itself.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return AutomationObject::QueryInterface(iid, out);
  }
  // Both bases share the one count in AutomationObject, so a reference taken through either can be
  // released through the other.
  uint32_t AddRef() override { return AutomationObject::AddRef(); }
  uint32_t Release() override { return AutomationObject::Release(); }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    return AutomationObject::GetTypeInfoCount(count);
  }
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, const InterfaceDescription** info) override {
    return AutomationObject::GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, LCID lcid,
                        DISPID* ids) override {
    return AutomationObject::GetIDsOfNames(names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override {
    return AutomationObject::Invoke(id, lcid, flags, params, result, exception, arg_error);
  }

  HRESULT get_Level(int32_t* level) override {
    *level = level_;
    return S_OK;
  }
  HRESULT put_Level(int32_t level) override {
    level_ = level;
    return S_OK;
  }
  // Joins prefix, "#" and the level: "L" at level 41 gives "L#41". The string is newly allocated
  // and belongs to the caller.
  HRESULT Label(BSTR prefix, BSTR* label) override {
    *label = SysAllocString(std::u16string(BstrView(prefix)) + u"#" +
                            Utf16FromUtf8(std::to_string(level_)));
    return S_OK;
  }
  HRESULT put_Source(BSTR source, EXCEPINFO* error) override {
    // The lambda reports failure by throwing; given `error`, the guard lets number, source and
    // text survive the HRESULT return, and the caller sees them again as a ComError.
    return GuardBoundary(error, [&] {
      if (BstrView(source).empty()) throw ComError(31013, u"Gauge", u"A source is needed.");
    });
  }

 private:
  // Private, so a Gauge can be neither a local variable nor deleted from outside; it has to live
  // on the heap under its reference count.
  ~Gauge() override = default;

  // Returns its value directly and is not virtual, unlike the typed slots, so it has no place in
  // IGauge though the table binds it all the same.
  bool Calibrated() const { return calibrated_; }
  void SetCalibrated(bool calibrated) { calibrated_ = calibrated; }
  // Adds `step` (1 when left out) to `total`, by reference, and returns the new total.
  int32_t Step(Variant& total, const Variant& step) {
    // An argument left out arrives as VT_ERROR, which is tested before any conversion. With a
    // total of 5, a step of 3 gives 8; a further call without a step gives 9.
    const int32_t sum = total.ToLong() + (step.type() == VT_ERROR ? 1 : step.ToLong());
    total = Variant::Long(sum);
    return sum;
  }

  int32_t level_ = 0;
  bool calibrated_ = false;
  Reading reading_;
};

constexpr const char* kLevelHelp = "The level, in steps.";

// Each Get, Put or Calls makes one slot, in the order written, so seven rows give ten slots. Put
// comes first for Calibrated, which makes it slot 4 and the getter slot 5. The IGauge members must
// stay first and in their declared order for table position k to match virtual function 7 + k.
// Help and Flags given before the accessors apply to both slots of a property.
struct Gauge::Members {
  using M = automation::Members<Gauge, IGauge>;
  static constexpr auto kRows =
      MemberRows(M::Property<VT_I4>("Level", 10)
                     .Help(kLevelHelp)
                     .Get<&IGauge::get_Level>()
                     .Put<&IGauge::put_Level>("NewLevel"),
                 M::Method<VT_BSTR>("Label", 11)
                     .Param({.name = "Prefix", .type = VT_BSTR})
                     .Calls<&IGauge::Label>(),
                 M::Property<VT_BSTR>("Source", 12).Put<&IGauge::put_Source>("NewSource"),
                 M::Property<VT_BOOL>("Calibrated", 13)
                     .Flags(FUNCFLAG_FBINDABLE)
                     .Put<&Gauge::SetCalibrated>("NewValue")
                     .Get<&Gauge::Calibrated>(),
                 M::Property<VT_BSTR>("Unit", 14)
                     .Get<&Gauge::reading_, &Reading::unit>()
                     .Put<&Gauge::reading_, &Reading::unit>("NewUnit"),
                 M::Property<VT_CY>("Cost", 15)
                     .Flags(FUNCFLAG_FNONBROWSABLE)
                     .Get<&Gauge::reading_, &Reading::cost>(),
                 M::Method<VT_I4>("Step", 16)
                     .Param({.name = "Total",
                             .type = VT_VARIANT,
                             .by_reference = true,
                             .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT})
                     .Param({.name = "By", .type = VT_I4, .flags = PARAMFLAG_FIN | PARAMFLAG_FOPT})
                     .Calls<&Gauge::Step>());
  // Supplies both the interface description and the invokers passed to the base constructor, so a
  // change to a row reaches both together.
  static constexpr auto kDescribed = Describe(kRows);
};

const InterfaceDescription kGaugeInterface = Gauge::Members::kDescribed.Interface(
    "_Gauge", {0x5A5A0001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, TYPEFLAG_FDUAL);
const ClassDescription kGaugeClass = {
    "Gauge", {0x5A5A0002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, 0, 1, 0, &kGaugeInterface, nullptr, 0, 0,
    nullptr};

// Defined down here because it needs kGaugeClass and the finished table.
Gauge::Gauge() : AutomationObject(kGaugeClass, Members::kDescribed.invokers) {}

TEST(MemberTable, DescribesEverySlotInTheOrderWritten) {
  // Ids print in hexadecimal, so 10 in the table reads 0x0000000A and 16 reads 0x00000010. The two
  // slots of a property share one id.
  const std::string expected =
      "    [0] id(0x0000000A) propget Level() As Long helpstring \"The level, in steps.\"\n"
      "    [1] id(0x0000000A) propput Level([in] Long NewLevel) helpstring \"The level, in "
      "steps.\"\n"
      "    [2] id(0x0000000B) method Label([in] String Prefix) As String\n"
      "    [3] id(0x0000000C) propput Source([in] String NewSource)\n"
      "    [4] id(0x0000000D) propput Calibrated([in] Boolean NewValue) [bindable]\n"
      "    [5] id(0x0000000D) propget Calibrated() As Boolean [bindable]\n"
      "    [6] id(0x0000000E) propget Unit() As String\n"
      "    [7] id(0x0000000E) propput Unit([in] String NewUnit)\n"
      "    [8] id(0x0000000F) propget Cost() As Currency [nonbrowsable]\n"
      "    [9] id(0x00000010) method Step([in, out] Variant* Total, [in, optional] Long By) As "
      "Long\n";
  const InterfaceDescription* interfaces[] = {&kGaugeInterface};
  const TypeLibraryDescription library = {"Gauges", {}, 1,          0, kLocaleEnglishUS, 0, nullptr,
                                          nullptr,  0,  interfaces, 1, nullptr,          0};
  const std::string text = FormatTypeLibrary(library);
  // Starting the match at the member count makes a missing or extra slot fail too, while the text
  // around the list stays free to change.
  EXPECT_NE(text.find("  members: 10\n" + expected), std::string::npos) << text;
}

TEST(MemberTable, DispatchRunsTheBoundAccessors) {
  // The cast selects AutomationObject's IDispatch rather than the one under IGauge.
  ComPtr<IDispatch> gauge = ComPtr<IDispatch>::Adopt(static_cast<AutomationObject*>(new Gauge));

  // Typed slots, with the arguments coerced to the declared types first.
  PutProperty(gauge.get(), u"Level", Variant::String(u"41"));
  // The lower-case name checks that lookup ignores case, and the number shows that the text "41"
  // was coerced to VT_I4 on the way in.
  EXPECT_EQ(GetProperty(gauge.get(), u"level").ToLong(), 41);
  Variant prefix[] = {Variant::String(u"L")};
  EXPECT_EQ(CallMethod(gauge.get(), u"Label", prefix).ToString(), u"L#41");

  // Member functions and paths of data members.
  PutProperty(gauge.get(), u"Calibrated", Variant::Boolean(true));
  EXPECT_EQ(GetProperty(gauge.get(), u"Calibrated").ToBoolean(), true);
  EXPECT_EQ(GetProperty(gauge.get(), u"Unit").ToString(), u"mm");
  // Unit is declared VT_BSTR, so the number 7 is stored as the text "7".
  PutProperty(gauge.get(), u"Unit", Variant::Long(7));
  EXPECT_EQ(GetProperty(gauge.get(), u"Unit").ToString(), u"7");
  EXPECT_EQ(GetProperty(gauge.get(), u"Cost").type(), VT_CY);

  // A by-reference argument comes back changed; an optional one may be left out.
  int32_t total = 5;
  VARIANT reference;
  reference.vt = VT_BYREF | VT_I4;
  // The variant holds the address of `total`, which must therefore outlive the calls that use
  // step_args.
  reference.plVal = &total;
  Variant step_args[] = {Variant::Take(&reference), Variant::Long(3)};
  EXPECT_EQ(CallMethod(gauge.get(), u"Step", step_args).ToLong(), 8);
  EXPECT_EQ(total, 8);
  // The span passes Total alone. The earlier call left 8 in it, so the default step of 1 gives 9;
  // the two calls depend on their order.
  EXPECT_EQ(CallMethod(gauge.get(), u"Step", std::span<Variant>(step_args, 1)).ToLong(), 9);
  EXPECT_EQ(total, 9);
}

TEST(MemberTable, AFailingTypedSlotReachesTheCallerWithItsError) {
  ComPtr<IDispatch> gauge = ComPtr<IDispatch>::Adopt(static_cast<AutomationObject*>(new Gauge));
  try {
    PutProperty(gauge.get(), u"Source", Variant::String(u""));
    // Reached only if the put did not throw; without it, a lost error would let the test pass.
    FAIL() << "no error";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 31013);
    EXPECT_EQ(error.source(), u"Gauge");
    EXPECT_EQ(error.description(), u"A source is needed.");
  }
  // The same object accepts a valid source after the failure.
  EXPECT_NO_THROW(PutProperty(gauge.get(), u"Source", Variant::String(u"lab")));
}

// The typed interface's slots lie in the table's order: slot k of the table is virtual
// function 7 + k (after IUnknown's three and IDispatch's four), for each slot bound to one.
TEST(MemberTable, TypedSlotsKnowTheirPlaceInTheTypedInterface) {
  const auto& rows = Gauge::Members::kRows;
  const int32_t expected[] = {7, 8, 9, 10};
  for (int k = 0; k < 4; ++k) {
    // Must be an ASSERT, since the next line calls through this pointer.
    ASSERT_NE(rows.slots[k].typed_slot, nullptr) << k;
    EXPECT_EQ(rows.slots[k].typed_slot(), expected[k]) << k;
  }
  // Slot 4 is the Calibrated setter, bound to a member function of Gauge and so without a place in
  // IGauge.
  EXPECT_EQ(rows.slots[4].typed_slot, nullptr);
}

}  // namespace
}  // namespace automation
