// Test helpers of the object model: an event sink that records what reaches it (and the
// temporary directory, which most of its users want too).
#ifndef AUTOMATION_TESTING_TEST_HELPERS_H_
#define AUTOMATION_TESTING_TEST_HELPERS_H_

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "automation/com.h"
#include "automation/testing/temporary_directory.h"

namespace automation::testing {

// An IDispatch sink. It lives on the test's stack: Release never deletes, and `references`
// shows whether the object it was advised to still holds it.
class RecordingSink final : public IDispatch {
 public:
  struct Call {
    DISPID dispid;
    uint16_t flags;
    std::vector<VARTYPE> argument_types;
  };

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, const InterfaceDescription**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, LCID, uint16_t flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    Call call{id, flags, {}};
    for (uint32_t i = 0; i < params->cArgs; ++i)
      call.argument_types.push_back(params->rgvarg[i].vt);
    calls.push_back(call);
    return on_invoke ? on_invoke(params) : S_OK;
  }

  std::atomic<uint32_t> references{1};
  std::vector<Call> calls;
  std::function<HRESULT(DISPPARAMS*)> on_invoke;
};

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_TEST_HELPERS_H_
