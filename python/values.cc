/*
 * Converts single values between Python objects and Automation Variants, in both directions.
 * VariantFromPython tests the Python type in a fixed order and leaves the harder types to a
 * helper, while PythonFromVariant switches on the Variant's type tag. Both lean on the type
 * objects and marker instances that InitValues keeps in file-wide pointers, so InitValues has to
 * run before the first conversion. What the helpers refuse leaves as a ComError through Mismatch
 * or Overflow; an exception raised inside Python travels on as error_already_set.
 */
#include "python/values.h"

#include <datetime.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "automation/currency_text.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "automation/number_text.h"
#include "python/com_error.h"
#include "python/dispatch_object.h"

namespace python_client {

using automation::ComError;
using automation::DATE;
using automation::Variant;
namespace error_number = automation::error_number;

namespace {

// Borrowed for the life of the process (the modules are never unloaded before exit).
PyObject* datetime_type = nullptr;
PyObject* date_type = nullptr;
PyObject* time_type = nullptr;
PyObject* decimal_type = nullptr;
// Compared by address in VariantFromPython, which works because _Marker.__new__ hands out one
// instance per class. Both are nullptr until InitValues has run.
PyObject* null_object = nullptr;
PyObject* empty_object = nullptr;

// Up to this magnitude each integer has a double of its own; 2**53 + 1 would already round to
// 2**53.
constexpr int64_t kMaxExactDoubleInteger = int64_t{1} << 53;
// A DATE counts days, so milliseconds divided by this give the share of a day.
constexpr double kMillisecondsPerDay = 86400000.0;

// `what` stands between the prefix and the type name: a list given to VariantFromPython reads
// "Type mismatch: the value has no Automation form (a Python list)."
[[noreturn]] void Mismatch(py::handle value, const char* what) {
  const std::string type = py::str(py::type::handle_of(value).attr("__name__"));
  throw ComError(error_number::kTypeMismatch, kModuleErrorSource,
                 automation::Utf16FromUtf8("Type mismatch: " + std::string(what) + " (a Python " +
                                           type + ")."));
}

// `what` ends the sentence, so callers bring their own full stop. As this never returns,
// VariantFromInt can end with a call to it and no return statement.
[[noreturn]] void Overflow(const std::string& what) {
  throw ComError(error_number::kOverflow, kModuleErrorSource,
                 automation::Utf16FromUtf8("Overflow: " + what));
}

// decimal.Decimal to ten-thousandths, exactly: from the digits of its tuple form, rounding half to
// even at the fourth decimal, so that no float and no decimal context ever rounds on the way.
automation::Currency CurrencyFromDecimal(py::handle value) {
  // The tuple is (sign, digits, exponent): Decimal("-12.50") gives (1, (1, 2, 5, 0), -2).
  py::tuple parts = value.attr("as_tuple")();
  // NaN and the infinities carry a letter in place of the exponent, so an exponent that is no int
  // marks a value that is not finite.
  if (!py::isinstance<py::int_>(parts[2])) {
    Overflow("the Decimal " + std::string(py::str(value)) + " is no finite amount of Currency.");
  }
  automation::number_text::Decimal decimal;
  decimal.negative = parts[0].cast<int>() != 0;
  for (py::handle digit : py::tuple(parts[1]))
    decimal.digits += static_cast<char>('0' + digit.cast<int>());
  // Read as 64 bits because a Decimal's exponent may lie far outside the 32-bit range.
  decimal.exponent = parts[2].cast<int64_t>();
  automation::number_text::Normalize(decimal);  // zero is zero whatever its exponent
  try {
    return automation::number_text::CurrencyFromDecimal(decimal);
  } catch (const ComError&) {
    // Replaces the library's error with one that names the Decimal as the script wrote it.
    Overflow("the Decimal " + std::string(py::str(value)) +
             " lies outside the Currency range (-922337203685477.5808 to 922337203685477.5807).");
  }
}

// The result keeps its trailing zeros, so it prints as 12.5000, yet it compares equal to
// Decimal("12.5").
py::object DecimalFromCurrency(automation::Currency value) {
  // Built from its exact text with all four decimals ("12.5000"), which the Decimal constructor
  // takes exactly; arithmetic (scaleb and the like) would round to the script's decimal
  // context, whose precision may be below 19 digits.
  return py::reinterpret_borrow<py::object>(decimal_type)(
      automation::CurrencyText(value, {automation::kCurrencyDecimals}));
}

// Takes the first exact form that fits: 2147483647 becomes a Long, 2147483648 a Double, and
// 9007199254740993 (2**53 + 1) is refused instead of rounded.
Variant VariantFromInt(py::handle value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // -1 is also a valid value, so only a pending Python error makes it a failure.
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  // An int beyond 64 bits sets `overflow` and leaves -1 in `number`, which would pass both range
  // tests; hence `overflow` is checked in each.
  if (overflow == 0 && number >= std::numeric_limits<int32_t>::min() &&
      number <= std::numeric_limits<int32_t>::max()) {
    return Variant::Long(static_cast<int32_t>(number));
  }
  if (overflow == 0 && number >= -kMaxExactDoubleInteger && number <= kMaxExactDoubleInteger) {
    return Variant::Double(static_cast<double>(number));
  }
  Overflow("the integer " + std::string(py::str(value)) +
           " has no exact Automation form (Long holds 32 bits, Double integers up to 2**53; "
           "use decimal.Decimal for a Currency amount).");
}

Variant VariantFromBytes(py::handle value) {
  // Reads through the buffer protocol, so bytes, bytearray and memoryview share one path, and a
  // memoryview with gaps (a stepped slice) comes out contiguous.
  py::object copy = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
  if (!copy) throw py::error_already_set();
  const std::string bytes = py::bytes(copy);
  return Variant::Bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

void InitValues(py::module_& module) {
  py::module_ datetime = py::module_::import("datetime");
  // Fills PyDateTimeAPI, a static of this source file that PythonFromDate needs. The macro returns
  // nothing; a failed import shows only as a null pointer with a Python error pending.
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  // release() keeps one reference that no destructor gives back, so no static py::object is left
  // to drop its count after the interpreter has shut down.
  datetime_type = py::object(datetime.attr("datetime")).release().ptr();
  date_type = py::object(datetime.attr("date")).release().ptr();
  time_type = py::object(datetime.attr("time")).release().ptr();
  decimal_type = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();

  // automation.Null and automation.Empty: the values that pass those two Variants when a
  // script must say which (None passes Null). Both come back as None.
  py::dict scope;
  // The classes are built in a dict of their own, so helper names such as _Marker do not land in
  // the module.
  scope["__builtins__"] = py::module_::import("builtins");
  // The instance is looked up in cls.__dict__, not by inheritance, so each subclass keeps its own.
  // __reduce__ makes copy and pickle call the type again, which returns that same instance, so the
  // address tests still recognise a copied or unpickled marker.
  py::exec(R"PY(
class _Marker:
    _instance = None

    def __new__(cls):
        if cls.__dict__.get("_instance") is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "automation." + self._name

    def __bool__(self):
        return False

    def __reduce__(self):
        return (type(self), ())


class NullType(_Marker):
    """The type of automation.Null, which passes an Automation Null (as None does)."""
    _name = "Null"


class EmptyType(_Marker):
    """The type of automation.Empty, which passes an Automation Empty (an unset value)."""
    _name = "Empty"
)PY",
           scope);
  // Pickle finds a class by its module and name, so these must say where the two public types are
  // placed below.
  for (const char* name : {"NullType", "EmptyType", "_Marker"}) {
    scope[name].attr("__module__") = "automation";
  }
  module.attr("NullType") = scope["NullType"];
  module.attr("EmptyType") = scope["EmptyType"];
  py::object null = scope["NullType"]();
  py::object empty = scope["EmptyType"]();
  module.attr("Null") = null;
  module.attr("Empty") = empty;
  // The reference kept here holds the address valid even if a script deletes or rebinds the
  // module's attribute.
  null_object = null.release().ptr();
  empty_object = empty.release().ptr();
}

// Encodes to little-endian bytes and joins each pair into one unit: U+1F600 gives the bytes 3D D8
// 00 DE and the units D83D, DE00. The "-le" codec writes no byte order mark, which plain "utf-16"
// would put in front.
std::u16string Utf16FromPython(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) Mismatch(text, "a String needs a str");
  // UTF-16 with surrogatepass keeps every code unit, lone surrogates included.
  py::object encoded = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &length) != 0) throw py::error_already_set();
  std::u16string result(static_cast<size_t>(length) / 2, u'\0');
  for (size_t i = 0; i < result.size(); ++i) {
    // The casts to uint8_t stop sign extension where char is signed; without them U+00E9 would
    // turn into FFE9.
    result[i] = static_cast<char16_t>(static_cast<uint8_t>(data[2 * i]) |
                                      (static_cast<uint8_t>(data[2 * i + 1]) << 8));
  }
  return result;
}

py::str PythonFromUtf16(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // Fixing the order also keeps a leading U+FEFF as text; with 0 the decoder would take it for a
  // byte order mark and drop it.
  int byte_order = -1;  // little endian
  PyObject* decoded = PyUnicode_DecodeUTF16(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                            "surrogatepass", &byte_order);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Brings each accepted type to a naive datetime first, so that the fields are read in one place
// below.
DATE DateFromPython(py::handle value) {
  py::object moment = py::reinterpret_borrow<py::object>(value);
  // Tested before date, because datetime derives from date and the date branch would replace its
  // time of day with midnight.
  const bool is_datetime = PyObject_IsInstance(value.ptr(), datetime_type) == 1;
  if (is_datetime) {
    // A datetime with a time zone names one instant: it is given as the local time of that
    // instant, since a Date holds local time.
    if (!moment.attr("tzinfo").is_none()) {
      // Without an argument astimezone converts to the machine's local zone: 12:00 UTC becomes
      // 14:00 where local time is two hours ahead. Dropping tzinfo then leaves those local fields
      // as they are.
      moment = moment.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
    }
  } else if (PyObject_IsInstance(value.ptr(), date_type) == 1) {
    moment = py::reinterpret_borrow<py::object>(datetime_type)
                 .attr("combine")(moment, py::reinterpret_borrow<py::object>(time_type)());
  } else if (PyObject_IsInstance(value.ptr(), time_type) == 1) {
    if (!moment.attr("tzinfo").is_none()) Mismatch(value, "a time of day with a time zone");
    // 30 December 1899 is day zero, so a bare time becomes just its fraction of a day: 06:00 gives
    // 0.25.
    moment = py::reinterpret_borrow<py::object>(datetime_type)(1899, 12, 30)
                 .attr("replace")(py::arg("hour") = moment.attr("hour"),
                                  py::arg("minute") = moment.attr("minute"),
                                  py::arg("second") = moment.attr("second"),
                                  py::arg("microsecond") = moment.attr("microsecond"));
  } else {
    Mismatch(value, "a Date needs a datetime");
  }
  automation::DateParts parts;
  parts.year = moment.attr("year").cast<int>();
  parts.month = moment.attr("month").cast<int>();
  parts.day = moment.attr("day").cast<int>();
  parts.hour = moment.attr("hour").cast<int>();
  parts.minute = moment.attr("minute").cast<int>();
  parts.second = moment.attr("second").cast<int>();
  const int microsecond = moment.attr("microsecond").cast<int>();
  // Python's years start at 1, so a datetime from the years 1 to 99 is valid there and still ends
  // in the Overflow below.
  std::optional<DATE> date = automation::DateFromParts(parts);
  if (!date) {
    Overflow("the datetime " + std::string(py::str(moment)) +
             " lies outside the Date range (1 January 100 to 31 December 9999).");
  }
  if (microsecond != 0) {
    // Before 30 December 1899 the time of day counts away from zero (-1.25 is 29 December,
    // 06:00), so the fraction of a second does too.
    automation::DateParts midnight = parts;
    midnight.hour = midnight.minute = midnight.second = 0;
    // 500000 microseconds are 500 milliseconds, or 500 / 86400000 of a day. At 06:00 on 29
    // December 1899 midnight is -1, so this is subtracted from -1.25; from 30 December 1899 on it
    // is added.
    const double fraction = microsecond / 1000.0 / kMillisecondsPerDay;
    *date += *automation::DateFromParts(midnight) < 0 ? -fraction : fraction;
  }
  return *date;
}

py::object PythonFromDate(DATE date) {
  if (!automation::DateInRange(date)) {
    Overflow("the Date " + std::to_string(date) +
             " lies outside the Date range (1 January 100 to 31 December 9999).");
  }
  // The parts end at whole seconds and the microsecond passed below is 0, so a fraction stored by
  // DateFromPython does not come back.
  const automation::DateParts parts = automation::PartsFromDate(date);
  // The datetime C API: a call of the type through its arguments tuple costs as much again.
  PyObject* made = PyDateTime_FromDateAndTime(parts.year, parts.month, parts.day, parts.hour,
                                              parts.minute, parts.second, 0);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// The order of the tests matters: True is also an int and must be caught as a bool first. A value
// that matches no test ends in error 13.
Variant VariantFromPython(py::handle value) {
  // None is Null, "no value", so that a Currency put of None is refused (94) instead of
  // being taken as 0, as an Empty would.
  if (value.is_none() || value.ptr() == null_object) return Variant::Null();
  if (value.ptr() == empty_object) return Variant();
  if (PyBool_Check(value.ptr())) return Variant::Boolean(value.ptr() == Py_True);
  if (PyLong_Check(value.ptr())) return VariantFromInt(value);
  if (PyFloat_Check(value.ptr())) return Variant::Double(PyFloat_AsDouble(value.ptr()));
  if (PyUnicode_Check(value.ptr())) return Variant::String(Utf16FromPython(value));
  if (PyObject_IsInstance(value.ptr(), decimal_type) == 1) {
    return Variant::FromCurrency(CurrencyFromDecimal(value));
  }
  // datetime is covered by the date test, being derived from date.
  if (PyObject_IsInstance(value.ptr(), date_type) == 1 ||
      PyObject_IsInstance(value.ptr(), time_type) == 1) {
    return Variant::Date(DateFromPython(value));
  }
  if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
      PyMemoryView_Check(value.ptr())) {
    return VariantFromBytes(value);
  }
  // A null result means that the value wraps no Automation object, which leaves only the refusal.
  if (automation::IDispatch* object = DispatchOfPython(value)) return Variant::Object(object);
  Mismatch(value, "the value has no Automation form");
}

py::object PythonFromVariant(const Variant& value) {
  // References are resolved first, so the switch sees only plain types and a ByRef Long comes out
  // like a Long.
  if (value.IsByRef()) return PythonFromVariant(value.Dereferenced());
  const automation::VARIANT& raw = value.raw();
  switch (raw.vt) {
    case automation::VT_EMPTY:
    case automation::VT_NULL:
      return py::none();
    case automation::VT_I2:
      return py::int_(raw.iVal);
    case automation::VT_I4:
      return py::int_(raw.lVal);
    case automation::VT_UI1:
      return py::int_(raw.bVal);
    case automation::VT_R4:
      return py::float_(raw.fltVal);
    case automation::VT_R8:
      return py::float_(raw.dblVal);
    case automation::VT_CY:
      return DecimalFromCurrency(automation::Currency{raw.cyVal});
    case automation::VT_DATE:
      return PythonFromDate(raw.date);
    case automation::VT_BSTR:
      return PythonFromUtf16(automation::BstrView(raw.bstrVal));
    case automation::VT_BOOL:
      return py::bool_(raw.boolVal != 0);
    case automation::VT_ERROR:
      // Unsigned, so that an HRESULT keeps its usual reading: 0x80020004 becomes 2147614724 and
      // not a negative number.
      return py::int_(static_cast<uint32_t>(raw.scode));
    case automation::VT_DISPATCH:
      return WrapDispatch(automation::ComPtr<automation::IDispatch>(raw.pdispVal));
    case automation::VT_UNKNOWN: {
      automation::ComPtr<automation::IDispatch> object;
      // The returned HRESULT can be ignored: a failed query leaves `object` null, and a null or
      // non-IDispatch pointer then comes back as None.
      if (raw.punkVal) raw.punkVal->QueryInterface(automation::IID_IDispatch, object.ReceiveVoid());
      return object ? WrapDispatch(std::move(object)) : py::none();
    }
    case automation::VT_ARRAY | automation::VT_UI1: {
      const std::vector<uint8_t> bytes = value.ToBytes();
      return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Arrays of other element types end here too; an array of Variants is reported as type 8204
    // (0x2000 + 12).
    default:
      throw ComError(error_number::kTypeMismatch, kModuleErrorSource,
                     automation::Utf16FromUtf8("Type mismatch: a Variant of type " +
                                               std::to_string(raw.vt) + " has no Python form."));
  }
}

}  // namespace python_client
