// Cost of the runtime's late binding, as a script pays it: resolving a name, a property get and
// put, a method with a by-reference argument, an event delivered to one sink, and creating and
// releasing an object by ProgID through the registry file and the loader. The object is the
// test component library's Widget, registered into a registry of the run's own.
//
//   dispatch_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "automation/client.h"
#include "automation/com_ptr.h"
#include "automation/loader.h"
#include "automation/testing/test_helpers.h"

namespace {

using automation::ComPtr;
using automation::IDispatch;
using automation::Variant;

automation::testing::TemporaryDirectory& RunDirectory() {
  static auto* directory = new automation::testing::TemporaryDirectory;
  return *directory;
}

// The registry of the run, with the test component registered once.
const automation::Registry& RunRegistry() {
  static const automation::Registry* registry = [] {
    const std::string path = RunDirectory().File("registry.txt");
    setenv("AUTOMATION_REGISTRY", path.c_str(), 1);
    automation::LoadedLibrary library =
        automation::LoadedLibrary::Open(AUTOMATION_TESTING_DIR "/TestComponent.dll");
    if (automation::Failed(library.RegisterServer())) abort();
    return new automation::Registry(path);
  }();
  return *registry;
}

ComPtr<IDispatch> NewWidget() {
  return automation::CreateObject("TestComponent.Widget", RunRegistry());
}

void BM_ResolveName(benchmark::State& state) {
  ComPtr<IDispatch> widget = NewWidget();
  for (auto _ : state)
    benchmark::DoNotOptimize(automation::DispidOfName(widget.get(), u"increment"));
}
BENCHMARK(BM_ResolveName);

void BM_GetLongProperty(benchmark::State& state) {
  ComPtr<IDispatch> widget = NewWidget();
  const automation::DISPID count = automation::DispidOfName(widget.get(), u"Count");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        automation::Invoke(widget.get(), count, automation::DISPATCH_PROPERTYGET));
  }
}
BENCHMARK(BM_GetLongProperty);

void BM_PutStringProperty(benchmark::State& state) {
  ComPtr<IDispatch> widget = NewWidget();
  const automation::DISPID name = automation::DispidOfName(widget.get(), u"Name");
  Variant value[] = {Variant::String(u"A name of some ordinary length")};
  for (auto _ : state)
    automation::Invoke(widget.get(), name, automation::DISPATCH_PROPERTYPUT, value);
}
BENCHMARK(BM_PutStringProperty);

void BM_MethodWithByReferenceArgument(benchmark::State& state) {
  ComPtr<IDispatch> widget = NewWidget();
  const automation::DISPID increment = automation::DispidOfName(widget.get(), u"Increment");
  int32_t counter = 0;
  automation::VARIANT reference;
  reference.vt = automation::VT_BYREF | automation::VT_I4;
  reference.plVal = &counter;
  Variant args[] = {Variant::Take(&reference), Variant::Long(1)};
  for (auto _ : state) {
    if (counter > 1000000000) counter = 0;
    benchmark::DoNotOptimize(
        automation::Invoke(widget.get(), increment, automation::DISPATCH_METHOD, args));
  }
}
BENCHMARK(BM_MethodWithByReferenceArgument);

void BM_EventToOneSink(benchmark::State& state) {
  ComPtr<IDispatch> widget = NewWidget();
  auto container =
      widget.As<automation::IConnectionPointContainer>(automation::IID_IConnectionPointContainer);
  automation::LoadedLibrary library =
      automation::LoadedLibrary::Open(AUTOMATION_TESTING_DIR "/TestComponent.dll");
  const automation::IID events = library.description().type_library->classes[0].default_source->iid;
  ComPtr<automation::IConnectionPoint> point;
  container->FindConnectionPoint(events, point.Receive());
  automation::testing::RecordingSink sink;
  sink.on_invoke = [](automation::DISPPARAMS* params) {
    *params->rgvarg[0].plVal = 1;
    return automation::S_OK;
  };
  uint32_t cookie = 0;
  point->Advise(&sink, &cookie);
  const automation::DISPID ring = automation::DispidOfName(widget.get(), u"Ring");
  Variant text[] = {Variant::String(u"ring")};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        automation::Invoke(widget.get(), ring, automation::DISPATCH_METHOD, text));
    sink.calls.clear();
  }
  point->Unadvise(cookie);
}
BENCHMARK(BM_EventToOneSink);

void BM_CreateAndReleaseByProgId(benchmark::State& state) {
  ComPtr<IDispatch> keeps_library_loaded = NewWidget();
  for (auto _ : state) benchmark::DoNotOptimize(NewWidget());
}
BENCHMARK(BM_CreateAndReleaseByProgId);

}  // namespace

BENCHMARK_MAIN();
