// Python values and Automation values, both ways.
//
//   Python                          Variant
//   None, automation.Null       ->  Null           (Empty and Null come back as None)
//   automation.Empty            ->  Empty
//   bool                        ->  Boolean        (tested before int: bool is an int)
//   int in the 32-bit range     ->  Long
//   other int up to 2**53       ->  Double         (exact); beyond that: error 6
//   float                       ->  Double
//   decimal.Decimal             ->  Currency       (exact, half to even at 4 places; 6 outside)
//   str                         <-> String         (every UTF-16 unit kept, lone surrogates too)
//   datetime.datetime           <-> Date           (naive local time; an aware one is converted)
//   datetime.date, .time        ->  Date           (midnight of the day; the time on 30 Dec 1899)
//   bytes, bytearray            <-> byte array
//   a Dispatch object           <-> object reference
//   Integer, Long, Byte         ->  int;  Single, Double -> float;  Currency -> Decimal
//
// Failures raise ComError with the runtime's numbers: 6 Overflow, 13 Type mismatch.
#ifndef PYTHON_VALUES_H_
#define PYTHON_VALUES_H_

#include <pybind11/pybind11.h>

#include <string>

#include "automation/variant.h"

namespace python_client {

namespace py = pybind11;

// Imports what the conversions need (datetime, decimal) and creates automation.Null and
// automation.Empty in `module`.
void InitValues(py::module_& module);

automation::Variant VariantFromPython(py::handle value);
py::object PythonFromVariant(const automation::Variant& value);

// Exact text conversions between Python str and UTF-16.
std::u16string Utf16FromPython(py::handle text);
py::str PythonFromUtf16(std::u16string_view text);

// datetime <-> Date, to the second (microseconds are kept on the way in).
automation::DATE DateFromPython(py::handle value);
py::object PythonFromDate(automation::DATE date);

}  // namespace python_client

#endif  // PYTHON_VALUES_H_
