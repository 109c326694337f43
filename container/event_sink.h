// The container's end of a control's events: an IDispatch advised on the connection point of
// the control's source interface. Each event arrives as a method call with its DISPID; the
// handler gets the arguments as Variants and answers a by-reference one by assigning through
// it.
#ifndef CONTAINER_EVENT_SINK_H_
#define CONTAINER_EVENT_SINK_H_

#include <atomic>
#include <functional>
#include <span>

#include "automation/com.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace container {

class EventSink final : public automation::IDispatch {
 public:
  using Handler = std::function<void(automation::DISPID, std::span<automation::Variant>)>;

  // `events` (may be null) is the source interface: its IID is answered by QueryInterface and
  // its names by GetIDsOfNames.
  explicit EventSink(const automation::InterfaceDescription* events);

  // A handler that throws ComError makes Invoke fail with that error; the firing control
  // passes over a failed sink.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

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

}  // namespace container

#endif  // CONTAINER_EVENT_SINK_H_
