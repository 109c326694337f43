// The VARIANT record, the owning Variant and the change-type rules and operators.
#include "automation/variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "automation/ascii.h"
#include "automation/com.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/number_text.h"

namespace automation {

namespace {

using number_text::CurrencyFromDouble;
using number_text::CurrencyFromSingle;
using number_text::DoubleFromCurrency;
using number_text::RoundCurrency;
using number_text::RoundHalfEven;

// A byte array is the one array type this code handles. As a constant expression it can stand as a
// case label beside the plain VT_ values in the switches below.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;
// References to references end somewhere; a chain longer than this is a cycle or an attack.
constexpr int kMaxReferenceDepth = 16;

[[noreturn]] void ThrowInvalidUseOfNull() {
  throw ComError(error_number::kInvalidUseOfNull);
}
// The type goes into the message as a decimal number with any flag bits still in it, so a
// by-reference type shows its VT_BYREF bit as part of the sum.
[[noreturn]] void ThrowBadType(VARTYPE vt) {
  throw ComError(error_number::kUnsupportedVariantType, u"",
                 u"Variable uses an Automation type not supported (type " +
                     Utf16FromUtf8(std::to_string(vt)) + u")");
}

// Types a record may hold by value. VT_VARIANT is absent because it is meaningful only behind
// VT_BYREF. A type added here also needs its case in ValueOf, the conversions, VariantClear,
// VariantCopy and AssignThroughReference.
bool IsSupportedBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_UI1:
    case kByteArray:
      return true;
    default:
      return false;
  }
}

bool IsSupportedType(VARTYPE vt) {
  // A reference may point at a whole variant or at a typed slot. Empty and Null have no storage of
  // their own, so a reference to either is refused.
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsSupportedBaseType(base));
  }
  return IsSupportedBaseType(vt);
}

// The variant that holds the value: `v` itself, or for a reference a non-owning view of the
// target, built in `view`.
const VARIANT& ValueOf(const VARIANT& v, VARIANT& view) {
  // Each pass either returns a plain value, follows a variant reference one step, or reads a typed
  // slot into `view`. The result may be `view` itself, so `view` must outlive it. Strings, objects
  // and arrays in `view` are borrowed: it must not be passed to VariantClear, and a caller that
  // keeps the value copies it first.
  const VARIANT* current = &v;
  for (int depth = 0; depth < kMaxReferenceDepth; ++depth) {
    if ((current->vt & VT_BYREF) == 0) return *current;
    if (current->byref == nullptr)
      throw ComError(error_number::kInvalidProcedureCall, u"",
                     u"A by-reference value points nowhere");
    const VARTYPE base = current->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
      current = current->pvarVal;
      continue;
    }
    // Callers pass `view` uninitialized, so the whole record is zeroed before the type and the one
    // matching field are set.
    std::memset(&view, 0, sizeof view);
    view.vt = base;
    switch (base) {
      case VT_UI1:
        view.bVal = *static_cast<const uint8_t*>(current->byref);
        break;
      case VT_I2:
        view.iVal = *current->piVal;
        break;
      case VT_I4:
        view.lVal = *current->plVal;
        break;
      case VT_R4:
        view.fltVal = *current->pfltVal;
        break;
      case VT_R8:
        view.dblVal = *current->pdblVal;
        break;
      case VT_CY:
        view.cyVal = *current->pcyVal;
        break;
      case VT_DATE:
        view.date = *current->pdate;
        break;
      case VT_BSTR:
        view.bstrVal = *current->pbstrVal;
        break;
      case VT_BOOL:
        view.boolVal = *current->pboolVal;
        break;
      case VT_ERROR:
        view.scode = *current->pscode;
        break;
      case VT_UNKNOWN:
        view.punkVal = *current->ppunkVal;
        break;
      case VT_DISPATCH:
        view.pdispVal = *current->ppdispVal;
        break;
      case kByteArray:
        view.parray = *current->pparray;
        break;
      default:
        ThrowBadType(current->vt);
    }
    return view;
  }
  // Reached after 16 variant references in a row. A variant that refers to itself would otherwise
  // keep the loop going without end.
  throw ComError(error_number::kInvalidProcedureCall, u"",
                 u"By-reference values refer to each other too deeply");
}

bool IsObjectType(VARTYPE vt) {
  return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// ---- Conversions of a value (never a reference).

double DoubleOf(const VARIANT& v);

// The view points into the string of `v`, so it is valid only while `v` keeps that string.
std::u16string_view TextOf(const VARIANT& v) {
  return BstrView(v.bstrVal);
}

// The common numeric reading behind the other conversions: they handle the types that need
// exactness themselves and leave the rest to this one. Empty reads as 0, Null throws its own
// error, and objects, error codes and byte arrays are a type mismatch.
double DoubleOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return 0.0;
    case VT_NULL:
      ThrowInvalidUseOfNull();
    case VT_UI1:
      return v.bVal;
    case VT_I2:
      return v.iVal;
    case VT_I4:
      return v.lVal;
    case VT_R4:
      return v.fltVal;
    case VT_R8:
      return v.dblVal;
    case VT_CY:
      return DoubleFromCurrency(Currency{v.cyVal});
    case VT_DATE:
      return v.date;
    case VT_BSTR:
      return ParseNumber(TextOf(v));
    case VT_BOOL:
      // True is -1 as a number, whatever nonzero value the field holds, so True + 1 gives 0.
      return v.boolVal != 0 ? -1.0 : 0.0;
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case kByteArray:
      ThrowTypeMismatch();
    default:
      ThrowBadType(v.vt);
  }
}

// Whole numbers: half to even, range-checked.
int64_t WholeOf(const VARIANT& v, int64_t lo, int64_t hi) {
  // Integer types, Boolean and Currency stay in 64-bit integers and meet the range check at the
  // end. The other types go through DoubleOf and are rounded against the same bounds: for an
  // Integer target, 2.5 becomes 2, 3.5 becomes 4 and 40000 overflows.
  int64_t result;
  switch (v.vt) {
    case VT_UI1:
      result = v.bVal;
      break;
    case VT_I2:
      result = v.iVal;
      break;
    case VT_I4:
      result = v.lVal;
      break;
    case VT_BOOL:
      result = v.boolVal != 0 ? -1 : 0;
      break;
    case VT_CY:
      result = RoundCurrency(Currency{v.cyVal});
      break;
    default:
      return RoundHalfEven(DoubleOf(v), lo, hi);
  }
  if (result < lo || result > hi) ThrowOverflow();
  return result;
}

float SingleOf(const VARIANT& v) {
  // A Single is returned untouched, so an infinity or NaN it holds passes through. For other types
  // only a finite value beyond the Single range overflows; an infinite Double becomes an infinite
  // Single.
  if (v.vt == VT_R4) return v.fltVal;
  const double d = DoubleOf(v);
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) ThrowOverflow();
  return static_cast<float>(d);
}

Currency CurrencyOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_CY:
      return Currency{v.cyVal};
    case VT_UI1:
      // Currency counts ten-thousandths, so 3 is stored as 30000. The widening to 64 bits comes
      // before the multiplication because a Long times 10000 can exceed 32 bits: 2147483647
      // becomes 21474836470000.
      return Currency{int64_t{v.bVal} * 10000};
    case VT_I2:
      return Currency{int64_t{v.iVal} * 10000};
    case VT_I4:
      return Currency{int64_t{v.lVal} * 10000};
    case VT_BOOL:
      return Currency{v.boolVal != 0 ? -10000 : 0};
    case VT_R4:
      return CurrencyFromSingle(v.fltVal);
    case VT_BSTR:
      // Exact from the text's own digits, never through a double.
      return number_text::CurrencyFromDecimal(number_text::ParseDecimal(TextOf(v)));
    default:
      return CurrencyFromDouble(DoubleOf(v));
  }
}

// Used for converted values and for date sums in AddValues, so that neither can yield a Date
// outside the supported range.
DATE CheckedDate(double value) {
  if (!DateInRange(value)) ThrowOverflow();
  return value;
}

DATE DateOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      return ParseDate(TextOf(v));  // a numeric text is no date
    default:
      // A number is taken as the date's own serial value, so Empty becomes date 0. Null and the
      // types that have no number throw inside DoubleOf.
      return CheckedDate(DoubleOf(v));
  }
}

bool BooleanOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_BOOL:
      return v.boolVal != 0;
    // The scaled integer is compared directly: even the smallest amount, 0.0001 stored as 1, is
    // True.
    case VT_CY:
      return v.cyVal != 0;
    case VT_BSTR: {
      std::u16string_view text = TextOf(v);
      while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
      while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
      // Surrounding spaces and tabs are already cut, so " true " matches. Any other text must read
      // as a number: "0" is False, "-2" is True, and what ParseNumber refuses raises its error.
      if (EqualsIgnoringAsciiCase(text, u"TRUE")) return true;
      if (EqualsIgnoringAsciiCase(text, u"FALSE")) return false;
      return ParseNumber(text) != 0.0;
    }
    default:
      return DoubleOf(v) != 0.0;
  }
}

std::u16string ToAsciiText(const std::string& text) {
  // Widens char by char with no decoding, so the text must be ASCII. The callers pass only the
  // output of std::to_string.
  return std::u16string(text.begin(), text.end());
}

std::u16string StringOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return u"";
    case VT_NULL:
      ThrowInvalidUseOfNull();
    case VT_UI1:
      return ToAsciiText(std::to_string(v.bVal));
    case VT_I2:
      return ToAsciiText(std::to_string(v.iVal));
    case VT_I4:
      return ToAsciiText(std::to_string(v.lVal));
    case VT_R4:
      return FormatSingle(v.fltVal);
    case VT_R8:
      return FormatDouble(v.dblVal);
    case VT_CY:
      return FormatCurrency(Currency{v.cyVal});
    case VT_DATE:
      return FormatGeneralDate(v.date);
    case VT_BSTR:
      return std::u16string(TextOf(v));
    case VT_BOOL:
      return v.boolVal != 0 ? u"True" : u"False";
    case VT_ERROR:
      return u"Error " + ToAsciiText(std::to_string(ErrorNumberFromHResult(v.scode)));
    case kByteArray: {
      // The bytes are the string's UTF-16 code units, low byte first; an odd last byte makes a
      // unit of its own.
      std::u16string text;
      // A null array gives an empty text, the same as an array with no bytes.
      if (v.parray == nullptr) return text;
      const uint32_t count = v.parray->count;
      text.reserve((count + 1) / 2);
      // Two bytes make one unit. The bytes 41 00 42 give the units 0x0041 and 0x0042, the missing
      // high byte of the last one counting as 0.
      for (uint32_t i = 0; i < count; i += 2) {
        const uint8_t low = v.parray->data[i];
        const uint8_t high = i + 1 < count ? v.parray->data[i + 1] : 0;
        text += static_cast<char16_t>(low | (high << 8));
      }
      return text;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
      ThrowTypeMismatch();
    default:
      ThrowBadType(v.vt);
  }
}

// The inverse of the byte-array case in StringOf: each unit gives its low byte, then its high
// byte, so 0x20AC becomes AC 20. An array of odd length comes back from a text one byte longer,
// with a zero at the end. Numbers are not turned into bytes; they are a type mismatch.
std::vector<uint8_t> BytesOf(const VARIANT& v) {
  switch (v.vt) {
    case kByteArray:
      if (v.parray == nullptr || v.parray->count == 0) return {};
      return std::vector<uint8_t>(v.parray->data, v.parray->data + v.parray->count);
    case VT_BSTR: {
      std::vector<uint8_t> bytes;
      for (char16_t unit : TextOf(v)) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
      }
      return bytes;
    }
    case VT_NULL:
      ThrowInvalidUseOfNull();
    default:
      if (!IsSupportedBaseType(v.vt)) ThrowBadType(v.vt);
      ThrowTypeMismatch();
  }
}

void AddRefObject(IUnknown* object) {
  if (object != nullptr) object->AddRef();
}

// `v` must already be dereferenced, which the callers do with ValueOf. The result owns its
// contents and shares no string or array with `v`. A by-reference target type ends in the bad-type
// error.
Variant Convert(const VARIANT& v, VARTYPE vt) {
  if (v.vt == vt) return Variant::Copy(v);
  switch (vt) {
    case VT_EMPTY:
      return Variant();
    case VT_VARIANT:
      return Variant::Copy(v);
    case VT_NULL:
      // Null to Null was answered by the first line, so Empty is the one other value that can
      // become Null.
      if (v.vt == VT_EMPTY) return Variant::Null();
      ThrowTypeMismatch();
    case VT_I2:
      return Variant::Integer(static_cast<int16_t>(WholeOf(v, INT16_MIN, INT16_MAX)));
    case VT_I4:
      return Variant::Long(static_cast<int32_t>(WholeOf(v, INT32_MIN, INT32_MAX)));
    case VT_UI1: {
      Variant result;
      // Written through the raw record; this case sets type and value itself after WholeOf has
      // limited the value to 0 to 255.
      result.raw_mutable()->vt = VT_UI1;
      result.raw_mutable()->bVal = static_cast<uint8_t>(WholeOf(v, 0, UINT8_MAX));
      return result;
    }
    case VT_R4:
      return Variant::Single(SingleOf(v));
    case VT_R8:
      return Variant::Double(DoubleOf(v));
    case VT_CY:
      return Variant::FromCurrency(CurrencyOf(v));
    case VT_DATE:
      return Variant::Date(DateOf(v));
    case VT_BSTR:
      return Variant::String(StringOf(v));
    case VT_BOOL:
      return Variant::Boolean(BooleanOf(v));
    case kByteArray:
      return Variant::Bytes(BytesOf(v));
    case VT_ERROR:
      if (v.vt == VT_NULL) ThrowInvalidUseOfNull();
      ThrowTypeMismatch();
    case VT_UNKNOWN:
      // An IDispatch pointer is also an IUnknown pointer, so no QueryInterface is needed.
      // Unknown() adds the reference that the result holds.
      if (v.vt == VT_DISPATCH) return Variant::Unknown(v.pdispVal);
      if (v.vt == VT_NULL) ThrowInvalidUseOfNull();
      ThrowTypeMismatch();
    case VT_DISPATCH:
      if (v.vt == VT_UNKNOWN) {
        // A null object stays a null object of the new type; there is nothing to query.
        if (v.punkVal == nullptr) return Variant::Object(nullptr);
        IDispatch* dispatch = nullptr;
        if (Failed(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
            dispatch == nullptr)
          ThrowTypeMismatch();
        VARIANT raw;
        VariantInit(&raw);
        raw.vt = VT_DISPATCH;
        raw.pdispVal = dispatch;  // the reference QueryInterface gave
        // QueryInterface has already added a reference, and Take adopts it as it is.
        // Variant::Object would add a second one that nobody releases.
        return Variant::Take(&raw);
      }
      if (v.vt == VT_NULL) ThrowInvalidUseOfNull();
      ThrowTypeMismatch();
    default:
      ThrowBadType(vt);
  }
}

// ---- Operators.

// Rank of the numeric types for +: the wider operand decides the result type.
enum class Rank { kByte, kBoolean, kInteger, kLong, kSingle, kDouble, kCurrency, kDate };

// The order of the enumerators matters, since AddValues compares them with >. Empty ranks as
// Integer, so Empty + Byte 5 is Integer 5. Boolean stands above Byte, so True + Byte 5 is Integer
// 4.
Rank RankOf(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
      return Rank::kByte;
    case VT_BOOL:
      return Rank::kBoolean;
    case VT_EMPTY:
    case VT_I2:
      return Rank::kInteger;
    case VT_I4:
      return Rank::kLong;
    case VT_R4:
      return Rank::kSingle;
    case VT_R8:
    case VT_BSTR:
      return Rank::kDouble;  // a text adds as the number it reads as
    case VT_CY:
      return Rank::kCurrency;
    case VT_DATE:
      return Rank::kDate;
    default:
      ThrowTypeMismatch();
  }
}

// False means a known type that cannot be added, and the caller reports a mismatch. A type that is
// not supported at all throws here with its number.
bool CanOperate(VARTYPE vt) {
  switch (vt) {
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case kByteArray:
      return false;  // an object's default member is not fetched
    default:
      if (!IsSupportedBaseType(vt)) ThrowBadType(vt);
      return true;
  }
}

Variant AddValues(const VARIANT& a, const VARIANT& b) {
  // This check comes before the Null rule, so Null + object is a type mismatch and not Null.
  if (!CanOperate(a.vt) || !CanOperate(b.vt)) ThrowTypeMismatch();
  if (a.vt == VT_NULL || b.vt == VT_NULL) return Variant::Null();
  // Two texts are joined, so "1" + "2" is "12". A text with a number falls through to the ranks
  // and adds as Double: "1" + 2 is 3.
  if (a.vt == VT_BSTR && b.vt == VT_BSTR) return Variant::String(StringOf(a) + StringOf(b));
  // One side Empty: the other side comes back as it is (Empty + Empty is Integer 0).
  if (a.vt == VT_EMPTY && b.vt == VT_BSTR) return Variant::Copy(b);
  if (b.vt == VT_EMPTY && a.vt == VT_BSTR) return Variant::Copy(a);

  const Rank ra = RankOf(a.vt);
  const Rank rb = RankOf(b.vt);
  const Rank wider = ra > rb ? ra : rb;
  switch (wider) {
    case Rank::kDate:
      return Variant::Date(CheckedDate(DoubleOf(a) + DoubleOf(b)));
    case Rank::kCurrency:
      // Currency outranks Double, so both sides are brought to Currency and added as scaled
      // integers. A Double operand is rounded to four decimals before the addition, not after it.
      return Variant::FromCurrency(number_text::AddCurrency(CurrencyOf(a), CurrencyOf(b)));
    case Rank::kDouble: {
      const double sum = DoubleOf(a) + DoubleOf(b);
      // Infinity counts as overflow only when two finite operands produced it. An operand that was
      // already infinite carries through to the result.
      if (std::isinf(sum) && std::isfinite(DoubleOf(a)) && std::isfinite(DoubleOf(b)))
        ThrowOverflow();
      return Variant::Double(sum);
    }
    case Rank::kSingle: {
      const double sum = DoubleOf(a) + DoubleOf(b);
      // Single and Long add as Double, as does a Single sum beyond the Single range.
      if (ra == Rank::kLong || rb == Rank::kLong ||
          (std::isfinite(sum) && std::fabs(sum) > std::numeric_limits<float>::max()))
        return Variant::Double(sum);
      return Variant::Single(static_cast<float>(sum));
    }
    case Rank::kLong: {
      // Each operand fits 32 bits, so the 64-bit sum cannot overflow. A result outside Long widens
      // instead of failing: 2147483647 + 1 is the Double 2147483648.
      const int64_t sum = WholeOf(a, INT32_MIN, INT32_MAX) + WholeOf(b, INT32_MIN, INT32_MAX);
      if (sum < INT32_MIN || sum > INT32_MAX) return Variant::Double(static_cast<double>(sum));
      return Variant::Long(static_cast<int32_t>(sum));
    }
    case Rank::kInteger:
    case Rank::kBoolean: {
      // Booleans add as Integers, so True + True is Integer -2. A sum outside Integer widens to
      // Long: 32767 + 1 is Long 32768.
      const int64_t sum = WholeOf(a, INT16_MIN, INT16_MAX) + WholeOf(b, INT16_MIN, INT16_MAX);
      if (sum < INT16_MIN || sum > INT16_MAX) return Variant::Long(static_cast<int32_t>(sum));
      return Variant::Integer(static_cast<int16_t>(sum));
    }
    case Rank::kByte: {
      // Byte is the lowest rank, so both operands are Bytes here and bVal can be read directly.
      // 200 + 100 gives Integer 300, while 100 + 100 stays a Byte.
      const int64_t sum = int64_t{a.bVal} + b.bVal;
      if (sum > UINT8_MAX) return Variant::Integer(static_cast<int16_t>(sum));
      return Convert(Variant::Integer(static_cast<int16_t>(sum)).raw(), VT_UI1);
    }
  }
  ThrowTypeMismatch();
}

}  // namespace

// ---- VARIANT record.

void VariantInit(VARIANT* v) {
  // All zero is VT_EMPTY with null pointers. The old content is not released, so a record that
  // owns something goes through VariantClear instead.
  std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_POINTER;
  // An unsupported type is refused before anything is touched: the record keeps its content and
  // the caller gets the error.
  if (!IsSupportedType(v->vt)) return DISP_E_BADVARTYPE;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
      if (v->pdispVal != nullptr) v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    case kByteArray:
      SafeArrayDestroy(v->parray);
      break;
    default:
      break;  // plain values and references own nothing
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_POINTER;
  // Without this, clearing the destination below would release the very value being copied.
  if (dest == src) return S_OK;
  if (!IsSupportedType(src->vt)) return DISP_E_BADVARTYPE;
  // The copy is completed in a local record before `dest` is cleared. If an allocation fails,
  // `dest` keeps its old value. By-reference types copy the pointer alone, so the copy refers to
  // the same target.
  VARIANT copy = *src;
  try {
    switch (src->vt) {
      case VT_BSTR:
        if (src->bstrVal != nullptr) copy.bstrVal = SysAllocString(BstrView(src->bstrVal));
        break;
      case VT_DISPATCH:
        AddRefObject(src->pdispVal);
        break;
      case VT_UNKNOWN:
        AddRefObject(src->punkVal);
        break;
      case kByteArray:
        if (src->parray != nullptr)
          copy.parray = SafeArrayCreateBytes({src->parray->data, src->parray->count});
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT cleared = VariantClear(dest);
  // A destination whose type is unsupported does not stop the copy: it is overwritten, with
  // nothing in it released.
  if (Failed(cleared) && cleared != DISP_E_BADVARTYPE) return cleared;
  *dest = copy;
  return S_OK;
}

// ---- Variant.

Variant::Variant(const Variant& other) {
  VariantInit(&raw_);
  const HRESULT hr = VariantCopy(&raw_, &other.raw_);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (Failed(hr)) throw ComError(ErrorNumberFromHResult(hr));
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is made first and then moved in, so if copying throws, this variant still holds its
    // old value.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // The old value is released, the record is taken over bit by bit, and `other` is reset to
    // Empty so that one owner remains. The self check above keeps the value from being released
    // before it is read.
    VariantClear(&raw_);
    raw_ = other.raw_;
    VariantInit(&other.raw_);
  }
  return *this;
}

Variant Variant::Null() {
  Variant v;
  v.raw_.vt = VT_NULL;
  return v;
}

Variant Variant::Single(float value) {
  Variant v;
  v.raw_.vt = VT_R4;
  v.raw_.fltVal = value;
  return v;
}

Variant Variant::Double(double value) {
  Variant v;
  v.raw_.vt = VT_R8;
  v.raw_.dblVal = value;
  return v;
}

Variant Variant::String(std::u16string_view value) {
  Variant v;
  // The type is set after the allocation, so if that throws, `v` is still Empty and does not claim
  // a string. Bytes keeps the same order.
  v.raw_.bstrVal = SysAllocString(value);
  v.raw_.vt = VT_BSTR;
  return v;
}

Variant Variant::Utf8String(std::string_view utf8) {
  return String(Utf16FromUtf8(utf8));
}

Variant Variant::Error(HRESULT scode) {
  Variant v;
  v.raw_.vt = VT_ERROR;
  v.raw_.scode = scode;
  return v;
}

// Adds a reference of its own; the caller keeps the one it had. A null object is accepted and
// gives an object variant that holds null.
Variant Variant::Object(IDispatch* object) {
  Variant v;
  AddRefObject(object);
  v.raw_.vt = VT_DISPATCH;
  v.raw_.pdispVal = object;
  return v;
}

Variant Variant::Unknown(IUnknown* object) {
  Variant v;
  AddRefObject(object);
  v.raw_.vt = VT_UNKNOWN;
  v.raw_.punkVal = object;
  return v;
}

Variant Variant::Bytes(std::span<const uint8_t> bytes) {
  Variant v;
  v.raw_.parray = SafeArrayCreateBytes(bytes);
  v.raw_.vt = kByteArray;
  return v;
}

// The target is not owned and must outlive this variant and its copies, which all point at the
// same record. A null target is accepted here and reported when the value is read or assigned.
Variant Variant::ByRef(VARIANT* target) {
  Variant v;
  v.raw_.vt = VT_BYREF | VT_VARIANT;
  v.raw_.pvarVal = target;
  return v;
}

Variant Variant::Copy(const VARIANT& raw) {
  Variant v;
  const HRESULT hr = VariantCopy(&v.raw_, &raw);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  // Reports the offending type by number, which the copy constructor's general error does not.
  if (hr == DISP_E_BADVARTYPE) ThrowBadType(raw.vt);
  if (Failed(hr)) throw ComError(ErrorNumberFromHResult(hr));
  return v;
}

// Moves the contents without copying or adding a reference, and leaves `raw` Empty so that a later
// clear by the caller releases nothing. A null `raw` gives Empty.
Variant Variant::Take(VARIANT* raw) {
  Variant v;
  if (raw == nullptr) return v;
  v.raw_ = *raw;
  VariantInit(raw);
  return v;
}

Variant Variant::Dereferenced() const {
  VARIANT view;
  // ValueOf may hand out borrowed pointers, so Copy duplicates them; the result stays valid after
  // the target changes.
  return Copy(ValueOf(raw_, view));
}

int16_t Variant::ToInteger() const {
  VARIANT view;
  return static_cast<int16_t>(WholeOf(ValueOf(raw_, view), INT16_MIN, INT16_MAX));
}

int32_t Variant::ToLong() const {
  VARIANT view;
  return static_cast<int32_t>(WholeOf(ValueOf(raw_, view), INT32_MIN, INT32_MAX));
}

float Variant::ToSingle() const {
  VARIANT view;
  return SingleOf(ValueOf(raw_, view));
}

double Variant::ToDouble() const {
  VARIANT view;
  return DoubleOf(ValueOf(raw_, view));
}

Currency Variant::ToCurrency() const {
  VARIANT view;
  return CurrencyOf(ValueOf(raw_, view));
}

DATE Variant::ToDate() const {
  VARIANT view;
  return DateOf(ValueOf(raw_, view));
}

std::u16string Variant::ToString() const {
  VARIANT view;
  return StringOf(ValueOf(raw_, view));
}

std::string Variant::ToUtf8() const {
  return Utf8FromUtf16(ToString());
}

bool Variant::ToBoolean() const {
  VARIANT view;
  return BooleanOf(ValueOf(raw_, view));
}

std::vector<uint8_t> Variant::ToBytes() const {
  VARIANT view;
  return BytesOf(ValueOf(raw_, view));
}

IDispatch* Variant::ToObject() const {
  VARIANT view;
  const VARIANT& value = ValueOf(raw_, view);
  // The pointer is borrowed: no reference is added, and it may be null. A caller that keeps it
  // beyond the value's lifetime adds its own. An IUnknown value is not queried here; ChangeType to
  // VT_DISPATCH does that.
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  if (value.vt == VT_NULL) ThrowInvalidUseOfNull();
  ThrowTypeMismatch();
}

Variant Variant::ChangeType(VARTYPE vt) const {
  VARIANT view;
  return Convert(ValueOf(raw_, view), vt);
}

void Variant::AssignThroughReference(const Variant& value) {
  if (!IsByRef())
    throw ComError(error_number::kInvalidProcedureCall, u"",
                   u"A value can be stored only through a by-reference variable");
  // Find the innermost reference: a reference to a variant that itself is a reference stores
  // into what that one points at.
  VARIANT* reference = &raw_;
  for (int depth = 0;; ++depth) {
    if (depth == kMaxReferenceDepth)
      throw ComError(error_number::kInvalidProcedureCall, u"",
                     u"By-reference values refer to each other too deeply");
    if (reference->byref == nullptr)
      throw ComError(error_number::kInvalidProcedureCall, u"",
                     u"A by-reference value points nowhere");
    // The step is taken only when the variant pointed at is itself a reference. With A referring
    // to variant B, and B a reference to a Long, the loop stops at B and the value is stored in
    // the Long; B goes on referring to it.
    if (reference->vt == (VT_BYREF | VT_VARIANT) && (reference->pvarVal->vt & VT_BYREF) != 0) {
      reference = reference->pvarVal;
      continue;
    }
    break;
  }
  // The target's type decides the conversion: storing "12" through a reference to a Long writes
  // 12. A variant target takes the value with its own type, dereferenced, so no new reference is
  // stored in it.
  const VARTYPE target = reference->vt & ~VT_BYREF;
  // Convert first: a failed conversion leaves the target as it was.
  Variant converted = target == VT_VARIANT ? value.Dereferenced() : value.ChangeType(target);
  VARIANT& raw = *converted.raw_mutable();
  switch (target) {
    case VT_VARIANT: {
      VARIANT* slot = reference->pvarVal;
      // `converted` holds its own copy, so the old content can be released even when the assigned
      // value came from this same slot.
      VariantClear(slot);
      *slot = converted.Detach();
      return;
    }
    case VT_UI1:
      *static_cast<uint8_t*>(reference->byref) = raw.bVal;
      return;
    case VT_I2:
      *reference->piVal = raw.iVal;
      return;
    case VT_I4:
      *reference->plVal = raw.lVal;
      return;
    case VT_R4:
      *reference->pfltVal = raw.fltVal;
      return;
    case VT_R8:
      *reference->pdblVal = raw.dblVal;
      return;
    case VT_CY:
      *reference->pcyVal = raw.cyVal;
      return;
    case VT_DATE:
      *reference->pdate = raw.date;
      return;
    case VT_BOOL:
      *reference->pboolVal = raw.boolVal;
      return;
    case VT_ERROR:
      *reference->pscode = raw.scode;
      return;
    case VT_BSTR:
      // The old string is freed, then Detach hands over the new one. Without Detach, `converted`
      // would still own the string that the target now points at. The object and array cases below
      // work the same way.
      SysFreeString(*reference->pbstrVal);
      *reference->pbstrVal = converted.Detach().bstrVal;
      return;
    case VT_DISPATCH:
      if (*reference->ppdispVal != nullptr) (*reference->ppdispVal)->Release();
      *reference->ppdispVal = converted.Detach().pdispVal;
      return;
    case VT_UNKNOWN:
      if (*reference->ppunkVal != nullptr) (*reference->ppunkVal)->Release();
      *reference->ppunkVal = converted.Detach().punkVal;
      return;
    case kByteArray:
      SafeArrayDestroy(*reference->pparray);
      *reference->pparray = converted.Detach().parray;
      return;
    default:
      ThrowBadType(reference->vt);
  }
}

// Ownership passes to the caller, who has to clear the record or hand it on; this variant is left
// Empty.
VARIANT Variant::Detach() {
  VARIANT out = raw_;
  VariantInit(&raw_);
  return out;
}

Variant Add(const Variant& a, const Variant& b) {
  // Each operand has its own view, since both may be typed references and both values are needed
  // at once.
  VARIANT view_a, view_b;
  return AddValues(ValueOf(a.raw(), view_a), ValueOf(b.raw(), view_b));
}

Variant Concat(const Variant& a, const Variant& b) {
  VARIANT view_a, view_b;
  const VARIANT& left = ValueOf(a.raw(), view_a);
  const VARIANT& right = ValueOf(b.raw(), view_b);
  // Tested before Null, so an object operand is a mismatch whatever the other side is.
  if (IsObjectType(left.vt) || IsObjectType(right.vt)) ThrowTypeMismatch();
  if (left.vt == VT_NULL && right.vt == VT_NULL) return Variant::Null();
  // A single Null counts as an empty text, so Null with "a" gives "a"; two Nulls were answered
  // above. Other values are joined as text, numbers included: 1 and 2 give "12". Unlike Add, this
  // accepts error values and byte arrays, in the form StringOf gives them.
  std::u16string text = left.vt == VT_NULL ? u"" : StringOf(left);
  text += right.vt == VT_NULL ? u"" : StringOf(right);
  return Variant::String(text);
}

}  // namespace automation
