#include "python/com_error.h"

#include <pybind11/eval.h>

#include <cstdint>

#include "automation/host/client.h"
#include "automation/hresult.h"
#include "python/values.h"

namespace python_client {

namespace {

// The classes are plain Python: users subclass, pickle and print them like any exception.
constexpr char kComErrorSource[] = R"PY(
class ComError(Exception):
    """An error raised by a component, the runtime or the host.

    number, source and description are those the raiser gave; hresult is the code that carried
    the error across the boundary (0x800A0000 + number for application errors), as an unsigned
    32-bit value. strerror is the standard text of the number ("Type mismatch" for 13) and
    excepinfo the exception information as a tuple (number, source, description, help file,
    help context, hresult). argerror is the position of the argument that failed a type
    conversion (0 for the first; a property's value is 0), or None.
    """

    def __init__(self, number, source="", description="", hresult=None, argerror=None,
                 strerror=None):
        super().__init__(number, source, description)
        self.number = int(number)
        self.source = str(source)
        self.description = str(description)
        if hresult is None:
            hresult = 0x800A0000 + self.number if 0 < self.number <= 0xFFFF else self.number
        self.hresult = int(hresult) & 0xFFFFFFFF
        self.argerror = None if argerror is None else int(argerror)
        self.strerror = self.description if strerror is None else str(strerror)

    @property
    def excepinfo(self):
        return (self.number, self.source, self.description, None, 0, self.hresult)

    def __str__(self):
        if self.source:
            return "Error %d (%s): %s" % (self.number, self.source, self.description)
        return "Error %d: %s" % (self.number, self.description)

    def __reduce__(self):
        return (type(self), (self.number, self.source, self.description, self.hresult,
                             self.argerror, self.strerror))


class MemberNotFoundError(ComError, AttributeError):
    """Error 438: the object has no property or method of that name."""
)PY";

// Created once and kept for the life of the process: the translator runs until the end.
PyObject* com_error_type = nullptr;
PyObject* member_not_found_type = nullptr;

void SetPythonError(PyObject* type, const automation::ComError& error,
                    std::optional<uint32_t> argerror = std::nullopt) {
  py::object instance = py::reinterpret_borrow<py::object>(type)(
      error.number(), PythonFromUtf16(error.source()), PythonFromUtf16(error.description()),
      static_cast<uint32_t>(error.hresult()),
      argerror ? py::object(py::int_(*argerror)) : py::object(py::none()),
      PythonFromUtf16(automation::StandardErrorText(error.number())));
  PyErr_SetObject(type, instance.ptr());
}

}  // namespace

void InitComError(py::module_& module) {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = module.attr("__name__");
  py::exec(kComErrorSource, scope);
  py::object com_error = scope["ComError"];
  py::object member_not_found = scope["MemberNotFoundError"];
  com_error.attr("__module__") = "automation";
  member_not_found.attr("__module__") = "automation";
  module.attr("ComError") = com_error;
  module.attr("MemberNotFoundError") = member_not_found;
  com_error_type = com_error.release().ptr();
  member_not_found_type = member_not_found.release().ptr();

  // pybind11 asks for the pointer by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const MemberNotFound& error) {
      SetPythonError(member_not_found_type, error);
    } catch (const automation::ArgumentError& error) {
      SetPythonError(com_error_type, error, error.position());
    } catch (const automation::ComError& error) {
      SetPythonError(com_error_type, error);
    }
  });
}

void SetPythonErrorFromCurrentException() {
  // The translators in the order pybind11 applies them to a function's exception: this
  // module's own, then the global ones (with pybind11's default, which knows its own types and
  // the standard exceptions, last).
  if (py::detail::apply_exception_translators(
          py::detail::get_local_internals().registered_exception_translators)) {
    return;
  }
  if (py::detail::apply_exception_translators(
          py::detail::get_internals().registered_exception_translators)) {
    return;
  }
  PyErr_SetString(PyExc_SystemError, "an exception that no translator knows left a call");
}

std::optional<automation::ComError> ComErrorFromPython(const py::error_already_set& error) {
  if (com_error_type == nullptr || !error.matches(com_error_type)) return std::nullopt;
  const py::object& value = error.value();
  try {
    const int64_t number = value.attr("number").cast<int64_t>();
    return automation::ComError(static_cast<int32_t>(number), Utf16FromPython(value.attr("source")),
                                Utf16FromPython(value.attr("description")));
  } catch (const py::error_already_set&) {
    return std::nullopt;  // a subclass that broke its attributes: treated as any exception
  } catch (const py::cast_error&) {
    return std::nullopt;
  }
}

}  // namespace python_client
