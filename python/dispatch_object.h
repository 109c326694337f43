// automation.Dispatch: an object reached by late binding. Attribute reads and writes resolve the
// name through the object's dispatch interface without regard to case; a read of a method gives
// a bound callable; dir() lists the members of the object's type description. The object holds
// one reference, released when the Python object goes.
//
// DispatchObject is also the base of the controls of automation.Container (container.h), whose
// calls go through their host instead of straight to the object.
#ifndef PYTHON_DISPATCH_OBJECT_H_
#define PYTHON_DISPATCH_OBJECT_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"
#include "automation/com_ptr.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace python_client {

namespace py = pybind11;

class DispatchObject : public std::enable_shared_from_this<DispatchObject> {
 public:
  // `object` is null only for a subclass that overrides Target() and Identity().
  explicit DispatchObject(automation::ComPtr<automation::IDispatch> object);
  virtual ~DispatchObject() = default;
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // The object that calls go to. Throws ComError when there is none any more.
  virtual automation::IDispatch* Target() const { return object_.get(); }
  virtual automation::Variant Get(std::u16string_view name);
  virtual void Put(std::u16string_view name, const automation::Variant& value);
  virtual automation::Variant Call(std::u16string_view name, std::span<automation::Variant> args);
  virtual std::string Repr() const;

  // The interface the object dispatches, from its type information; null when it offers none.
  const automation::InterfaceDescription* Description() const;

  // What the Python attribute protocol does: a property's value or a bound method; throws
  // MemberNotFound (438) when the object has no member of that name.
  py::object GetAttribute(const std::u16string& name);
  void SetAttribute(const std::u16string& name, py::handle value);
  // Distinct member names in slot order.
  std::vector<std::string> MemberNames() const;
  // The object's identity (its IUnknown), for == and hash().
  virtual uintptr_t Identity() const { return reinterpret_cast<uintptr_t>(identity_.get()); }

 protected:
  // Resolves `name` on the target; MemberNotFound when the object has no such member.
  void CheckMember(const std::u16string& name) const;

  automation::ComPtr<automation::IDispatch> object_;
  automation::ComPtr<automation::IUnknown> identity_;
};

// Registers Dispatch and its bound methods in `module`.
void InitDispatch(py::module_& module);

// A Python Dispatch for `object`; None for a null reference.
py::object WrapDispatch(automation::ComPtr<automation::IDispatch> object);
// The object a Python Dispatch refers to (borrowed); null when `value` is no Dispatch.
automation::IDispatch* DispatchOfPython(py::handle value);

}  // namespace python_client

#endif  // PYTHON_DISPATCH_OBJECT_H_
