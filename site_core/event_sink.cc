/*
 * Implements a reference-counted IDispatch that receives a control's events. A caller obtains the
 * interface through QueryInterface, may look up names and type information in the events_
 * description, and fires through Invoke, which copies the arguments and passes them to the
 * handler. With a null events_ the lookups find nothing, while Invoke works as before. The object
 * deletes itself with its last reference, so it must be created with new.
 */
#include "site_core/event_sink.h"

#include <vector>

#include "automation/error.h"

namespace control_host {

using automation::HRESULT;

EventSink::EventSink(const automation::InterfaceDescription* events) : events_(events) {}

HRESULT EventSink::QueryInterface(const automation::IID& iid, void** out) {
  if (out == nullptr) return automation::E_POINTER;
  if (iid == automation::IID_IUnknown || iid == automation::IID_IDispatch ||
      (events_ != nullptr && iid == events_->iid)) {
    *out = static_cast<automation::IDispatch*>(this);
    AddRef();
    return automation::S_OK;
  }
  *out = nullptr;
  return automation::E_NOINTERFACE;
}

uint32_t EventSink::AddRef() {
  return ++references_;
}

uint32_t EventSink::Release() {
  // Held in a local, since references_ is gone once the object has deleted itself.
  uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT EventSink::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return automation::E_POINTER;
  *count = events_ ? 1 : 0;
  return automation::S_OK;
}

HRESULT EventSink::GetTypeInfo(uint32_t index, automation::LCID,
                               const automation::InterfaceDescription** info) {
  if (info == nullptr) return automation::E_POINTER;
  if (index != 0 || events_ == nullptr) return automation::DISP_E_BADINDEX;
  *info = events_;
  return automation::S_OK;
}

HRESULT EventSink::GetIDsOfNames(const char16_t* const* names, uint32_t count, automation::LCID,
                                 automation::DISPID* ids) {
  if (names == nullptr || ids == nullptr) return automation::E_POINTER;
  HRESULT result = automation::S_OK;
  // An unknown name does not stop the loop: the names after it still get their DISPIDs, and the
  // result reports the failure.
  for (uint32_t i = 0; i < count; ++i) {
    const automation::MemberDescription* member =
        events_ && names[i] ? automation::FindMemberByName(*events_, names[i]) : nullptr;
    ids[i] = member ? member->dispid : automation::DISPID_UNKNOWN;
    if (!member) result = automation::DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT EventSink::Invoke(automation::DISPID id, automation::LCID, uint16_t,
                          automation::DISPPARAMS* params, automation::VARIANT* result,
                          automation::EXCEPINFO* exception, uint32_t*) {
  if (result != nullptr) automation::VariantInit(result);
  return automation::GuardBoundary(exception, [&] {
    // Copies of by-reference arguments still point at the caller's storage, so a handler's
    // assignment through one reaches the control.
    std::vector<automation::Variant> args;
    if (params != nullptr && params->rgvarg != nullptr) {
      args.reserve(params->cArgs);
      for (uint32_t i = 0; i < params->cArgs; ++i)
        args.push_back(automation::Variant::Copy(params->rgvarg[i]));
    }
    // Keep the sink alive through a handler that lets go of its control.
    AddRef();
    struct Releaser {
      EventSink* sink;
      // Runs also when the handler throws. It may delete the sink, so nothing after it may touch a
      // member.
      ~Releaser() { sink->Release(); }
    } releaser{this};
    // Called through a copy: a handler that calls Disconnect or set_handler would otherwise
    // destroy the function it is running in.
    if (Handler handler = handler_) handler(id, args);
  });
}

}  // namespace control_host
