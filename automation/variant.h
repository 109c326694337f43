// Values that cross untyped boundaries: BSTR strings, byte arrays, the VARIANT record, and the
// owning C++ wrapper Variant with the conversions and operators of the Automation rules
// (locale 1033).
//
// The C-layout pieces (BSTR, SAFEARRAY, VARIANT) are what crosses the binary boundary. They are
// allocated with the C heap (malloc/free) so that either side may free what the other made,
// whichever copy of the runtime each side links.
#ifndef AUTOMATION_VARIANT_H_
#define AUTOMATION_VARIANT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/hresult.h"
#include "automation/utf8.h"  // Utf8FromUtf16 and Utf16FromUtf8, used with every String

namespace automation {

struct IUnknown;
struct IDispatch;

// ---- BSTR: length-prefixed UTF-16. The 32-bit byte length sits just before the characters,
// which are followed by a terminating 0. A null BSTR is the empty string.
using BSTR = char16_t*;
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
uint32_t SysStringLen(const char16_t* text);  // in characters; 0 for null
std::u16string_view BstrView(const char16_t* text);

// ---- Byte arrays (the only arrays the suite passes: bookmarks).
struct SAFEARRAY {
  uint32_t count;  // bytes
  uint8_t* data;
};
SAFEARRAY* SafeArrayCreateBytes(std::span<const uint8_t> bytes);
void SafeArrayDestroy(SAFEARRAY* array);

// ---- Variant types.
using VARTYPE = uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,  // Integer
  VT_I4 = 3,  // Long
  VT_R4 = 4,  // Single
  VT_R8 = 5,  // Double
  VT_CY = 6,  // Currency
  VT_DATE = 7,
  VT_BSTR = 8,  // String
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,  // Boolean, True = -1
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a signed 64-bit count of ten-thousandths. Never held in a float.
struct Currency {
  int64_t ten_thousandths = 0;
  friend constexpr bool operator==(Currency a, Currency b) = default;
};

// Date: days since 30 December 1899, time of day as the fraction.
using DATE = double;

struct VARIANT {
  VARTYPE vt;
  uint16_t reserved1, reserved2, reserved3;
  union {
    uint8_t bVal;
    int16_t iVal;
    int32_t lVal;
    float fltVal;
    double dblVal;
    int64_t cyVal;  // Currency, ten-thousandths
    DATE date;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;  // with VT_ARRAY | VT_UI1
    // VT_BYREF | type: points at storage of that type, owned by whoever made the reference.
    int16_t* piVal;
    int32_t* plVal;
    float* pfltVal;
    double* pdblVal;
    int64_t* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;  // VT_BYREF | VT_VARIANT
    void* byref;
  };
};

void VariantInit(VARIANT* v);
// Frees what v owns (string, array, object reference) and leaves it Empty. A by-reference
// variant owns nothing.
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings and arrays duplicated, object references AddRef'd.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// ---- The owning wrapper. Conversions throw ComError (error.h) with the standard numbers:
// 13 "Type mismatch", 6 "Overflow", 94 "Invalid use of Null".
class Variant {
 public:
  // Inline, with the destructor calling VariantClear only for the types that own something:
  // every late-bound call makes and drops a few Variants.
  Variant() : raw_{} {}  // Empty
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : raw_(other.raw_) { other.raw_ = VARIANT{}; }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() {
    if (raw_.vt == VT_BSTR || raw_.vt == VT_DISPATCH || raw_.vt == VT_UNKNOWN ||
        (raw_.vt & VT_ARRAY) != 0) {
      VariantClear(&raw_);
    }
  }

  // Named constructors, one per type, so that a literal never picks a type by accident.
  static Variant Null();
  static Variant Integer(int16_t value);
  static Variant Long(int32_t value);
  static Variant Single(float value);
  static Variant Double(double value);
  static Variant FromCurrency(Currency value);
  static Variant Date(DATE value);
  static Variant String(std::u16string_view value);
  static Variant Utf8String(std::string_view utf8);
  static Variant Boolean(bool value);
  static Variant Error(HRESULT scode);
  static Variant Object(
      IDispatch* object);  // AddRef's; null gives an object variable set to Nothing
  static Variant Unknown(IUnknown* object);  // AddRef's
  static Variant Bytes(std::span<const uint8_t> bytes);
  // A by-reference variant pointing at `target` (VT_BYREF | VT_VARIANT).
  static Variant ByRef(VARIANT* target);

  // Copies a raw VARIANT (deep), or takes ownership of it (leaving the source Empty).
  static Variant Copy(const VARIANT& raw);
  static Variant Take(VARIANT* raw);

  VARTYPE type() const { return raw_.vt; }
  bool IsEmpty() const { return raw_.vt == VT_EMPTY; }
  bool IsNull() const { return raw_.vt == VT_NULL; }
  bool IsByRef() const { return (raw_.vt & VT_BYREF) != 0; }
  // The value a by-reference variant points at (a copy); the variant itself otherwise.
  Variant Dereferenced() const;

  // Conversions under the Automation rules (change-type).
  int16_t ToInteger() const;  // half to even, 6 outside -32768..32767
  int32_t ToLong() const;     // half to even, 6 outside the 32-bit range
  float ToSingle() const;
  double ToDouble() const;
  Currency ToCurrency() const;  // exact; half to even at the fourth decimal
  DATE ToDate() const;          // 6 outside 1 January 100 .. 31 December 9999
  std::u16string ToString() const;
  std::string ToUtf8() const;
  bool ToBoolean() const;
  std::vector<uint8_t> ToBytes() const;
  IDispatch* ToObject() const;  // borrowed; 13 when not an object
  // The variant converted to `vt` (a base type, not by-reference).
  Variant ChangeType(VARTYPE vt) const;

  // For by-reference variants: stores `value` (converted to the target's type) where this
  // variant points.
  void AssignThroughReference(const Variant& value);

  const VARIANT& raw() const { return raw_; }
  VARIANT* raw_mutable() { return &raw_; }
  // Gives up ownership: the caller owns the returned VARIANT; this variant becomes Empty.
  VARIANT Detach();

 private:
  VARIANT raw_;
};

// The named constructors of the plain types are inline: a late-bound get makes one each call.
inline Variant Variant::Integer(int16_t value) {
  Variant v;
  v.raw_.vt = VT_I2;
  v.raw_.iVal = value;
  return v;
}
inline Variant Variant::Long(int32_t value) {
  Variant v;
  v.raw_.vt = VT_I4;
  v.raw_.lVal = value;
  return v;
}
inline Variant Variant::FromCurrency(Currency value) {
  Variant v;
  v.raw_.vt = VT_CY;
  v.raw_.cyVal = value.ten_thousandths;
  return v;
}
inline Variant Variant::Date(DATE value) {
  Variant v;
  v.raw_.vt = VT_DATE;
  v.raw_.date = value;
  return v;
}
inline Variant Variant::Boolean(bool value) {
  Variant v;
  v.raw_.vt = VT_BOOL;
  v.raw_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The operators of the Automation rules. Add: Null + x is Null; numbers add in the wider type
// (Integer overflowing to Long, Long to Double), Currency and Date keep their types, two strings
// concatenate, a string and a number add as numbers. Concat: both sides as text, Null as "".
Variant Add(const Variant& a, const Variant& b);
Variant Concat(const Variant& a, const Variant& b);

// Number and text under locale 1033: blanks around it, thousands separators, a leading
// currency sign, an exponent, "&H" hexadecimal and "&O" octal. Throws 13 when the text is
// no number.
double ParseNumber(std::u16string_view text);
// A number as text for locale 1033: a Double rounded to 15 significant digits, a Single to 7,
// plain from 1E-11 up to 1E+15 (Single: 1E+7), else with an exponent: "3.14159265358979",
// "0.000056789", "5.6789E-12", "1E+15", "-0.25". The one number-to-text rule of String
// conversion and concatenation. Not a round trip: stored formats keep their own exact text.
std::u16string FormatDouble(double value);
std::u16string FormatSingle(float value);
std::u16string FormatCurrency(Currency value);  // "12.5", "-0.0001"

}  // namespace automation

#endif  // AUTOMATION_VARIANT_H_
