/*
 * Builds the Python class of a dispatch interface from its type description, with attributes that
 * call the object by DISPID. InitInterfaceClasses has to run first, since it makes the two
 * descriptor types that MakeMember allocates from. InterfaceClass answers from a process-wide
 * table; on a miss it groups the members by name (NamesOf), turns each name into a descriptor
 * (MakeMember) and calls the base's metaclass. From then on Python's attribute access and calls
 * enter the descriptor slots, which convert values to and from Variant inside Guarded, so that a
 * C++ exception becomes a Python error. The table and the type pointers have no lock of their own
 * and rely on the GIL.
 */
#include "python/interface_class.h"

#include <structmember.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "automation/guid.h"
#include "automation/host/client.h"
#include "automation/hresult.h"
#include "python/com_error.h"
#include "python/dispatch_object.h"
#include "python/values.h"

namespace python_client {

using automation::DISPID;
using automation::InterfaceDescription;
using automation::MemberDescription;
using automation::MemberKind;
using automation::ParamDescription;
using automation::Variant;

namespace {

// One member name of an interface, as its class attribute. Two Python types share the layout:
// automation.Member for properties (a data descriptor: reads and writes) and automation.Method
// for methods (a method descriptor: reading gives a bound method, so that Python's own method
// machinery binds it without a wrapper of ours).
struct MemberObject {
  // The header comes first so that a PyObject* and a MemberObject* can be cast to each other. The
  // interpreter finds vectorcall through the offset given in kMethodFields; it is null for a
  // property, whose type does not announce vectorcall.
  PyObject_HEAD vectorcallfunc vectorcall;
  DISPID dispid;
  // Set from the presence of a get and a put entry. The setter checks writable; readable serves
  // the text of `kind`, and PropertyGet leaves a write-only name to the object's Invoke.
  int readable, writable;
  // This and the object pointers below are owned references, filled by MakeMember and released by
  // MemberDealloc. Python code sees them as read-only.
  PyObject* name;         // str: the name as the description declares it
  PyObject* doc;          // str
  PyObject* parameters;   // tuple of (name, type, mode, optional), for a method; else ()
  PyObject* result_type;  // str: "String", "void", ...
  PyObject* interface_name;
};

// Both are null until InitInterfaceClasses sets them. Comparing Py_TYPE with them tells a property
// from a method, so they must keep their values once descriptors exist.
PyTypeObject* property_type = nullptr;
PyTypeObject* method_type = nullptr;

// An unchecked cast: the caller must know that the object is one of the two descriptor types.
MemberObject* AsMember(PyObject* object) {
  return reinterpret_cast<MemberObject*>(object);
}

// Runs `body`, turning a C++ exception into the Python error it stands for; `failed` is what
// the slot returns then.
template <class Result, class Body>
Result Guarded(Result failed, Body&& body) {
  // `failed` must be the slot's own error value (null for an object, -1 for a setter), because the
  // interpreter looks for the pending error when it sees that value.
  try {
    return body();
  } catch (py::error_already_set& error) {
    // Puts the original Python exception back as the pending one, with its type and traceback.
    // This handler must stay ahead of the catch-all, which would otherwise take the exception too.
    error.restore();
  } catch (...) {
    SetPythonErrorFromCurrentException();
  }
  return failed;
}

// Gives a non-null object or throws, so callers use the result unchecked. It must run inside
// Guarded. A wrong instance can get here because a descriptor taken from the class can be called
// with anything, as in `SomeClass.Method(5)`.
DispatchObject* RequireObject(PyObject* instance, MemberObject* member) {
  DispatchObject* object = DispatchObjectOf(instance);
  if (object == nullptr) {
    throw py::type_error(py::str("{} of {} needs a dispatch object, not {}")
                             .format(member->name, member->interface_name,
                                     py::type::handle_of(instance).attr("__name__")));
  }
  return object;
}

// ---- The property descriptor.

PyObject* PropertyGet(PyObject* self, PyObject* instance, PyObject*) {
  // Looked up on the class instead of an object, the descriptor returns itself with a new
  // reference; that is how its documentation and DISPID are reached from the class.
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  MemberObject* member = AsMember(self);
  return Guarded<PyObject*>(nullptr, [&] {
    DispatchObject* object = RequireObject(instance, member);
    // A get is sent without arguments, hence the empty span.
    const Variant value = object->Invoke(member->dispid, automation::DISPATCH_PROPERTYGET, {});
    // release() gives up the C++ owner's reference, which the interpreter takes over as the slot's
    // result.
    return PythonFromVariant(value).release().ptr();
  });
}

// PyMethod_New takes its own references to both objects. For a direct call `obj.Name(x)` the
// interpreter may skip this slot, because of the method-descriptor flag, and pass the object as
// the first argument itself; both ways reach MethodVectorcall with the same arguments.
PyObject* MethodGet(PyObject* self, PyObject* instance, PyObject*) {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

// `del obj.Name` arrives here too, with a null value, and is refused by the shared function.
int PropertySet(PyObject* self, PyObject* instance, PyObject* value) {
  return SetThroughMemberDescriptor(self, instance, value);
}

// A method called with its object first (a bound method prepends it).
PyObject* MethodVectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                           PyObject* kwnames) {
  MemberObject* member = AsMember(self);
  // nargsf can carry a flag bit beside the count; the macro removes it. The count includes the
  // dispatch object.
  const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
  // kwnames may be an empty tuple, which is no error; a keyword that was really passed is.
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
    PyErr_Format(PyExc_TypeError,
                 "%U() takes positional arguments only, in the order the type description "
                 "declares them",
                 member->name);
    return nullptr;
  }
  // Reached by `SomeClass.Name()`, where nothing was bound and nothing was passed. Without this
  // test args[0] would be read past the end.
  if (count < 1) {
    PyErr_Format(PyExc_TypeError, "%U() needs its dispatch object first", member->name);
    return nullptr;
  }
  return Guarded<PyObject*>(nullptr, [&] {
    DispatchObject* object = RequireObject(args[0], member);
    // Up to eight arguments without an allocation; the components' methods take fewer.
    constexpr size_t kInline = 8;
    // For `obj.Name(a, b)` count is 3 and argument_count is 2.
    const size_t argument_count = static_cast<size_t>(count - 1);
    // The span below points into one of these two stores, so both are declared here, where they
    // outlive the call.
    Variant inline_values[kInline];
    std::vector<Variant> many;
    std::span<Variant> values;
    if (argument_count <= kInline) {
      values = std::span<Variant>(inline_values, argument_count);
    } else {
      // Nine arguments come here: the vector is sized once, before the span is taken, since a
      // later resize could move the elements.
      many.resize(argument_count);
      values = many;
    }
    // args[0] is the object, so argument i sits at args[i + 1].
    for (size_t i = 0; i < argument_count; ++i) {
      try {
        values[i] = VariantFromPython(args[i + 1]);
      } catch (const automation::ComError& error) {
        // Adds the zero-based position to the error: a second argument that cannot be converted is
        // reported with 1. Python exceptions are not caught here and go on to Guarded.
        throw automation::ArgumentError(error, static_cast<uint32_t>(i));
      }
    }
    return PythonFromVariant(CallMethod(*object, member->dispid, values)).release().ptr();
  });
}

// The fields may still be null, since MakeMember can fail halfway and drop a partly filled
// descriptor; hence Py_XDECREF.
void MemberDealloc(PyObject* self) {
  MemberObject* member = AsMember(self);
  Py_XDECREF(member->name);
  Py_XDECREF(member->doc);
  Py_XDECREF(member->parameters);
  Py_XDECREF(member->result_type);
  Py_XDECREF(member->interface_name);
  // The type is read before the memory is freed. An instance of a heap type owns a reference to
  // its type, and that one is released last.
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* MemberRepr(PyObject* self) {
  MemberObject* member = AsMember(self);
  // The DISPID is passed as unsigned for the hexadecimal format: -1 is passed as 0xFFFFFFFF.
  return PyUnicode_FromFormat("<automation.%s %U of %U, DISPID 0x%08X>",
                              Py_TYPE(self) == method_type ? "Method" : "Member", member->name,
                              member->interface_name, static_cast<unsigned>(member->dispid));
}

// inspect.signature() reads __signature__; it is made on first need by the package's Python
// side (automation/_describe.py), which knows the Python types of the Automation types.
PyObject* MemberSignature(PyObject* self, void*) {
  // The import costs a look-up in Python's module table once the module is loaded. A failed import
  // or an error in the Python function becomes the error of reading __signature__.
  return Guarded<PyObject*>(nullptr, [&] {
    return py::module_::import("automation._describe")
        .attr("signature")(py::handle(self))
        .release()
        .ptr();
  });
}

PyObject* MemberKindText(PyObject* self, void*) {
  MemberObject* member = AsMember(self);
  // Asked first, because the two flags describe property entries and say nothing about being
  // callable.
  if (Py_TYPE(self) == method_type) return PyUnicode_FromString("method");
  return PyUnicode_FromString(member->writable ? (member->readable ? "property" : "write-only")
                                               : "read-only");
}

// The two name entries read the same field, so __qualname__ does not include the interface. The
// null entry ends the table; InitInterfaceClasses copies the entries before it into kMethodFields.
PyMemberDef kMemberFields[] = {
    {"__name__", T_OBJECT, offsetof(MemberObject, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(MemberObject, name), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(MemberObject, doc), READONLY, nullptr},
    {"dispid", T_INT, offsetof(MemberObject, dispid), READONLY,
     "The member's DISPID, as the type description declares it."},
    {"parameters", T_OBJECT, offsetof(MemberObject, parameters), READONLY,
     "A method's parameters as (name, type, mode, optional) tuples, mode 'in', 'out' or "
     "'in/out'."},
    {"result_type", T_OBJECT, offsetof(MemberObject, result_type), READONLY,
     "The type of the value: a property's type or a method's result ('void': none)."},
    {"interface", T_OBJECT, offsetof(MemberObject, interface_name), READONLY,
     "The name of the interface that declares the member."},
    {nullptr, 0, 0, 0, nullptr}};

// The same, with the offset of the vectorcall slot, for automation.Method.
PyMemberDef kMethodFields[std::size(kMemberFields) + 1];

// With no setters, assigning to these attributes raises AttributeError. The type keeps pointing to
// this table, so it needs static storage.
PyGetSetDef kMemberComputed[] = {{"__signature__", MemberSignature, nullptr, nullptr, nullptr},
                                 {"kind", MemberKindText, nullptr,
                                  "'method', 'property', 'read-only' or 'write-only'.", nullptr},
                                 {nullptr, nullptr, nullptr, nullptr, nullptr}};

// For a method type, kMethodFields must have been filled before this call, or the type would be
// made without its members and its vectorcall offset. Returns a new reference or throws.
PyTypeObject* MakeMemberType(const char* name, bool is_method) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_dealloc, reinterpret_cast<void*>(MemberDealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(MemberRepr)},
      {Py_tp_members, is_method ? kMethodFields : kMemberFields},
      {Py_tp_getset, kMemberComputed},
      // No Py_tp_doc: the type's dictionary entry __doc__ is the member that gives each
      // descriptor its own text.
  };
  if (is_method) {
    slots.push_back({Py_tp_descr_get, reinterpret_cast<void*>(MethodGet)});
    // A type with the vectorcall flag also needs tp_call. This one unpacks the tuple and dict of
    // an ordinary call and passes them to the vectorcall function, so both kinds of call behave
    // alike.
    slots.push_back({Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)});
  } else {
    slots.push_back({Py_tp_descr_get, reinterpret_cast<void*>(PropertyGet)});
    // Having both get and set makes this a data descriptor, which goes before an entry of the same
    // name in an instance's __dict__.
    slots.push_back({Py_tp_descr_set, reinterpret_cast<void*>(PropertySet)});
  }
  slots.push_back({0, nullptr});
  // Without the base-type flag Python code cannot derive from these types, so comparing Py_TYPE
  // for equality is enough to recognize them.
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (is_method) flags |= Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
  PyType_Spec spec{name, sizeof(MemberObject), 0, flags, slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

// A by-reference parameter counts as both directions whatever its flags say. By value, no flags
// gives "in", FOUT alone gives "out", and FIN with FOUT gives "in/out".
const char* ModeText(const ParamDescription& param) {
  const bool out = (param.flags & automation::PARAMFLAG_FOUT) != 0 || param.by_reference;
  const bool in = (param.flags & automation::PARAMFLAG_FIN) != 0 || !out || param.by_reference;
  return in && out ? "in/out" : (out ? "out" : "in");
}

// VT_EMPTY as a declared type means that there is no value, as with a method without a result.
std::string TypeText(automation::VARTYPE type, const char* type_name) {
  return type == automation::VT_EMPTY ? "void" : automation::TypeName(type, type_name);
}

// What one member name of an interface offers, gathered over its get, put and method entries.
struct NameEntry {
  // The pointers below lead into the interface's member array, so an entry may be used only while
  // the description is loaded.
  std::string name;
  const MemberDescription* get = nullptr;
  const MemberDescription* put = nullptr;
  const MemberDescription* method = nullptr;
};

// The first text that is neither null nor empty wins, in the order method, get, put. A get with ""
// and a put with "Sets the name." give the put's text.
std::string HelpOf(const NameEntry& entry) {
  for (const MemberDescription* member : {entry.method, entry.get, entry.put}) {
    if (member != nullptr && member->help_string != nullptr && *member->help_string != '\0') {
      return member->help_string;
    }
  }
  return "";
}

// Returns a new reference. The entry needs at least one of its three pointers set; if it has a
// method, the descriptor is a Method even when a get or put shares the name.
PyObject* MakeMember(const NameEntry& entry, const InterfaceDescription& iface) {
  const bool is_method = entry.method != nullptr;
  PyTypeObject* type = is_method ? method_type : property_type;
  MemberObject* member = PyObject_New(MemberObject, type);
  if (member == nullptr) throw py::error_already_set();
  member->vectorcall = is_method ? MethodVectorcall : nullptr;
  // PyObject_New leaves the fields after the header uninitialized. They must be null before
  // `owned` exists, because its destructor can run MemberDealloc.
  member->name = member->doc = member->parameters = member->result_type = nullptr;
  member->interface_name = nullptr;
  // From here an exception frees the descriptor along with the fields set so far.
  py::object owned = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(member));

  // One DISPID serves both reading and writing; with a get and a put it is the get's.
  const MemberDescription* first = is_method ? entry.method : (entry.get ? entry.get : entry.put);
  member->dispid = first->dispid;
  member->readable = entry.get != nullptr;
  member->writable = entry.put != nullptr;
  member->name = py::str(entry.name).release().ptr();
  member->interface_name = py::str(iface.name).release().ptr();

  std::string doc;
  py::list parameters;
  if (is_method) {
    const MemberDescription& method = *entry.method;
    std::string listing;
    for (uint32_t i = 0; i < method.param_count; ++i) {
      const ParamDescription& param = method.params[i];
      parameters.append(py::make_tuple(param.name, TypeText(param.type, param.type_name),
                                       ModeText(param),
                                       (param.flags & automation::PARAMFLAG_FOPT) != 0));
      // The separator goes before each parameter but the first, giving "a: String, b: String
      // [optional]".
      listing += (i ? ", " : "") + ParameterText(param);
    }
    const std::string result = TypeText(method.type, method.type_name);
    member->result_type = py::str(result).release().ptr();
    doc = entry.name + "(" + listing + ") -> " + result + "\n\nMethod of " + iface.name +
          ", DISPID " + automation::HexText32(static_cast<uint32_t>(method.dispid)) + ".";
  } else {
    // A property without a get takes its type from the last parameter of its put, which is the new
    // value: with (index, value) that is params[1]. A put without parameters falls back to its own
    // type.
    const MemberDescription& property = entry.get ? *entry.get : *entry.put;
    const automation::VARTYPE value_type =
        entry.get ? property.type
                  : (property.param_count ? property.params[property.param_count - 1].type
                                          : property.type);
    const char* value_type_name =
        entry.get ? property.type_name
                  : (property.param_count ? property.params[property.param_count - 1].type_name
                                          : property.type_name);
    const std::string type_text = TypeText(value_type, value_type_name);
    member->result_type = py::str(type_text).release().ptr();
    const char* access =
        entry.get && entry.put ? "read and write" : (entry.get ? "read-only" : "write-only");
    doc = entry.name + ": " + type_text + " property, " + access + "\n\nProperty of " + iface.name +
          ", DISPID " + automation::HexText32(static_cast<uint32_t>(property.dispid)) + ".";
  }
  const std::string help = HelpOf(entry);
  if (!help.empty()) doc += "\n\n" + help;
  member->doc = py::str(doc).release().ptr();
  // For a property this is the empty tuple, so `parameters` can be iterated on either kind.
  member->parameters = py::tuple(parameters).release().ptr();
  return owned.release().ptr();
}

// Keeps the order in which names first appear and compares them exactly, case included. A get and
// a put of the same name become one entry.
std::vector<NameEntry> NamesOf(const InterfaceDescription& iface) {
  std::vector<NameEntry> names;
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    const MemberDescription& member = iface.members[i];
    NameEntry* entry = nullptr;
    for (NameEntry& known : names) {
      if (known.name == member.name) entry = &known;
    }
    // emplace_back may move the entries, which is why this pointer is used within one round of the
    // loop and looked up afresh in the next.
    if (entry == nullptr) entry = &names.emplace_back(NameEntry{member.name});
    // A second entry of the same name and kind replaces the first.
    switch (member.kind) {
      case MemberKind::kMethod:
        entry->method = &member;
        break;
      case MemberKind::kPropertyGet:
        entry->get = &member;
        break;
      case MemberKind::kPropertyPut:
        entry->put = &member;
        break;
    }
  }
  return names;
}

// Made classes by (base class, interface IID and name); the descriptions are static data of
// libraries that may be unloaded and loaded again at another address, so the key holds no
// pointer into them, and the classes copy what they show.
std::map<std::tuple<PyTypeObject*, std::string, std::string>, PyObject*>& MadeClasses() {
  // Allocated and not destroyed, so no destructor touches the table at exit, when the interpreter
  // may be gone. Each value is an owned reference.
  static auto* classes = new std::map<std::tuple<PyTypeObject*, std::string, std::string>,
                                      PyObject*>;  // lives until the process ends
  return *classes;
}

}  // namespace

// "in" is the default and is left out: an optional by-reference parameter gives "x: String
// [in/out] [optional]".
std::string ParameterText(const ParamDescription& param) {
  std::string text = std::string(param.name) + ": " + TypeText(param.type, param.type_name);
  const std::string mode = ModeText(param);
  if (mode != "in") text += " [" + mode + "]";
  if (param.flags & automation::PARAMFLAG_FOPT) text += " [optional]";
  return text;
}

PyObject* InterfaceClass(PyTypeObject* base, const InterfaceDescription& iface) {
  auto key = std::make_tuple(base, automation::GuidToString(iface.iid), std::string(iface.name));
  // A library loaded again gets the class made earlier if base, IID and name agree, with the
  // descriptors made then.
  auto found = MadeClasses().find(key);
  if (found != MadeClasses().end()) return found->second;

  py::dict attributes;
  // No slots of its own: an object made by the base class can take this class (__class__).
  attributes["__slots__"] = py::tuple();
  attributes["__module__"] = "automation";
  attributes["__qualname__"] = iface.name;
  std::string doc = std::string("The dispatch interface ") + iface.name + " (" +
                    automation::GuidToString(iface.iid) + ").";
  if (iface.help_string && *iface.help_string) doc += "\n\n" + std::string(iface.help_string);
  attributes["__doc__"] = doc;
  for (const NameEntry& entry : NamesOf(iface)) {
    // MakeMember returns a new reference, which is taken over here without counting it again.
    attributes[py::str(entry.name)] = py::reinterpret_steal<py::object>(MakeMember(entry, iface));
  }
  // Calling the base's own metaclass with name, bases and attributes does what a class statement
  // would do.
  py::object metaclass = py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject*>(Py_TYPE(reinterpret_cast<PyObject*>(base))));
  py::object made = metaclass(
      iface.name, py::make_tuple(py::handle(reinterpret_cast<PyObject*>(base))), attributes);
  PyObject* result = made.release().ptr();
  // Stored last: if a step above throws, the table is unchanged and the next call starts afresh.
  MadeClasses().emplace(std::move(key), result);
  return result;
}

// Compares identity, so a Python subclass of a made class gives false.
bool IsInterfaceClass(PyTypeObject* type) {
  for (const auto& [key, made] : MadeClasses()) {
    if (reinterpret_cast<PyObject*>(type) == made) return true;
  }
  return false;
}

PyObject* FindMemberDescriptor(PyTypeObject* type, PyObject* name) {
  // Searches the type and its bases, gives a borrowed reference and sets no error when nothing is
  // found. It does not run the descriptor, so the object is not called. An ordinary attribute of
  // the same name in a subclass hides the descriptor, and the result is null.
  PyObject* found = _PyType_Lookup(type, name);
  if (found == nullptr) return nullptr;
  if (Py_TYPE(found) == property_type || Py_TYPE(found) == method_type) return found;
  return nullptr;
}

int SetThroughMemberDescriptor(PyObject* descriptor, PyObject* instance, PyObject* value) {
  MemberObject* member = AsMember(descriptor);
  // Python asks for deletion by passing a null value.
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "the member %U of a dispatch object cannot be deleted",
                 member->name);
    return -1;
  }
  return Guarded<int>(-1, [&] {
    DispatchObject* object = RequireObject(instance, member);
    // Refused before the value is converted or the object called. A Method descriptor passes this
    // test, and the object's Invoke decides.
    if (Py_TYPE(descriptor) == property_type && !member->writable) {
      ThrowReadOnly(py::cast<std::string>(py::handle(member->name)));
    }
    Variant argument;
    try {
      argument = VariantFromPython(value);
    } catch (const automation::ComError& error) {
      // A put sends a single argument, so its position is 0.
      throw automation::ArgumentError(error, 0);
    }
    object->Invoke(member->dispid, automation::DISPATCH_PROPERTYPUT,
                   std::span<Variant>(&argument, 1));
    return 0;
  });
}

void InitInterfaceClasses(py::module_& module) {
  // Copies the fields without their null entry: of 8 entries, 7 go to positions 0 to 6, the
  // vectorcall offset to 7 and a new null entry to 8. This must come before the Method type is
  // made.
  std::copy(std::begin(kMemberFields), std::end(kMemberFields) - 1, std::begin(kMethodFields));
  // PyType_FromSpec recognizes this special name and takes the type's vectorcall offset from it.
  kMethodFields[std::size(kMemberFields) - 1] = {
      "__vectorcalloffset__", T_PYSSIZET, offsetof(MemberObject, vectorcall), READONLY, nullptr};
  kMethodFields[std::size(kMemberFields)] = {nullptr, 0, 0, 0, nullptr};
  // A property of a dispatch interface: reading and writing it calls the object by the DISPID
  // it carries.
  property_type = MakeMemberType("automation.Member", false);
  // A method of a dispatch interface: calling it calls the object by the DISPID it carries.
  method_type = MakeMemberType("automation.Method", true);
  // The module takes its own reference; the static pointers keep theirs, so they stay valid even
  // if the attribute is deleted.
  module.attr("Member") = py::handle(reinterpret_cast<PyObject*>(property_type));
  module.attr("Method") = py::handle(reinterpret_cast<PyObject*>(method_type));
}

}  // namespace python_client
