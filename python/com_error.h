// automation.ComError, the Python face of a runtime error: number, source, description and the
// HRESULT that carried it. Every automation::ComError that leaves a call of this module becomes
// one; an unknown attribute of a dispatch object becomes automation.MemberNotFoundError, which
// is a ComError (438) and an AttributeError at once, so that hasattr() and getattr(x, n, d) work.
#ifndef PYTHON_COM_ERROR_H_
#define PYTHON_COM_ERROR_H_

#include <pybind11/pybind11.h>

#include <optional>

#include "automation/error.h"

namespace python_client {

namespace py = pybind11;

// The source of the errors this module raises itself.
inline constexpr char16_t kModuleErrorSource[] = u"automation";

// Thrown by attribute look-up when the object has no member of that name.
class MemberNotFound : public automation::ComError {
 public:
  using automation::ComError::ComError;
};

// Defines ComError and MemberNotFoundError in `module` and registers the translation.
void InitComError(py::module_& module);

// Sets the Python error that the C++ exception being handled stands for, as a function of the
// module would raise it. Call inside a catch block.
void SetPythonErrorFromCurrentException();

// When the Python exception being handled is an automation.ComError: the same error as a
// runtime ComError. nullopt for any other exception.
std::optional<automation::ComError> ComErrorFromPython(const py::error_already_set& error);

}  // namespace python_client

#endif  // PYTHON_COM_ERROR_H_
