// ComPtr<T>: holds one reference to an interface and releases it when cleared, replaced or
// destroyed.
#ifndef AUTOMATION_COM_PTR_H_
#define AUTOMATION_COM_PTR_H_

#include <utility>

#include "automation/com.h"

namespace automation {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a new reference (AddRef).
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held and returns the slot to fill.
  T** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  T* Detach() { return std::exchange(p_, nullptr); }

  // QueryInterface into another ComPtr; an empty result when the interface is not offered.
  template <class U>
  ComPtr<U> As(const IID& iid) const {
    ComPtr<U> result;
    if (p_) p_->QueryInterface(iid, result.ReceiveVoid());
    return result;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace automation

#endif  // AUTOMATION_COM_PTR_H_
