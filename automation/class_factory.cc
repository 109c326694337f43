#include "automation/class_factory.h"

#include <atomic>

#include "automation/automation_object.h"
#include "automation/error.h"

namespace automation {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ClassEntry& entry) : entry_(entry) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t remaining = --references_;
    if (remaining == 0) delete this;
    return remaining;
  }

  // Makes an instance even of a class whose type library does not flag it creatable: a
  // container creates controls through their factory whatever the flag says.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* instance = nullptr;
    // A constructor that fails reports its error's HRESULT; no exception leaves the library.
    const HRESULT made = GuardBoundary(nullptr, [&] { instance = entry_.create(); });
    if (Failed(made)) return made;
    if (instance == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = instance->QueryInterface(iid, out);
    instance->Release();  // the creator's first reference; the caller now holds its own
    return hr;
  }

  HRESULT LockServer(int32_t lock) override {
    if (lock) {
      module::Lock();
    } else {
      module::Unlock();
    }
    return S_OK;
  }

 private:
  ~ClassFactory() = default;
  const ClassEntry& entry_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace

HRESULT GetClassObject(const ComponentLibrary& library, const CLSID& clsid, const IID& iid,
                       void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (uint32_t i = 0; i < library.class_count; ++i) {
    const ClassEntry& entry = library.classes[i];
    if (entry.description == nullptr || !(entry.description->clsid == clsid)) continue;
    ClassFactory* factory = new (std::nothrow) ClassFactory(entry);
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace automation
