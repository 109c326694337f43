// EventSink: a host's end of a control's events, the IDispatch it advises on the connection
// point of the control's source interface. Each event arrives as a method call with its DISPID;
// the sink hands the arguments to the host's handler, which answers a by-reference argument by
// assigning through it. Both hosts use it.
#ifndef SITE_CORE_EVENT_SINK_H_
#define SITE_CORE_EVENT_SINK_H_

#include <atomic>
#include <functional>
#include <span>

#include "automation/com.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace control_host {

class EventSink final : public automation::IDispatch {
 public:
  // The event's DISPID and its arguments in the order the control passed them. A by-reference
  // argument is a copy that still points at the control's storage, so assigning through it
  // (Variant::AssignThroughReference) is the answer the control sees.
  using Handler = std::function<void(automation::DISPID, std::span<automation::Variant>)>;

  // `events` (may be null) is the source interface: its IID is answered by QueryInterface and
  // its names by GetIDsOfNames and GetTypeInfo. It must outlive the sink.
  explicit EventSink(const automation::InterfaceDescription* events);

  // A handler that throws makes Invoke fail with that error (a ComError as it is, anything else
  // as 440, or 7 when out of memory); the firing control passes over a failed sink. Without a
  // handler every event is taken and dropped.
  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // Later events are dropped: the host is letting go of the control.
  void Disconnect() { handler_ = nullptr; }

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
  const automation::InterfaceDescription* events_;
  Handler handler_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace control_host

#endif  // SITE_CORE_EVENT_SINK_H_
