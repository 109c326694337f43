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
    {DISP_E_PARAMNOTFOUND, error_number::kNamedArgumentNotFound},
    {DISP_E_NONAMEDARGS, error_number::kNamedArgumentsNotSupported},
    {DISP_E_BADVARTYPE, error_number::kUnsupportedVariantType},
    {DISP_E_BADINDEX, error_number::kSubscriptOutOfRange},
    {DISP_E_EXCEPTION, error_number::kAutomationError},
    {E_OUTOFMEMORY, error_number::kOutOfMemory},
    {E_INVALIDARG, error_number::kInvalidProcedureCall},
    {E_NOINTERFACE, error_number::kNoSuchInterface},
    {E_NOTIMPL, error_number::kActionNotSupported},
    {E_POINTER, error_number::kObjectNotSet},
    {REGDB_E_CLASSNOTREG, error_number::kCantCreateObject},
    {CLASS_E_CLASSNOTAVAILABLE, error_number::kCantCreateObject},
    {CLASS_E_NOAGGREGATION, error_number::kCantCreateObject},
};

struct NumberText {
  int32_t number;
  std::u16string_view text;
};

constexpr NumberText kStandardTexts[] = {
#define RUNTIME_ERROR(name, number, text) {number, text},
#include "automation/runtime_errors.def"
#undef RUNTIME_ERROR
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
