// The dispatch layer and the events of AutomationObject, driven through raw IDispatch calls on
// an object of a class defined here.
#include "automation/automation_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/error.h"
#include "automation/host/client.h"
#include "automation/testing/test_helpers.h"

namespace automation {
namespace {

using testing::RecordingSink;

// clang-format off
constexpr IID kProbeInterfaceId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
// The three IDs differ in their last byte alone, so a lookup has to compare the whole ID to tell
// the interface, the event interface and the class apart.
constexpr IID kProbeEventsId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr CLSID kProbeClassId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
// clang-format on

enum : DISPID { kValue = 1, kAdd = 2, kSwap = 3, kRaise = 4, kTotal = 5, kGreet = 6, kNotify = 7 };

// The probe's accessors take their arguments as Variants, so that a test can see the types the
// dispatch layer coerced them to.
class Probe final : public AutomationObject {
 public:
  // Takes the description as a parameter so that one set of accessors can serve a class with
  // events and one without.
  explicit Probe(const ClassDescription& description);
  Probe();
  struct Members;
  // Argument types of the last call to Add or Swap, in parameter order.
  std::vector<VARTYPE> seen_types;
  // Bound as the property's storage without accessor functions. Being 16 bits wide and declared
  // VT_I2, it holds -32768 to 32767.
  int16_t value = 0;

 private:
  // Private, so that a test cannot delete a Probe or put it on the stack: its life ends through
  // Release.
  ~Probe() override = default;

  // Clears the list first, so types do not pile up over calls. It takes pointers because an
  // initializer_list of Variants would hold copies.
  void See(std::initializer_list<const Variant*> args) {
    seen_types.clear();
    for (const Variant* arg : args) seen_types.push_back(arg->type());
  }
  Variant Add(const Variant& left, const Variant& right) {
    See({&left, &right});
    return Variant::Long(left.ToLong() + right.ToLong());
  }
  // The copy is needed because the first assignment overwrites `first`. `second` is set as a
  // String to match its declared VT_BSTR: with 7 and "5", `first` becomes "5" and `second` becomes
  // "7".
  void Swap(Variant& first, Variant& second) {
    See({&first, &second});
    Variant was_first = first;
    first = second;
    second = Variant::String(was_first.ToString());
  }
  // The exception does not cross the IDispatch boundary: a raw caller gets DISP_E_EXCEPTION and a
  // filled EXCEPINFO, and the client helper throws a ComError again from these.
  void Raise() { throw ComError(31013, u"Probe", u"Property is read-only at design time."); }
  // A Long where a Currency is declared: the dispatch layer gives it the declared type.
  Variant Total() { return Variant::Long(7); }
  // An optional Variant the caller leaves out arrives as VT_ERROR, which is how the member tells
  // it from a value that was passed.
  std::u16string Greet(const Variant& whom) {
    return whom.type() == VT_ERROR ? u"Hello, world" : u"Hello, " + whom.ToString();
  }
  // The array follows the event's parameters, Cancel then Kind. Cancel starts as False, so that is
  // the answer when no sink changes it; FireEvent writes the sinks' value back into the first
  // element.
  Variant Notify(const Variant& kind) {
    Variant event_args[] = {Variant::Boolean(false), kind};
    FireEvent(1, event_args);
    return event_args[0];
  }
};

// Defined after Probe is complete, because the rows take the addresses of its members. Being
// nested in Probe lets it name the private accessors.
struct Probe::Members {
  using M = automation::Members<Probe>;
  // The types declared here drive the coercion, so an accessor may rely on them. The order of the
  // Param calls sets the positions that names resolve to: Left is 0 and Right is 1. A property
  // without a Put row, such as Total, refuses to be set.
  static constexpr auto kRows = MemberRows(
      M::Property<VT_I2>("Value", kValue).Get<&Probe::value>().Put<&Probe::value>("NewValue"),
      M::Method<VT_I4>("Add", kAdd)
          .Param({.name = "Left", .type = VT_I4})
          .Param({.name = "Right", .type = VT_I4})
          .Calls<&Probe::Add>(),
      M::Method("Swap", kSwap)
          .Param({.name = "First",
                  .type = VT_VARIANT,
                  .by_reference = true,
                  .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT})
          .Param({.name = "Second",
                  .type = VT_BSTR,
                  .by_reference = true,
                  .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT})
          .Calls<&Probe::Swap>(),
      M::Method("Raise", kRaise).Calls<&Probe::Raise>(),
      M::Property<VT_CY>("Total", kTotal).Get<&Probe::Total>(),
      M::Method<VT_BSTR>("Greet", kGreet)
          .Param({.name = "Whom", .type = VT_VARIANT, .flags = PARAMFLAG_FIN | PARAMFLAG_FOPT})
          .Calls<&Probe::Greet>(),
      M::Method<VT_BOOL>("Notify", kNotify)
          .Param({.name = "Kind", .type = VT_I4})
          .Calls<&Probe::Notify>());
  // The interface description and the invokers handed to the base both come from this one value,
  // which keeps them matched slot for slot.
  static constexpr auto kDescribed = Describe(kRows);
};

using Events = automation::Members<void>;
// Events are declared on `void` and have no Calls, since the sinks implement them. The DISPID 1
// here must match the one that Probe::Notify fires.
constexpr auto kEventRows = MemberRows(Events::Method("Changing", 1)
                                           .Param({.name = "Cancel",
                                                   .type = VT_BOOL,
                                                   .by_reference = true,
                                                   .flags = PARAMFLAG_FIN | PARAMFLAG_FOUT})
                                           .Param({.name = "Kind", .type = VT_I4}));
constexpr auto kEvents = Describe(kEventRows);
constexpr const auto& kMembers = Probe::Members::kDescribed;

// The descriptions are namespace-scope constants because the base keeps a reference to the class
// description, which must outlive each Probe.
const InterfaceDescription kProbeInterface =
    kMembers.Interface("_Probe", kProbeInterfaceId, TYPEFLAG_FDUAL);
const InterfaceDescription kProbeEvents =
    kEvents.Interface("__Probe", kProbeEventsId, TYPEFLAG_FHIDDEN);
const ClassDescription kProbeClass = {"Probe", kProbeClassId,    TYPEFLAG_FCANCREATE, 1,
                                      0,       &kProbeInterface, &kProbeEvents,       0,
                                      0,       nullptr};
// Same default interface, but a null source interface, so objects made with it offer no connection
// points.
const ClassDescription kSilentClass = {"Silent",         kProbeClassId, 0, 1, 0,
                                       &kProbeInterface, nullptr,       0, 0, nullptr};

// The invokers fit whichever description is passed as long as its default interface is
// kProbeInterface, as it is in both classes above.
Probe::Probe(const ClassDescription& description)
    : AutomationObject(description, Members::kDescribed.invokers) {}
Probe::Probe() : Probe(kProbeClass) {}

// Owns a Probe and releases it at the end of the test.
struct ProbeFixture : ::testing::Test {
  // A raw pointer for looking at the probe's fields; it holds no reference and is valid only while
  // `object` is set. It is declared first because `object` is initialised from it.
  Probe* probe = new Probe;
  // A new object already counts 1, so Adopt takes over that reference; adding another would keep
  // the probe alive after the test.
  ComPtr<IDispatch> object = ComPtr<IDispatch>::Adopt(probe);

  // `args` go in the order of DISPPARAMS, last argument first, with named ones in front; `named`
  // gives the positions of those leading entries. `arg_error` counts in this order too.
  HRESULT RawInvoke(DISPID id, uint16_t flags, std::vector<VARIANT> args, VARIANT* result,
                    EXCEPINFO* info, uint32_t* arg_error, std::vector<DISPID> named = {}) {
    DISPPARAMS params{args.data(), named.data(), static_cast<uint32_t>(args.size()),
                      static_cast<uint32_t>(named.size())};
    return object->Invoke(id, kLocaleEnglishUS, flags, &params, result, info, arg_error);
  }
};

VARIANT RawLong(int32_t value) {
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_I4;
  raw.lVal = value;
  return raw;
}

TEST_F(ProbeFixture, NamesResolveWithoutRegardToCaseAndParameterNamesToPositions) {
  // The first name is the member and the rest are its parameters, so the answers are a DISPID
  // followed by positions.
  const char16_t* names[] = {u"aDD", u"right", u"LEFT"};
  DISPID ids[3];
  ASSERT_EQ(object->GetIDsOfNames(names, 3, kLocaleEnglishUS, ids), S_OK);
  EXPECT_EQ(ids[0], kAdd);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);

  // A failed lookup still fills the array: names that were found keep their IDs and the others get
  // DISPID_UNKNOWN.
  const char16_t* unknown[] = {u"Add", u"Middle"};
  EXPECT_EQ(object->GetIDsOfNames(unknown, 2, kLocaleEnglishUS, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kAdd);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  const char16_t* missing[] = {u"Subtract"};
  EXPECT_EQ(object->GetIDsOfNames(missing, 1, kLocaleEnglishUS, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(ProbeFixture, ArgumentsAreCoercedToTheDeclaredTypes) {
  // "40" becomes 40 and 2.4 rounds to 2, hence 42. The recorded types show that the conversion
  // happened before Add ran, not inside its ToLong calls.
  Variant args[] = {Variant::String(u"40"), Variant::Double(2.4)};
  const Variant sum = CallMethod(object.get(), u"Add", args);
  EXPECT_EQ(sum.type(), VT_I4);
  EXPECT_EQ(sum.ToLong(), 42);
  EXPECT_EQ(probe->seen_types, (std::vector<VARTYPE>{VT_I4, VT_I4}));

  PutProperty(object.get(), u"value", Variant::String(u"12"));
  EXPECT_EQ(probe->value, 12);
  // A result is given the declared type of the member.
  EXPECT_EQ(GetProperty(object.get(), u"Total").type(), VT_CY);
}

TEST_F(ProbeFixture, DispatchFailuresGiveTheStandardCodes) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  // 99 is no valid index here, so the later checks for 1 and 0 prove that Invoke wrote the value.
  uint32_t arg_error = 99;

  EXPECT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(1)}, &result, &info, &arg_error),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(1), RawLong(2), RawLong(3)}, &result, &info,
                      &arg_error),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(RawInvoke(999, DISPATCH_METHOD, {}, &result, &info, &arg_error), DISP_E_MEMBERNOTFOUND);
  // Total has a get only; Add is no property.
  EXPECT_EQ(RawInvoke(kTotal, DISPATCH_PROPERTYPUT, {RawLong(1)}, &result, &info, &arg_error),
            DISP_E_MEMBERNOTFOUND);
  // A property get is not reached by the method flag alone.
  EXPECT_EQ(RawInvoke(kTotal, DISPATCH_METHOD, {}, &result, &info, &arg_error),
            DISP_E_MEMBERNOTFOUND);

  Variant text = Variant::String(u"forty");
  EXPECT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(1), text.raw()}, &result, &info, &arg_error),
            DISP_E_TYPEMISMATCH);
  // Arguments are stored last first: index 0 is Right, the valid 1, and index 1 is Left, which
  // holds "forty".
  EXPECT_EQ(arg_error, 1u);
  // 40000 is above 32767, the largest VT_I2, so the put fails before the field is touched.
  EXPECT_EQ(RawInvoke(kValue, DISPATCH_PROPERTYPUT, {RawLong(40000)}, &result, &info, &arg_error),
            DISP_E_OVERFLOW);
  EXPECT_EQ(arg_error, 0u);
  // `result` was passed to each call above, so this shows that none of the failures left a value
  // in it.
  EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(ProbeFixture, ClientTurnsDispatchFailuresIntoTheStandardErrors) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t number;
  };
  Variant one[] = {Variant::Long(1)};
  Variant mismatch[] = {Variant::Long(1), Variant::String(u"x")};
  // In the put with an argument too many, the value "x" would not convert to VT_I2 either.
  // Expecting 450 and not 13 fixes the order: the count is checked before the types. The overflow
  // case puts 1 << 20, or 1048576, into 16 bits.
  const Case cases[] = {
      {"wrong count", [&] { CallMethod(object.get(), u"Add", one); }, 450},
      {"type mismatch", [&] { CallMethod(object.get(), u"Add", mismatch); }, 13},
      {"unknown name", [&] { GetProperty(object.get(), u"Nothing"); }, 438},
      {"get only", [&] { PutProperty(object.get(), u"Total", Variant::Long(1)); }, 438},
      // Value(1) = 2 on a property that takes no index: one argument too many for the put.
      {"put with an argument too many",
       [&] { Invoke(object.get(), kValue, DISPATCH_PROPERTYPUT, mismatch); }, 450},
      {"overflow", [&] { PutProperty(object.get(), u"Value", Variant::Long(1 << 20)); }, 6},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), c.number) << c.what;
    }
  }
}

TEST_F(ProbeFixture, RaisedErrorReachesTheCallerWithNumberSourceAndDescription) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  uint32_t arg_error = 0;
  const HRESULT hr = RawInvoke(kRaise, DISPATCH_METHOD, {}, &result, &info, &arg_error);
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(BstrView(info.bstrSource), u"Probe");
  EXPECT_EQ(BstrView(info.bstrDescription), u"Property is read-only at design time.");
  // The strings in EXCEPINFO belong to the caller once Invoke returns, so they are freed here,
  // after the last look at them.
  ClearExcepInfo(&info);

  try {
    CallMethod(object.get(), u"Raise");
    FAIL() << "no error";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 31013);
    EXPECT_EQ(error.source(), u"Probe");
    EXPECT_EQ(error.description(), u"Property is read-only at design time.");
  }
}

TEST_F(ProbeFixture, ByReferenceArgumentsComeBackConvertedToTheCallersTypes) {
  // One reference to a Variant (any type goes back) and one to a Long (the String the member
  // sets is converted back to Long).
  VARIANT first;
  VariantInit(&first);
  first.vt = VT_I4;
  first.lVal = 5;
  int32_t second = 7;
  // Last argument first: refs[0] is Second and refs[1] is First. The member therefore gets First =
  // 7 and Second = "5", the 5 having been turned into a String.
  VARIANT refs[2];
  refs[0].vt = VT_BYREF | VT_VARIANT;
  refs[0].pvarVal = &first;
  refs[1].vt = VT_BYREF | VT_I4;
  refs[1].plVal = &second;

  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  uint32_t arg_error = 0;
  ASSERT_EQ(RawInvoke(kSwap, DISPATCH_METHOD, {refs[0], refs[1]}, &result, &info, &arg_error),
            S_OK);
  EXPECT_EQ(probe->seen_types, (std::vector<VARTYPE>{VT_I4, VT_BSTR}));
  // Swap leaves First = "7" and Second = "5". Second goes back into the caller's Variant, which
  // takes the String "7" as it is; First goes back into the Long, so "7" would be wrong there and
  // 5 is expected only after the exchange.
  EXPECT_EQ(first.vt, VT_BSTR);
  EXPECT_EQ(BstrView(first.bstrVal), u"7");
  EXPECT_EQ(second, 5);
  // The Variant now owns a string that the call put into it.
  VariantClear(&first);
}

TEST_F(ProbeFixture, NamedAndOptionalArguments) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  uint32_t arg_error = 0;
  // Add(Right:=10, Left:=3), both named.
  ASSERT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(10), RawLong(3)}, &result, &info, &arg_error,
                      {1, 0}),
            S_OK);
  EXPECT_EQ(result.lVal, 13);
  // Right alone is given, by name. The missing Left is reported as not optional, where the same
  // lack among unnamed arguments gives DISP_E_BADPARAMCOUNT.
  EXPECT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(10)}, &result, &info, &arg_error, {1}),
            DISP_E_PARAMNOTOPTIONAL);
  // Position 5 does not exist. This is reported ahead of the missing Left.
  EXPECT_EQ(RawInvoke(kAdd, DISPATCH_METHOD, {RawLong(10)}, &result, &info, &arg_error, {5}),
            DISP_E_PARAMNOTFOUND);

  EXPECT_EQ(CallMethod(object.get(), u"Greet").ToString(), u"Hello, world");
  Variant whom[] = {Variant::String(u"Ann")};
  EXPECT_EQ(CallMethod(object.get(), u"Greet", whom).ToString(), u"Hello, Ann");
}

TEST_F(ProbeFixture, InterfacesOffered) {
  ComPtr<IUnknown> unknown = object.As<IUnknown>(IID_IUnknown);
  ComPtr<IDispatch> by_own_iid = object.As<IDispatch>(kProbeInterfaceId);
  EXPECT_TRUE(unknown && by_own_iid);
  // COM identity rests on the IUnknown pointer. The object has two bases that derive from
  // IUnknown, so QueryInterface must settle on one; it is the IDispatch side.
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(object.get()));
  EXPECT_FALSE(object.As<IClassFactory>(IID_IClassFactory));
  EXPECT_TRUE(object.As<IConnectionPointContainer>(IID_IConnectionPointContainer));

  ComPtr<IDispatch> silent = ComPtr<IDispatch>::Adopt(new Probe(kSilentClass));
  EXPECT_FALSE(silent.As<IConnectionPointContainer>(IID_IConnectionPointContainer));

  const InterfaceDescription* info = nullptr;
  EXPECT_EQ(object->GetTypeInfo(0, kLocaleEnglishUS, &info), S_OK);
  // The caller gets the address of the static description itself, not a copy. Index 0 is the only
  // one there is.
  EXPECT_EQ(info, &kProbeInterface);
  EXPECT_EQ(object->GetTypeInfo(1, kLocaleEnglishUS, &info), DISP_E_BADINDEX);
}

// ---- Events.

struct EventFixture : ProbeFixture {
  ComPtr<IConnectionPoint> point;
  void SetUp() override {
    auto container = object.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(kProbeEventsId, point.Receive()), S_OK);
    IConnectionPoint* none = nullptr;
    // The default interface is one the object implements, not one it fires, so it has no
    // connection point.
    EXPECT_EQ(container->FindConnectionPoint(kProbeInterfaceId, &none), CONNECT_E_NOCONNECTION);
  }
  bool Notify(int32_t kind) {
    Variant args[] = {Variant::Long(kind)};
    return CallMethod(object.get(), u"Notify", args).ToBoolean();
  }
};

TEST_F(EventFixture, FiringWithoutSinksLeavesByReferenceArgumentsAlone) {
  EXPECT_FALSE(Notify(1));
}

TEST_F(EventFixture, SinksReceiveEventsInOrderAndLaterSinksSeeEarlierAnswers) {
  RecordingSink first, second, third;
  std::vector<std::string> order;
  first.on_invoke = [&](DISPPARAMS* params) {
    order.push_back("first");
    EXPECT_EQ(params->rgvarg[1].lVal, 3);
    *params->rgvarg[0].pboolVal = VARIANT_TRUE;  // cancel
    return S_OK;
  };
  second.on_invoke = [&](DISPPARAMS*) {
    order.push_back("second");
    return E_FAIL;  // a failing sink is passed over
  };
  std::vector<VARIANT_BOOL> third_saw;
  third.on_invoke = [&](DISPPARAMS* params) {
    order.push_back("third");
    third_saw.push_back(*params->rgvarg[0].pboolVal);
    return S_OK;
  };
  uint32_t cookies[3];
  ASSERT_EQ(point->Advise(&first, &cookies[0]), S_OK);
  ASSERT_EQ(point->Advise(&second, &cookies[1]), S_OK);
  ASSERT_EQ(point->Advise(&third, &cookies[2]), S_OK);
  // Advise holds a reference of its own on top of the sink's initial one.
  EXPECT_EQ(first.references, 2u);

  // True comes from the first sink's answer, which the second sink's failure does not undo.
  EXPECT_TRUE(Notify(3));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.calls[0].dispid, 1);
  EXPECT_EQ(first.calls[0].flags, DISPATCH_METHOD);
  EXPECT_EQ(first.calls[0].argument_types, (std::vector<VARTYPE>{VT_BYREF | VT_BOOL, VT_I4}));

  // A cookie works once: the second Unadvise with it fails just like a number that was never
  // handed out.
  EXPECT_EQ(point->Unadvise(cookies[0]), S_OK);
  EXPECT_EQ(first.references, 1u);
  EXPECT_EQ(point->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(Notify(4));
  EXPECT_EQ(first.calls.size(), 1u);
  // The third sink saw True while the first was advised. In the second round Notify starts again
  // from False and nobody sets it.
  EXPECT_EQ(third_saw, (std::vector<VARIANT_BOOL>{VARIANT_TRUE, VARIANT_FALSE}));

  // Releasing the object releases the sinks still advised.
  point.Reset();
  // The sinks are locals of the test, while the fixture's members live past its end. Without the
  // resets the object would release sinks that no longer exist.
  object.Reset();
  EXPECT_EQ(second.references, 1u);
  EXPECT_EQ(third.references, 1u);
}

TEST_F(EventFixture, SinkMayUnadviseItselfWhileTheEventIsDelivered) {
  RecordingSink sink, next;
  uint32_t cookie = 0, next_cookie = 0;
  // Captures `cookie` by reference, because Advise fills it in only after this lambda is made.
  sink.on_invoke = [&](DISPPARAMS*) { return point->Unadvise(cookie); };
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  ASSERT_EQ(point->Advise(&next, &next_cookie), S_OK);
  Notify(1);
  Notify(2);
  EXPECT_EQ(sink.calls.size(), 1u);
  // `next` must get both events. If the removal during the first delivery upset the walk over the
  // sinks, it would be skipped and count 1.
  EXPECT_EQ(next.calls.size(), 2u);
  EXPECT_EQ(sink.references, 1u);
  point.Reset();
  object.Reset();  // lets go of `next` while it still exists
  EXPECT_EQ(next.references, 1u);
}

TEST_F(EventFixture, AdviseRefusesSinksWithoutDispatch) {
  // Lives on the stack, so its counts are constants and Release frees nothing.
  struct BareUnknown : IUnknown {
    HRESULT QueryInterface(const IID&, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
  } bare;
  // Starts at 7 so that the check for 0 shows a refused Advise clears the cookie.
  uint32_t cookie = 7;
  EXPECT_EQ(point->Advise(&bare, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
}

TEST(ModuleCounts, LiveObjectsAndLocksKeepTheLibraryLoaded) {
  // The counts are shared by the whole test program, so an object leaked by an earlier test would
  // fail here.
  ASSERT_TRUE(module::CanUnload());
  {
    ComPtr<IDispatch> object = ComPtr<IDispatch>::Adopt(new Probe);
    EXPECT_FALSE(module::CanUnload());
  }
  EXPECT_TRUE(module::CanUnload());
  // No object is alive at this point, so the lock alone must be enough to hold the library.
  module::Lock();
  EXPECT_FALSE(module::CanUnload());
  module::Unlock();
  EXPECT_TRUE(module::CanUnload());
}

}  // namespace
}  // namespace automation
