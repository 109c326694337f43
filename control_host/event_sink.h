// EventSink: the IDispatch the headless host advises on a control's connection point. Each
// event arrives as a method call of the control's source interface; the sink hands it to the
// HostedControl it belongs to until Disconnect.
#ifndef CONTROL_HOST_EVENT_SINK_H_
#define CONTROL_HOST_EVENT_SINK_H_

#include <atomic>

#include "automation/com.h"

namespace control_host {

class HostedControl;

class EventSink final : public automation::IDispatch {
 public:
  // `source_iid`: the control's default source interface, which the sink also answers to.
  EventSink(HostedControl& owner, const automation::IID& source_iid);

  // Later events are refused (the control is being released).
  void Disconnect() { owner_ = nullptr; }

  automation::HRESULT QueryInterface(const automation::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  automation::HRESULT GetTypeInfoCount(uint32_t* count) override;
  automation::HRESULT GetTypeInfo(uint32_t index, automation::LCID lcid,
                                  const automation::InterfaceDescription** info) override;
  automation::HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count,
                                    automation::LCID lcid, automation::DISPID* ids) override;
  automation::HRESULT Invoke(automation::DISPID id, automation::LCID lcid, uint16_t flags,
                             automation::DISPPARAMS* params, automation::VARIANT* result,
                             automation::EXCEPINFO* exception, uint32_t* arg_error) override;

 private:
  ~EventSink() = default;
  HostedControl* owner_;
  automation::IID source_iid_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace control_host

#endif  // CONTROL_HOST_EVENT_SINK_H_
