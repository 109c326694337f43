// ConnectionPoint: the one outgoing-event connection point of an AutomationObject. It holds the
// advised sinks (each by one reference, in the order they were advised) and shares the reference
// count of the object it belongs to, so that a host holding the connection point keeps the
// object alive.
#ifndef AUTOMATION_CONNECTION_POINT_H_
#define AUTOMATION_CONNECTION_POINT_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "automation/com.h"
#include "automation/com_ptr.h"

namespace automation {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // `owner` is the object the point belongs to (not AddRef'd: the owner owns the point);
  // `source_iid` is the IID of the event interface.
  ConnectionPoint(IUnknown* owner, const IID& source_iid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown: answers IUnknown and IConnectionPoint; the count is the owner's.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  HRESULT GetConnectionInterface(IID* iid) override;
  // The sink must offer IDispatch (or the event interface, which is a dispatch interface);
  // CONNECT_E_CANNOTCONNECT otherwise.
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  // CONNECT_E_NOCONNECTION when no sink holds that cookie.
  HRESULT Unadvise(uint32_t cookie) override;

  bool empty() const { return sinks_.empty(); }
  // A copy of the sinks in advise order: a sink may advise or unadvise while an event is
  // delivered, and the delivery must not trip over the changed list.
  std::vector<ComPtr<IDispatch>> Sinks() const;

 private:
  IUnknown* owner_;
  IID source_iid_;
  uint32_t next_cookie_ = 1;
  std::vector<std::pair<uint32_t, ComPtr<IDispatch>>> sinks_;
};

}  // namespace automation

#endif  // AUTOMATION_CONNECTION_POINT_H_
