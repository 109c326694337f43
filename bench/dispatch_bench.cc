// Cost of the runtime's late binding, as a script pays it, each figure beside a direct virtual
// call into the same object in paired rounds: a property get by DISPID (held to 20 ns over the
// typed slot that reads the same value), resolving a name with GetIDsOfNames (held to 40 ns over
// a direct call, for every member name of the four components and for the longest one), a
// String put, and, stated without a goal, a method with a by-reference argument and creation by
// ProgID. The objects are Ledgerkit's ExpenseDetail (whose dual
// interface offers the direct call) and the test component's Widget.
//
//   dispatch_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "bench/expense_tables.h"
#include "bench/paired.h"
#include "expense_class/expense_detail_interface.h"

namespace {

using automation::ComPtr;
using automation::DISPID;
using automation::IDispatch;
using automation::Variant;
using bench::Goal;
using expense_class::IExpenseDetail;

// The registry of the run, with the libraries the benchmarks create registered once.
const automation::Registry& RunRegistry() {
  static const automation::Registry* registry = [] {
    const std::string path = bench::DataFile("registry-dispatch-bench.txt");
    setenv("AUTOMATION_REGISTRY", path.c_str(), 1);
    for (const char* file :
         {LEDGERKIT_PATH, SPENDPANEL_PATH, ECHOFRAME_PATH, CHIMEWATCH_PATH,
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): a folder and a name
          AUTOMATION_TESTING_DIR "/TestComponent.dll"}) {
      automation::LoadedLibrary library = automation::LoadedLibrary::Open(file);
      if (automation::Failed(library.RegisterServer())) {
        throw std::runtime_error(std::string("cannot register ") + file);
      }
    }
    return new automation::Registry(path);
  }();
  return *registry;
}

ComPtr<IDispatch> Create(const char* prog_id) {
  return automation::CreateObject(prog_id, RunRegistry());
}

// The ExpenseDetail both sides of a pair call: late-bound through IDispatch, and directly
// through its typed interface.
struct Detail {
  ComPtr<IDispatch> late = Create("Ledgerkit.ExpenseDetail");
  ComPtr<IExpenseDetail> typed = late.As<IExpenseDetail>(expense_class::IID_ExpenseDetail);
};

automation::HRESULT InvokeGet(IDispatch* object, DISPID id, automation::VARIANT* result) {
  automation::DISPPARAMS none{nullptr, nullptr, 0, 0};
  automation::EXCEPINFO failure{};
  uint32_t argument_error = 0;
  return object->Invoke(id, automation::kLocaleEnglishUS, automation::DISPATCH_PROPERTYGET, &none,
                        result, &failure, &argument_error);
}

// The direct call every name look-up is set beside: the typed slot reading a Long.
bench::Side DirectGet(const std::shared_ptr<Detail>& detail) {
  return bench::Timed("typed slot get_lngExpenseId (a direct virtual call)", [detail] {
    int32_t id = 0;
    detail->typed->get_lngExpenseId(&id);
    bench::Keep(id);
  });
}

// A name to resolve and the object to resolve it on.
struct Target {
  ComPtr<IDispatch> object;
  std::u16string name;
};

// Every member name of the default interfaces of the four components, as published, each with
// an object of its own component.
std::vector<Target> EveryPublishedName() {
  std::vector<Target> targets;
  for (const char* prog_id : {"Ledgerkit.ExpenseDetail", "Spendpanel.ctlExpenseDetail",
                              "Echoframe.ctlAddress", "Chimewatch.ctlChimewatch"}) {
    ComPtr<IDispatch> object = Create(prog_id);
    const automation::InterfaceDescription* iface = nullptr;
    if (automation::Failed(object->GetTypeInfo(0, automation::kLocaleEnglishUS, &iface))) {
      throw std::runtime_error(std::string(prog_id) + " gives no type description");
    }
    for (uint32_t m = 0; m < iface->member_count; ++m) {
      targets.push_back({object, automation::Utf16FromUtf8(iface->members[m].name)});
    }
  }
  return targets;
}

// One GetIDsOfNames per operation, through `targets` in turn.
bench::Side ResolveInTurn(std::string label, std::vector<Target> targets) {
  auto state = std::make_shared<std::pair<std::vector<Target>, size_t>>(std::move(targets), 0);
  return bench::Timed(std::move(label), [state] {
    auto& [list, next] = *state;
    const Target& target = list[next];
    if (++next == list.size()) next = 0;
    const char16_t* name[] = {target.name.c_str()};
    DISPID id = 0;
    target.object->GetIDsOfNames(name, 1, automation::kLocaleEnglishUS, &id);
    bench::Keep(id);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::Suite suite("dispatch_bench", argc, argv);

  suite.AddPair("Property get by DISPID, late-bound over the typed slot", Goal::ExtraAtMost(20),
                [] {
                  auto detail = std::make_shared<Detail>();
                  const DISPID id = automation::DispidOfName(detail->late.get(), u"lngExpenseId");
                  return std::pair(bench::Timed("`Invoke` property get lngExpenseId",
                                                [detail, id] {
                                                  automation::VARIANT result;
                                                  automation::VariantInit(&result);
                                                  InvokeGet(detail->late.get(), id, &result);
                                                  bench::Keep(result.lVal);
                                                }),
                                   DirectGet(detail));
                });

  suite.AddPair("GetIDsOfNames, every member of the four components, over a direct call",
                Goal::ExtraAtMost(40), [] {
                  auto detail = std::make_shared<Detail>();
                  return std::pair(ResolveInTurn("`GetIDsOfNames`, each published name in turn",
                                                 EveryPublishedName()),
                                   DirectGet(detail));
                });

  suite.AddPair("GetIDsOfNames, the longest name in another case, over a direct call",
                Goal::ExtraAtMost(40), [] {
                  auto detail = std::make_shared<Detail>();
                  return std::pair(ResolveInTurn("`GetIDsOfNames` \"STRSETEXPENSETYPE\"",
                                                 {{detail->late, u"STRSETEXPENSETYPE"}}),
                                   DirectGet(detail));
                });

  suite.AddPair("GetIDsOfNames of a name no member has, over a direct call", Goal::Stated(), [] {
    auto detail = std::make_shared<Detail>();
    return std::pair(
        ResolveInTurn("`GetIDsOfNames` \"strNoSuchMember\"", {{detail->late, u"strNoSuchMember"}}),
        DirectGet(detail));
  });

  suite.AddPair("String put by DISPID, late-bound over the typed slot", Goal::Stated(), [] {
    auto detail = std::make_shared<Detail>();
    const DISPID id = automation::DispidOfName(detail->late.get(), u"strDescription");
    auto value = std::make_shared<Variant>(Variant::String(u"A description of ordinary length"));
    return std::pair(
        bench::Timed("`Invoke` property put strDescription",
                     [detail, id, value] {
                       automation::Invoke(detail->late.get(), id, automation::DISPATCH_PROPERTYPUT,
                                          {value.get(), 1});
                     }),
        bench::Timed("typed slot put_strDescription",
                     [detail, value] { detail->typed->put_strDescription(value->raw().bstrVal); }));
  });

  suite.AddPair("Method with a by-reference argument, over a Long get", Goal::Stated(), [] {
    ComPtr<IDispatch> widget = Create("TestComponent.Widget");
    const DISPID increment = automation::DispidOfName(widget.get(), u"Increment");
    const DISPID count = automation::DispidOfName(widget.get(), u"Count");
    auto counter = std::make_shared<int32_t>(0);
    return std::pair(
        bench::Timed("`Invoke` Increment(ByRef Value, Step)",
                     [widget, increment, counter] {
                       if (*counter > 1000000000) *counter = 0;
                       automation::VARIANT reference;
                       reference.vt = automation::VT_BYREF | automation::VT_I4;
                       reference.plVal = counter.get();
                       Variant args[] = {Variant::Take(&reference), Variant::Long(1)};
                       bench::Keep(automation::Invoke(widget.get(), increment,
                                                      automation::DISPATCH_METHOD, args));
                     }),
        bench::Timed("`Invoke` property get Count", [widget, count] {
          bench::Keep(automation::Invoke(widget.get(), count, automation::DISPATCH_PROPERTYGET));
        }));
  });

  suite.AddPair("Creating and releasing an object by ProgID, over a Long get", Goal::Stated(), [] {
    ComPtr<IDispatch> keeps_library_loaded = Create("TestComponent.Widget");
    const DISPID count = automation::DispidOfName(keeps_library_loaded.get(), u"Count");
    return std::pair(bench::Timed("`CreateObject(\"TestComponent.Widget\")`",
                                  [] { bench::Keep(Create("TestComponent.Widget").get()); }),
                     bench::Timed("`Invoke` property get Count", [keeps_library_loaded, count] {
                       bench::Keep(automation::Invoke(keeps_library_loaded.get(), count,
                                                      automation::DISPATCH_PROPERTYGET));
                     }));
  });

  return suite.Run();
}
