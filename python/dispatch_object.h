// automation.Dispatch: an object reached by late binding. Each object is given the Python class
// of the interface it dispatches (interface_class.h), whose attributes carry their DISPIDs, so
// that an attribute read, a write or a method call is one call by DISPID. Any other spelling of
// a name resolves through the object's type description without regard to case; dir() lists
// the members. The object holds one reference, released by close(), at the end of a with
// block, or when the Python object goes.
//
// DispatchObject is also the base of the controls of automation.Container (container.h), whose
// calls go through their host instead of straight to the object.
//
// Called with the GIL held; every call into the object runs as a ComponentCall.
#ifndef PYTHON_DISPATCH_OBJECT_H_
#define PYTHON_DISPATCH_OBJECT_H_

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "automation/com.h"
#include "automation/com_ptr.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace python_client {

namespace py = pybind11;

class EventConnection;

class DispatchObject : public std::enable_shared_from_this<DispatchObject> {
 public:
  // `object` is null only for a subclass that overrides Target() and Identity().
  explicit DispatchObject(automation::ComPtr<automation::IDispatch> object);
  virtual ~DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // The object that calls go to. Throws ComError 91 once it was closed.
  virtual automation::IDispatch* Target() const;
  // One call of the member `dispid` with DISPATCH_PROPERTYGET, _PROPERTYPUT (the value last in
  // `args`) or _METHOD, as a ComponentCall. Throws the callee's ComError, or an
  // automation::ArgumentError naming the argument the dispatch code refused.
  virtual automation::Variant Invoke(automation::DISPID dispid, uint16_t flags,
                                     std::span<automation::Variant> args);
  virtual std::string Repr() const;
  // Lets go of the object now; later calls raise 91. Closing again does nothing.
  virtual void Close();
  virtual bool closed() const { return !object_; }

  // The interface the object dispatches, from its type information; null when it offers none.
  // Static data of the object's library, valid while the library is loaded (an object keeps
  // it loaded).
  const automation::InterfaceDescription* Description() const;

  // The source interface of the object's class (its events); null when the class declares
  // none or is unknown (an object that a call returned). Valid while the object is held.
  virtual const automation::InterfaceDescription* SourceInterface() const;
  // The ProgID or CLSID text the object was created by, which names its class.
  void set_created_as(std::string prog_id_or_clsid) { created_as_ = std::move(prog_id_or_clsid); }

  // Keeps an advised event connection (WithEvents) until the object is closed or goes.
  void KeepConnection(std::unique_ptr<EventConnection> connection);

  // The attribute protocol for names that no attribute of the object's class spells exactly:
  // a property's value or a bound method; MemberNotFound (438) when the object has no member of
  // that name, 383 for a put of a property that has no put.
  py::object GetAttribute(const std::u16string& name);
  void SetAttribute(const std::u16string& name, py::handle value);
  // Distinct member names in slot order.
  std::vector<std::string> MemberNames() const;
  // The object's identity (its IUnknown), for == and hash().
  virtual uintptr_t Identity() const { return reinterpret_cast<uintptr_t>(identity_.get()); }

 protected:
  // Drops the event connections and the references, as one call into the component.
  void ReleaseReferences();

  automation::ComPtr<automation::IDispatch> object_;
  automation::ComPtr<automation::IUnknown> identity_;

 private:
  mutable const automation::InterfaceDescription* description_ = nullptr;
  mutable bool description_read_ = false;
  std::string created_as_;
  std::vector<std::unique_ptr<EventConnection>> connections_;
};

// One call of the method `dispid` of `object` with `args`, as a Python function is called: when
// the object refuses the number of arguments (error 450, an argument missing or one too many),
// raises TypeError in Python's words, with that automation.ComError as its __cause__. Every
// other error comes back as Invoke throws it.
automation::Variant CallMethod(DispatchObject& object, automation::DISPID dispid,
                               std::span<automation::Variant> args);

// Registers Dispatch in `module`.
void InitDispatch(py::module_& module);

// A Python Dispatch for `object`, of the class of its interface; None for a null reference.
py::object WrapDispatch(automation::ComPtr<automation::IDispatch> object);
// The object a Python Dispatch refers to (borrowed); null when `value` is no Dispatch.
automation::IDispatch* DispatchOfPython(py::handle value);
// The DispatchObject behind a Python Dispatch or Control; null when `value` is neither.
DispatchObject* DispatchObjectOf(py::handle value);

// Gives `instance` (a Dispatch or Control just made by its base class) the Python class of the
// interface it dispatches; an object without a type description keeps its base class.
void GiveInterfaceClass(py::handle instance);

// Classes of this module (Dispatch, Control and the interface classes), as opposed to a
// script's own subclass, which keeps attributes of its own in its instances.
void AddOwnClass(PyTypeObject* type);
bool IsOwnClass(PyTypeObject* type);

// The standard errors of the attribute protocol, raised with the module's source.
[[noreturn]] void ThrowReadOnly(const std::string& property);

}  // namespace python_client

#endif  // PYTHON_DISPATCH_OBJECT_H_
