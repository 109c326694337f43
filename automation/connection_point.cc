#include "automation/connection_point.h"

namespace automation {

ConnectionPoint::ConnectionPoint(IUnknown* owner, const IID& source_iid)
    : owner_(owner), source_iid_(source_iid) {}

ConnectionPoint::~ConnectionPoint() {
  // Release the sinks one at a time from a moved-out list: a sink's last Release may run code
  // that looks at this point again.
  auto sinks = std::move(sinks_);
  sinks_.clear();
  sinks.clear();
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

uint32_t ConnectionPoint::AddRef() {
  return owner_->AddRef();
}
uint32_t ConnectionPoint::Release() {
  return owner_->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = source_iid_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  ComPtr<IDispatch> dispatch;
  if (Failed(sink->QueryInterface(source_iid_, dispatch.ReceiveVoid())) || !dispatch) {
    if (Failed(sink->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid())) || !dispatch)
      return CONNECT_E_CANNOTCONNECT;
  }
  const uint32_t assigned = next_cookie_++;
  if (next_cookie_ == 0) next_cookie_ = 1;  // 0 is never a valid cookie
  sinks_.emplace_back(assigned, std::move(dispatch));
  *cookie = assigned;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      ComPtr<IDispatch> released = std::move(it->second);
      sinks_.erase(it);
      return S_OK;  // `released` lets go of the sink after the list is consistent again
    }
  }
  return CONNECT_E_NOCONNECTION;
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::Sinks() const {
  std::vector<ComPtr<IDispatch>> copy;
  copy.reserve(sinks_.size());
  for (const auto& [cookie, sink] : sinks_) copy.push_back(sink);
  return copy;
}

}  // namespace automation
