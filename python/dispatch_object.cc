#include "python/dispatch_object.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/hresult.h"
#include "python/com_error.h"
#include "python/component_call.h"
#include "python/event_connection.h"
#include "python/interface_class.h"
#include "python/registry_functions.h"
#include "python/values.h"

namespace python_client {

using automation::ComError;
using automation::DISPID;
using automation::InterfaceDescription;
using automation::MemberDescription;
using automation::MemberKind;
using automation::Variant;

namespace {

using automation::error_number::kPropertyReadOnly;

PyTypeObject* dispatch_type = nullptr;
std::vector<PyTypeObject*>& OwnClasses() {
  static auto* classes = new std::vector<PyTypeObject*>;  // lives until the process ends
  return *classes;
}

bool IsSpecialName(const std::u16string& name) {
  return name.size() > 4 && name.starts_with(u"__") && name.ends_with(u"__");
}

// An object that no dispatch call can reach any more.
[[noreturn]] void ThrowClosed() {
  throw ComError(automation::error_number::kObjectNotSet, kModuleErrorSource,
                 u"The object was closed: it was released by close() or at the end of its "
                 u"with block.");
}

// A method of an object that has no type description, as `obj.Name` gives it: calling it
// resolves the name and invokes the method.
class BoundMethod {
 public:
  BoundMethod(std::shared_ptr<DispatchObject> owner, DISPID dispid, std::u16string name)
      : owner_(std::move(owner)), dispid_(dispid), name_(std::move(name)) {}

  py::object Call(const py::args& args, const py::kwargs& kwargs) {
    if (!kwargs.empty()) {
      throw py::type_error(automation::Utf8FromUtf16(name_) +
                           "() takes positional arguments only, in the order the type "
                           "description declares them");
    }
    std::vector<Variant> values;
    values.reserve(args.size());
    for (py::handle arg : args) values.push_back(VariantFromPython(arg));
    return PythonFromVariant(CallMethod(*owner_, dispid_, values));
  }

  std::string Repr() const {
    return "<method " + automation::Utf8FromUtf16(name_) + " of " + owner_->Repr() + ">";
  }

 private:
  std::shared_ptr<DispatchObject> owner_;
  DISPID dispid_;
  std::u16string name_;
};

// Dispatch's attribute writes: a member descriptor of the object's class first (the declared
// spelling), then any other spelling of a member. A class of the script's own that derives
// from an interface class (a handler class of DispatchWithEvents) keeps its own attributes.
int DispatchSetAttro(PyObject* self, PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(name)) {
    PyErr_SetString(PyExc_TypeError, "attribute names are str");
    return -1;
  }
  if (PyObject* descriptor = FindMemberDescriptor(Py_TYPE(self), name)) {
    return SetThroughMemberDescriptor(descriptor, self, value);
  }
  const bool scripts_class = !IsOwnClass(Py_TYPE(self));
  try {
    DispatchObject* object = DispatchObjectOf(self);
    const std::u16string text = Utf16FromPython(name);
    if (object == nullptr || text == u"__class__" || (scripts_class && IsSpecialName(text))) {
      return PyObject_GenericSetAttr(self, name, value);
    }
    if (value == nullptr) {
      PyErr_Format(PyExc_AttributeError, "the member %U of a dispatch object cannot be deleted",
                   name);
      return -1;
    }
    try {
      object->SetAttribute(text, value);
    } catch (const MemberNotFound&) {
      if (!scripts_class) throw;
      return PyObject_GenericSetAttr(self, name, value);
    }
    return 0;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (...) {
    SetPythonErrorFromCurrentException();
  }
  return -1;
}

// obj.__class__ = cls, past Dispatch's own attribute writes (which refuse special names).
void SetClass(py::handle instance, py::handle cls) {
  py::str name("__class__");
  if (PyObject_GenericSetAttr(instance.ptr(), name.ptr(), cls.ptr()) != 0) {
    throw py::error_already_set();
  }
}

// Python's own words for a call with the wrong number of arguments ("Add() missing 1 required
// positional argument: 'Value'"), from the method's declaration; empty when the declaration
// takes `given` arguments (the 450 then came from inside the method, not from the call).
std::string WrongCountText(const MemberDescription& method, size_t given) {
  std::vector<std::string> required;
  for (uint32_t i = 0; i < method.param_count; ++i)
    if ((method.params[i].flags & automation::PARAMFLAG_FOPT) == 0)
      required.push_back(method.params[i].name);
  const std::string name = std::string(method.name) + "()";
  if (given < required.size()) {
    const size_t missing = required.size() - given;
    std::string names;
    for (size_t i = given; i < required.size(); ++i) {
      if (i > given)
        names += (i + 1 == required.size()) ? (missing > 2 ? ", and " : " and ") : ", ";
      names += "'" + required[i] + "'";
    }
    return name + " missing " + std::to_string(missing) + " required positional argument" +
           (missing == 1 ? "" : "s") + ": " + names;
  }
  if (given > method.param_count) {
    const std::string takes = required.size() == method.param_count
                                  ? std::to_string(method.param_count)
                                  : "from " + std::to_string(required.size()) + " to " +
                                        std::to_string(method.param_count);
    return name + " takes " + takes + " positional argument" +
           (method.param_count == 1 && required.size() == 1 ? "" : "s") + " but " +
           std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  }
  return "";
}

// The method `dispid` of the object's interface; null when the object describes none.
const MemberDescription* FindMethod(const DispatchObject& object, DISPID dispid) {
  const InterfaceDescription* description = object.Description();
  if (description == nullptr) return nullptr;
  for (uint32_t i = 0; i < description->member_count; ++i) {
    const MemberDescription& member = description->members[i];
    if (member.dispid == dispid && member.kind == MemberKind::kMethod) return &member;
  }
  return nullptr;
}

}  // namespace

Variant CallMethod(DispatchObject& object, DISPID dispid, std::span<Variant> args) {
  try {
    return object.Invoke(dispid, automation::DISPATCH_METHOD | automation::DISPATCH_PROPERTYGET,
                         args);
  } catch (const automation::ComError& error) {
    if (error.number() != automation::error_number::kWrongArgumentCount) throw;
    std::string text;
    if (const MemberDescription* method = FindMethod(object, dispid)) {
      text = WrongCountText(*method, args.size());
    } else if (error.source().empty()) {
      // No declaration to compare with: the dispatch code's own refusal has no source.
      text = "the method (DISPID " + automation::HexText32(static_cast<uint32_t>(dispid)) +
             ") does not take " + std::to_string(args.size()) + " argument" +
             (args.size() == 1 ? "" : "s");
    }
    if (text.empty()) throw;
    SetPythonErrorFromCurrentException();  // the ComError, to become the TypeError's cause
    py::raise_from(PyExc_TypeError, text.c_str());
    throw py::error_already_set();
  }
}

void AddOwnClass(PyTypeObject* type) {
  OwnClasses().push_back(type);
}

bool IsOwnClass(PyTypeObject* type) {
  return std::find(OwnClasses().begin(), OwnClasses().end(), type) != OwnClasses().end() ||
         IsInterfaceClass(type);
}

void ThrowReadOnly(const std::string& property) {
  throw ComError(kPropertyReadOnly, kModuleErrorSource,
                 automation::Utf16FromUtf8("Property '" + property + "' is read-only"));
}

DispatchObject::DispatchObject(automation::ComPtr<automation::IDispatch> object)
    : object_(std::move(object)),
      identity_(object_.As<automation::IUnknown>(automation::IID_IUnknown)) {}

DispatchObject::~DispatchObject() {
  ReleaseReferences();
}

void DispatchObject::ReleaseReferences() {
  connections_.clear();  // each one unadvises
  if (!object_ && !identity_) return;
  // The last Release runs the component's teardown (a database closed), one call into it.
  ComponentCall call;
  object_ = automation::ComPtr<automation::IDispatch>();
  identity_ = automation::ComPtr<automation::IUnknown>();
}

automation::IDispatch* DispatchObject::Target() const {
  if (!object_) ThrowClosed();
  return object_.get();
}

Variant DispatchObject::Invoke(DISPID dispid, uint16_t flags, std::span<Variant> args) {
  automation::IDispatch* target = Target();
  ComponentCall call;
  return automation::Invoke(target, dispid, flags, args);
}

void DispatchObject::Close() {
  ReleaseReferences();
  description_ = nullptr;
  description_read_ = true;
}

void DispatchObject::KeepConnection(std::unique_ptr<EventConnection> connection) {
  connections_.push_back(std::move(connection));
}

const InterfaceDescription* DispatchObject::SourceInterface() const {
  if (created_as_.empty() || closed()) return nullptr;
  // The object holds its library loaded, so the description outlives this handle.
  const RegisteredClass found = FindRegisteredClass(automation::Registry(), created_as_);
  return found.description->default_source;
}

std::string DispatchObject::Repr() const {
  if (closed()) return "<automation.Dispatch (closed)>";
  const InterfaceDescription* description = Description();
  return std::string("<automation.Dispatch ") + (description ? description->name : "object") + ">";
}

const InterfaceDescription* DispatchObject::Description() const {
  if (description_read_) return description_;
  automation::IDispatch* target = Target();
  const InterfaceDescription* description = nullptr;
  if (automation::Failed(target->GetTypeInfo(0, automation::kLocaleEnglishUS, &description))) {
    description = nullptr;
  }
  description_ = description;
  description_read_ = true;
  return description_;
}

py::object DispatchObject::GetAttribute(const std::u16string& name) {
  // Python's own protocols (copying, pickling, ...) look up special names that no component
  // declares; they must see an AttributeError, not a call across the boundary.
  if (IsSpecialName(name)) throw py::attribute_error(automation::Utf8FromUtf16(name));
  Target();  // 91 once closed, before the name is looked at
  const std::u16string not_found = u"Object doesn't support this property or method: " + name;
  if (const InterfaceDescription* description = Description()) {
    const MemberDescription* member = automation::FindMemberByName(*description, name);
    if (member == nullptr) {
      throw MemberNotFound(automation::error_number::kNoSuchMember, kModuleErrorSource, not_found);
    }
    // Another spelling of a name the object's class has as an attribute: read it there, as
    // the declared spelling would be read.
    py::object self = py::cast(shared_from_this());
    py::object declared = py::str(member->name);
    if (FindMemberDescriptor(Py_TYPE(self.ptr()), declared.ptr()) != nullptr) {
      return self.attr(declared);
    }
    if (member->kind == MemberKind::kMethod) {
      return py::cast(BoundMethod(shared_from_this(), member->dispid, name));
    }
    return PythonFromVariant(Invoke(member->dispid, automation::DISPATCH_PROPERTYGET, {}));
  }
  DISPID dispid;
  try {
    ComponentCall call;
    dispid = automation::DispidOfName(Target(), name);
  } catch (const ComError&) {
    throw MemberNotFound(automation::error_number::kNoSuchMember, kModuleErrorSource, not_found);
  }
  return PythonFromVariant(
      Invoke(dispid, automation::DISPATCH_PROPERTYGET | automation::DISPATCH_METHOD, {}));
}

void DispatchObject::SetAttribute(const std::u16string& name, py::handle value) {
  if (IsSpecialName(name)) {
    throw py::attribute_error("cannot set " + automation::Utf8FromUtf16(name) +
                              " on a dispatch object");
  }
  Target();  // 91 once closed, before the name is looked at
  const std::u16string not_found = u"Object doesn't support this property or method: " + name;
  DISPID dispid;
  if (const InterfaceDescription* description = Description()) {
    const MemberDescription* put = nullptr;
    const MemberDescription* any = nullptr;
    for (uint32_t i = 0; i < description->member_count; ++i) {
      const MemberDescription& member = description->members[i];
      if (!automation::NameEquals(name, member.name)) continue;
      if (any == nullptr) any = &member;
      if (member.kind == MemberKind::kPropertyPut) put = &member;
    }
    if (any == nullptr) {
      throw MemberNotFound(automation::error_number::kNoSuchMember, kModuleErrorSource, not_found);
    }
    if (put == nullptr && any->kind == MemberKind::kPropertyGet) ThrowReadOnly(any->name);
    dispid = put ? put->dispid : any->dispid;
  } else {
    try {
      ComponentCall call;
      dispid = automation::DispidOfName(Target(), name);
    } catch (const ComError&) {
      throw MemberNotFound(automation::error_number::kNoSuchMember, kModuleErrorSource, not_found);
    }
  }
  Variant argument;
  try {
    argument = VariantFromPython(value);
  } catch (const ComError& error) {
    throw automation::ArgumentError(error, 0);
  }
  Invoke(dispid, automation::DISPATCH_PROPERTYPUT, std::span<Variant>(&argument, 1));
}

std::vector<std::string> DispatchObject::MemberNames() const {
  std::vector<std::string> names;
  if (closed()) return names;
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

  py::class_<DispatchObject, std::shared_ptr<DispatchObject>> dispatch(
      module, "Dispatch", py::dynamic_attr(),
      // Set before the type is readied, so that Python gives Dispatch a __setattr__ of this
      // slot and every subclass (an interface class, a script's own) calls it directly.
      py::custom_type_setup(
          [](PyHeapTypeObject* heap_type) { heap_type->ht_type.tp_setattro = DispatchSetAttro; }),
      "An object reached by late binding: properties as attributes, methods as calls.\n\n"
      "Dispatch(prog_id_or_clsid) creates an instance by ProgID (\"Ledgerkit.ExpenseDetail\") "
      "or CLSID text, through the registry in use. The object is of the class of its "
      "interface, whose attributes document its members.");
  dispatch
      // The instance is made in __new__, so that it is of its interface's class from the
      // start (help() and type() show the interface); __init__ has nothing left to do.
      .def_static(
          "__new__",
          [](py::handle cls, const std::string& prog_id_or_clsid) {
            automation::ComPtr<automation::IDispatch> object;
            {
              ComponentCall call;
              object = automation::CreateObject(prog_id_or_clsid);
            }
            py::object made = WrapDispatch(std::move(object));
            DispatchObjectOf(made)->set_created_as(prog_id_or_clsid);
            if (cls.ptr() != reinterpret_cast<PyObject*>(dispatch_type) &&
                !IsInterfaceClass(reinterpret_cast<PyTypeObject*>(cls.ptr()))) {
              SetClass(made, cls);  // a subclass of the script's own
            }
            return made;
          },
          py::arg("cls"), py::arg("prog_id_or_clsid"))
      .def("__init__", [](py::handle, const py::args&) {})
      .def("__getattr__",
           [](DispatchObject& self, const py::str& name) {
             return self.GetAttribute(Utf16FromPython(name));
           })
      .def("__dir__", &DispatchObject::MemberNames)
      .def("__repr__", &DispatchObject::Repr)
      .def("close", &DispatchObject::Close,
           "Releases the object now; later calls raise ComError 91. Closing again does nothing.")
      .def_property_readonly("closed", &DispatchObject::closed,
                             "Whether close() has released the object.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DispatchObject& self, const py::args&) { self.Close(); })
      .def("__eq__",
           [](const DispatchObject& self, py::handle other) -> py::object {
             const DispatchObject* that = DispatchObjectOf(other);
             if (that == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(self.Identity() == that->Identity());
           })
      .def("__hash__",
           [](const DispatchObject& self) { return std::hash<uintptr_t>()(self.Identity()); });
  dispatch_type = reinterpret_cast<PyTypeObject*>(dispatch.ptr());
  AddOwnClass(dispatch_type);
}

py::object WrapDispatch(automation::ComPtr<automation::IDispatch> object) {
  if (!object) return py::none();
  py::object made = py::cast(std::make_shared<DispatchObject>(std::move(object)));
  GiveInterfaceClass(made);
  return made;
}

void GiveInterfaceClass(py::handle instance) {
  DispatchObject* object = DispatchObjectOf(instance);
  if (object == nullptr || object->closed()) return;
  const InterfaceDescription* description = object->Description();
  if (description == nullptr) return;
  PyObject* made = InterfaceClass(Py_TYPE(instance.ptr()), *description);
  SetClass(instance, made);
}

DispatchObject* DispatchObjectOf(py::handle value) {
  if (dispatch_type == nullptr || !PyObject_TypeCheck(value.ptr(), dispatch_type)) return nullptr;
  auto* instance = reinterpret_cast<py::detail::instance*>(value.ptr());
  // The common case without pybind11's conversion: a Dispatch, of its own class or of an
  // interface class made from it, holds a DispatchObject in pybind11's simple layout.
  PyTypeObject* type = Py_TYPE(value.ptr());
  if (instance->simple_layout && (type == dispatch_type || type->tp_base == dispatch_type)) {
    if (!instance->simple_holder_constructed) return nullptr;
    return static_cast<DispatchObject*>(instance->simple_value_holder[0]);
  }
  for (const py::detail::value_and_holder& any : py::detail::values_and_holders(instance)) {
    if (!any.holder_constructed()) return nullptr;
  }
  return value.cast<DispatchObject*>();  // a Control, or a class of the script's own
}

automation::IDispatch* DispatchOfPython(py::handle value) {
  DispatchObject* object = DispatchObjectOf(value);
  return object ? object->Target() : nullptr;
}

}  // namespace python_client
