/*
 * Translates failure codes into the error numbers callers see, and those numbers into their
 * standard texts, by linear search through two constant tables. The steps chain: a code goes
 * through ErrorNumberFromHResult, and the result, even when it is still a raw negative code, can
 * be handed to StandardErrorText.
 */
#include "automation/hresult.h"

#include "automation/hex.h"

namespace automation {

namespace {

// One row of a one-way mapping: several codes may share a number, as the three class-creation
// failures share 429.
struct CodeToNumber {
  HRESULT code;
  int32_t number;
};

// The usual failure codes and the error numbers a caller sees for them.
constexpr CodeToNumber kCodeNumbers[] = {
    {DISP_E_TYPEMISMATCH, error_number::kTypeMismatch},
    {DISP_E_OVERFLOW, error_number::kOverflow},
    {DISP_E_UNKNOWNNAME, error_number::kNoSuchMember},
    {DISP_E_MEMBERNOTFOUND, error_number::kNoSuchMember},
    {DISP_E_BADPARAMCOUNT, error_number::kWrongArgumentCount},
    {DISP_E_PARAMNOTOPTIONAL, error_number::kArgumentNotOptional},
    {DISP_E_PARAMNOTFOUND, 448},
    {DISP_E_NONAMEDARGS, 446},
    {DISP_E_BADVARTYPE, 458},
    {DISP_E_BADINDEX, error_number::kSubscriptOutOfRange},
    {DISP_E_EXCEPTION, error_number::kAutomationError},
    {E_OUTOFMEMORY, error_number::kOutOfMemory},
    {E_INVALIDARG, error_number::kInvalidProcedureCall},
    {E_NOINTERFACE, error_number::kNoSuchInterface},
    {E_NOTIMPL, 445},
    {E_POINTER, error_number::kObjectNotSet},
    {REGDB_E_CLASSNOTREG, error_number::kCantCreateObject},
    {CLASS_E_CLASSNOTAVAILABLE, error_number::kCantCreateObject},
    {CLASS_E_NOAGGREGATION, error_number::kCantCreateObject},
};

struct NumberText {
  int32_t number;
  std::u16string_view text;
};

// The views point at string literals, so a text returned from here stays valid for the life of the
// program.
constexpr NumberText kStandardTexts[] = {
    {3, u"Return without GoSub"},
    {5, u"Invalid procedure call or argument"},
    {6, u"Overflow"},
    {7, u"Out of memory"},
    {9, u"Subscript out of range"},
    {10, u"This array is fixed or temporarily locked"},
    {11, u"Division by zero"},
    {13, u"Type mismatch"},
    {28, u"Out of stack space"},
    {48, u"Error in loading DLL"},
    {52, u"Bad file name or number"},
    {53, u"File not found"},
    {70, u"Permission denied"},
    {75, u"Path/File access error"},
    {76, u"Path not found"},
    {91, u"Object variable or With block variable not set"},
    {94, u"Invalid use of Null"},
    {380, u"Invalid property value"},
    {381, u"Invalid property array index"},
    {382, u"Set not supported at runtime"},
    {383, u"Set not supported (read-only property)"},
    {387, u"Set not permitted"},
    {393, u"Get not supported at runtime"},
    {394, u"Get not supported (write-only property)"},
    {422, u"Property not found"},
    {423, u"Property or method not found"},
    {424, u"Object required"},
    {429, u"Component can't create object"},
    {430, u"Class doesn't support Automation"},
    {438, u"Object doesn't support this property or method"},
    {440, u"Automation error"},
    {445, u"Object doesn't support this action"},
    {446, u"Object doesn't support named arguments"},
    {448, u"Named argument not found"},
    {449, u"Argument not optional"},
    {450, u"Wrong number of arguments or invalid property assignment"},
    {458, u"Variable uses an Automation type not supported"},
};

}  // namespace

// Facility-control codes are decoded first, then the table is searched: 0x800A000D gives its low
// word, 13, and 0x80020005 gives 13 through the table.
int32_t ErrorNumberFromHResult(HRESULT hr) {
  // Success codes other than S_OK count too: S_FALSE gives 0, not 1.
  if (Succeeded(hr)) return 0;
  const uint32_t bits = static_cast<uint32_t>(hr);
  if ((bits & 0xFFFF0000u) == kControlFacilityBase) {
    const int32_t number = static_cast<int32_t>(bits & 0xFFFFu);
    // 0x800A0000 has an empty low word, and returning 0 would read as no error; it falls through
    // and comes back as the code itself.
    if (number != 0) return number;
  }
  for (const CodeToNumber& entry : kCodeNumbers)
    if (entry.code == hr) return entry.number;
  // Still negative, so it cannot be confused with a positive error number; E_FAIL ends here.
  return hr;
}

// The table is tried first, and the sign then picks the fallback: negative values are raw failure
// codes, the rest are numbers an application chose, such as 31013.
std::u16string_view StandardErrorText(int32_t number) {
  for (const NumberText& entry : kStandardTexts)
    if (entry.number == number) return entry.text;
  // A failure code that no standard number stands for.
  if (number < 0) return u"Automation error";
  return u"Application-defined or object-defined error";
}

std::string HexText32(uint32_t value) {
  std::string text = "0x";
  AppendHex(text, value, 8);
  return text;
}

}  // namespace automation
