#include "python/com_error.h"

#include <cstdint>

#include "automation/host/client.h"
#include "automation/hresult.h"
#include "python/values.h"

namespace python_client {

namespace {

// Created once and kept for the life of the process: the translator runs until the end.
PyObject* com_error_type = nullptr;
PyObject* member_not_found_type = nullptr;

// Calls the class as Python code would, in the order of its __init__ parameters, so that hresult,
// argerror and strerror are set too. The cast makes the signed code unsigned: error 13 carried as
// 0x800A000D becomes 2148139021, not -2146828275.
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
  // The classes are written in Python (src/automation/_com_error.py); the HRESULT of an error
  // comes from the runtime, here for one raised in C++ and through _hresult_of for one made in
  // Python.
  module.def(
      "_hresult_of",
      [](const py::int_& number) -> py::object {
        const int64_t value = number.cast<int64_t>();
        if (value > 0 && value <= 0xFFFF) {
          return py::int_(static_cast<uint32_t>(
              automation::HResultFromErrorNumber(static_cast<int32_t>(value))));
        }
        return number;  // no application error number: the number is its own code
      },
      "The HRESULT that carries the error number across the boundary.");
  py::module_ classes = py::module_::import("automation._com_error");
  py::object com_error = classes.attr("ComError");
  py::object member_not_found = classes.attr("MemberNotFoundError");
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
  // register_exception_translator adds to this shared list, so a ComError is translated here.
  if (py::detail::apply_exception_translators(
          py::detail::get_internals().registered_exception_translators)) {
    return;
  }
  // Python requires an error to be set when a call reports failure.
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
