// AutomationObject: the base of every class a component library makes. It gives the object its
// reference count, QueryInterface, an IDispatch driven by the class's type description, and,
// when the class has a source interface, a connection point for its events.
//
// A class derives from it and gives it the invokers of its default interface's member table
// (member_table.h): the dispatch layer resolves a call, coerces the arguments to the declared
// types and runs the member's bound accessor.
#ifndef AUTOMATION_AUTOMATION_OBJECT_H_
#define AUTOMATION_AUTOMATION_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "automation/com.h"
#include "automation/member_table.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace automation {

// The object and lock counts of this library behind DllCanUnloadNow. Each library links its own
// copy of the runtime, so these count this library's objects only.
namespace module {
void ObjectCreated();
void ObjectDestroyed();
void Lock();
void Unlock();
bool CanUnload();  // no live object and no lock
}  // namespace module

class ConnectionPoint;  // connection_point.h
class DispatchIndex;    // dispatch_index.h

class AutomationObject : public IDispatch, public IConnectionPointContainer {
 public:
  // `description` must outlive the object (it is static data of the library), and so must
  // `invokers`: one per slot of the default interface, from its member table (a class without
  // them answers every call with 438). The reference count starts at 1: the creator owns the
  // first reference.
  explicit AutomationObject(const ClassDescription& description,
                            std::span<const MemberInvoker> invokers = {});
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  // IUnknown. QueryInterface answers IUnknown, IDispatch, the default interface's IID,
  // IConnectionPointContainer (only when the class has a source interface), and whatever
  // QueryExtraInterface answers.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IDispatch, from the default interface's description.
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, const InterfaceDescription** info) override;
  HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID id, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override;

  // IConnectionPointContainer.
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override;

  const ClassDescription& class_description() const { return description_; }

 protected:
  virtual ~AutomationObject();

  // Further interfaces the class offers (return an interface pointer cast from `this`, without
  // AddRef; the base adds the reference), or null.
  virtual void* QueryExtraInterface(const IID& iid);

  // Fires the source interface's event `dispid` to every advised sink, in the order they were
  // advised. `args` follow the event's parameters; by-reference ones come back holding what
  // the sinks set (unchanged when nobody handles the event). With no sink it returns at once.
  // A sink that fails is passed over; the event still reaches the sinks after it.
  void FireEvent(DISPID dispid, std::span<Variant> args);
  bool HasEventSinks() const;

 private:
  // The slot of the member a call with that DISPID and dispatch flags means; -1 when none.
  int32_t ResolveMember(DISPID id, uint16_t flags) const;
  // Runs the member in `slot` through its invoker from the table; 438 when it has none.
  Variant RunMember(int32_t slot, std::span<Variant> args);

  const ClassDescription& description_;
  const DispatchIndex* dispatch_ = nullptr;      // of the default interface; null without one
  const DispatchIndex* events_index_ = nullptr;  // of the default source; null without one
  const MemberInvoker* invokers_ = nullptr;      // per slot of the default interface, or null
  std::atomic<uint32_t> references_{1};
  std::unique_ptr<ConnectionPoint> events_;  // null without a source interface
};

// Coerces `value` to `type` as the dispatch layer does for a declared parameter (VT_VARIANT
// keeps the value as it is). Throws ComError 13 / 6 / 94 as the conversion fails.
Variant CoerceArgument(const Variant& value, VARTYPE type);

}  // namespace automation

#endif  // AUTOMATION_AUTOMATION_OBJECT_H_
