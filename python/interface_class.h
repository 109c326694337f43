// The Python class of one dispatch interface: a subclass of Dispatch (or of Control) with one
// attribute per member name, made once per interface and kept for the life of the process.
//
// Each attribute is a member descriptor (automation.Member) that carries what the type
// description says of that name: the DISPID, whether it can be read, written or called, its
// parameters with their types and modes, and its help string. So reading `detail.strDescription`
// is one Python type look-up and one call by DISPID, with no name resolved again and no text
// converted; help(), inspect.signature() and dir() read the same descriptors.
//
// Called with the GIL held.
#ifndef PYTHON_INTERFACE_CLASS_H_
#define PYTHON_INTERFACE_CLASS_H_

#include <pybind11/pybind11.h>

#include "automation/type_description.h"

namespace python_client {

namespace py = pybind11;

// The class of `iface` derived from `base` (Dispatch or Control); borrowed, never freed.
PyObject* InterfaceClass(PyTypeObject* base, const automation::InterfaceDescription& iface);

// Whether `type` is one of the classes InterfaceClass made.
bool IsInterfaceClass(PyTypeObject* type);

// The member descriptor `name` of the object's class, borrowed; null when the class has none.
PyObject* FindMemberDescriptor(PyTypeObject* type, PyObject* name);
// Sets (or, with `value` null, refuses to delete) through a member descriptor; -1 with a
// Python error set on failure.
int SetThroughMemberDescriptor(PyObject* descriptor, PyObject* instance, PyObject* value);

// The text of a member's parameters and result for documents ("strType: String" and so on).
std::string ParameterText(const automation::ParamDescription& param);

// Registers automation.Member in `module`.
void InitInterfaceClasses(py::module_& module);

}  // namespace python_client

#endif  // PYTHON_INTERFACE_CLASS_H_
