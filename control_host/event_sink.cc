/*
 * Receives the events a control fires and passes each one, as a dispatch id with its arguments, to
 * OnEvent of the owning HostedControl. Events come in through Invoke; type information and name
 * lookup are declined, so the caller must already know its dispatch ids. The sink lives by its
 * reference count, while owner_ is a plain pointer, so Disconnect has to run before the owner goes
 * if the sink may outlive it.
 */
#include "control_host/event_sink.h"

#include "control_host/headless_host.h"

namespace control_host {

using automation::HRESULT;

EventSink::EventSink(HostedControl& owner, const automation::IID& source_iid)
    : owner_(&owner), source_iid_(source_iid) {}

HRESULT EventSink::QueryInterface(const automation::IID& iid, void** out) {
  if (out == nullptr) return automation::E_POINTER;
  *out = nullptr;
  // The source interface gets the IDispatch pointer too, because its events are delivered through
  // Invoke.
  if (iid == automation::IID_IUnknown || iid == automation::IID_IDispatch || iid == source_iid_) {
    *out = static_cast<automation::IDispatch*>(this);
    AddRef();
    return automation::S_OK;
  }
  return automation::E_NOINTERFACE;
}

uint32_t EventSink::AddRef() {
  return ++references_;
}

// The count starts at 1 for the creator. The result is kept in a local because no member may be
// read after the delete.
uint32_t EventSink::Release() {
  uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EventSink::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return automation::E_POINTER;
  *count = 0;
  return automation::S_OK;
}

HRESULT EventSink::GetTypeInfo(uint32_t, automation::LCID,
                               const automation::InterfaceDescription**) {
  return automation::E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(const char16_t* const*, uint32_t, automation::LCID,
                                 automation::DISPID*) {
  return automation::E_NOTIMPL;
}

HRESULT EventSink::Invoke(automation::DISPID id, automation::LCID, uint16_t,
                          automation::DISPPARAMS* params, automation::VARIANT* result,
                          automation::EXCEPINFO* exception, uint32_t*) {
  if (result != nullptr) automation::VariantInit(result);
  if (owner_ == nullptr) return automation::S_OK;  // the control is being released
  HRESULT hr = owner_->OnEvent(id, params);
  // Without an exception record to fill, the handler's own failure code goes back unchanged.
  if (automation::Failed(hr) && exception != nullptr) {
    // The handler's error is in the host's log; the firing control learns only that this sink
    // failed.
    *exception = automation::EXCEPINFO{};
    exception->scode = hr;
    return automation::DISP_E_EXCEPTION;
  }
  return hr;
}

}  // namespace control_host
