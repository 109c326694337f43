#include "python/dispatch_object.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/client.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "automation/loader.h"
#include "python/com_error.h"
#include "python/values.h"

namespace python_client {

using automation::ComError;
using automation::InterfaceDescription;
using automation::MemberKind;
using automation::Variant;

namespace {

// A method of one object, as `obj.Name` gives it: calling it invokes the method.
class BoundMethod {
 public:
  BoundMethod(std::shared_ptr<DispatchObject> owner, std::u16string name)
      : owner_(std::move(owner)), name_(std::move(name)) {}

  py::object Call(const py::args& args, const py::kwargs& kwargs) {
    if (!kwargs.empty()) {
      throw py::type_error(automation::Utf8FromUtf16(name_) +
                           "() takes positional arguments only, in the order the type "
                           "description declares them");
    }
    std::vector<Variant> values;
    values.reserve(args.size());
    for (py::handle arg : args) values.push_back(VariantFromPython(arg));
    return PythonFromVariant(owner_->Call(name_, values));
  }

  std::string Repr() const {
    return "<method " + automation::Utf8FromUtf16(name_) + " of " + owner_->Repr() + ">";
  }

 private:
  std::shared_ptr<DispatchObject> owner_;
  std::u16string name_;
};

bool IsSpecialName(const std::u16string& name) {
  return name.size() > 4 && name.starts_with(u"__") && name.ends_with(u"__");
}

}  // namespace

DispatchObject::DispatchObject(automation::ComPtr<automation::IDispatch> object)
    : object_(std::move(object)),
      identity_(object_.As<automation::IUnknown>(automation::IID_IUnknown)) {}

Variant DispatchObject::Get(std::u16string_view name) {
  return automation::GetProperty(Target(), name);
}

void DispatchObject::Put(std::u16string_view name, const Variant& value) {
  automation::PutProperty(Target(), name, value);
}

Variant DispatchObject::Call(std::u16string_view name, std::span<Variant> args) {
  return automation::CallMethod(Target(), name, args);
}

std::string DispatchObject::Repr() const {
  const InterfaceDescription* description = Description();
  return std::string("<automation.Dispatch ") + (description ? description->name : "object") + ">";
}

const InterfaceDescription* DispatchObject::Description() const {
  automation::IDispatch* target = Target();
  const InterfaceDescription* description = nullptr;
  if (target == nullptr ||
      automation::Failed(target->GetTypeInfo(0, automation::kLocaleEnglishUS, &description))) {
    return nullptr;
  }
  return description;
}

void DispatchObject::CheckMember(const std::u16string& name) const {
  automation::IDispatch* target = Target();
  const char16_t* names[] = {name.c_str()};
  automation::DISPID id = automation::DISPID_UNKNOWN;
  if (target != nullptr &&
      automation::Succeeded(target->GetIDsOfNames(names, 1, automation::kLocaleEnglishUS, &id)) &&
      id != automation::DISPID_UNKNOWN) {
    return;
  }
  throw MemberNotFound(automation::error_number::kNoSuchMember, kModuleErrorSource,
                       u"Object doesn't support this property or method: " + name);
}

py::object DispatchObject::GetAttribute(const std::u16string& name) {
  // Python's own protocols (copying, pickling, ...) look up special names that no component
  // declares; they must see an AttributeError, not a call across the boundary.
  if (IsSpecialName(name)) throw py::attribute_error(automation::Utf8FromUtf16(name));
  CheckMember(name);
  if (const InterfaceDescription* description = Description()) {
    const automation::MemberDescription* member = automation::FindMemberByName(*description, name);
    if (member && member->kind == MemberKind::kMethod) {
      return py::cast(BoundMethod(shared_from_this(), name));
    }
  }
  return PythonFromVariant(Get(name));
}

void DispatchObject::SetAttribute(const std::u16string& name, py::handle value) {
  if (IsSpecialName(name)) {
    throw py::attribute_error("cannot set " + automation::Utf8FromUtf16(name) +
                              " on a dispatch object");
  }
  CheckMember(name);
  Put(name, VariantFromPython(value));
}

std::vector<std::string> DispatchObject::MemberNames() const {
  std::vector<std::string> names;
  const InterfaceDescription* description = Description();
  if (description == nullptr) return names;
  for (uint32_t i = 0; i < description->member_count; ++i) {
    std::string name = description->members[i].name;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void InitDispatch(py::module_& module) {
  py::class_<BoundMethod>(module, "BoundMethod",
                          "A method of a dispatch object; calling it invokes the method.")
      .def("__call__", &BoundMethod::Call)
      .def("__repr__", &BoundMethod::Repr);

  py::class_<DispatchObject, std::shared_ptr<DispatchObject>>(
      module, "Dispatch", py::dynamic_attr(),
      "An object reached by late binding: properties as attributes, methods as calls.")
      .def(py::init([](const std::string& prog_id_or_clsid) {
             return std::make_shared<DispatchObject>(automation::CreateObject(prog_id_or_clsid));
           }),
           py::arg("prog_id_or_clsid"),
           "Creates an instance by ProgID (\"Ledgerkit.ExpenseDetail\") or CLSID text, through "
           "the registry in use.")
      .def("__getattr__",
           [](DispatchObject& self, const py::str& name) {
             return self.GetAttribute(Utf16FromPython(name));
           })
      .def("__setattr__", [](DispatchObject& self, const py::str& name,
                             py::handle value) { self.SetAttribute(Utf16FromPython(name), value); })
      .def("__dir__", &DispatchObject::MemberNames)
      .def("__repr__", &DispatchObject::Repr)
      .def("__eq__",
           [](const DispatchObject& self, py::handle other) -> py::object {
             if (!py::isinstance<DispatchObject>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(self.Identity() == other.cast<const DispatchObject&>().Identity());
           })
      .def("__hash__",
           [](const DispatchObject& self) { return std::hash<uintptr_t>()(self.Identity()); });
}

py::object WrapDispatch(automation::ComPtr<automation::IDispatch> object) {
  if (!object) return py::none();
  return py::cast(std::make_shared<DispatchObject>(std::move(object)));
}

automation::IDispatch* DispatchOfPython(py::handle value) {
  if (!py::isinstance<DispatchObject>(value)) return nullptr;
  return value.cast<DispatchObject&>().Target();
}

}  // namespace python_client
