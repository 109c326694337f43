// Result codes that cross the binary boundary, and the standard error numbers with their texts.
//
// A call across the boundary returns an HRESULT. An application error with number n travels as
// 0x800A0000 + n (facility "control"), with number, source and description beside it in an
// EXCEPINFO (see error.h). The other codes are the usual ones of the component model.
#ifndef AUTOMATION_HRESULT_H_
#define AUTOMATION_HRESULT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace automation {

using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;

constexpr HRESULT MakeCode(uint32_t value) {
  return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeCode(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeCode(0x80004002u);
constexpr HRESULT E_POINTER = MakeCode(0x80004003u);
constexpr HRESULT E_ABORT = MakeCode(0x80004004u);
constexpr HRESULT E_FAIL = MakeCode(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeCode(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeCode(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeCode(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeCode(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeCode(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeCode(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeCode(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeCode(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeCode(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeCode(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeCode(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeCode(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeCode(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeCode(0x8002000Fu);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeCode(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeCode(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeCode(0x80040154u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeCode(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeCode(0x80040202u);
constexpr HRESULT SELFREG_E_CLASS = MakeCode(0x80040201u);

constexpr bool Succeeded(HRESULT hr) {
  return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}

constexpr uint32_t kControlFacilityBase = 0x800A0000u;

// 0x800A0000 + n for an application error number n (1..65535).
constexpr HRESULT HResultFromErrorNumber(int32_t number) {
  return MakeCode(kControlFacilityBase | (static_cast<uint32_t>(number) & 0xFFFFu));
}

// The error number a caller sees for a failed HRESULT: the low word for facility-control codes,
// the standard number for the usual codes (DISP_E_TYPEMISMATCH gives 13, DISP_E_UNKNOWNNAME 438,
// and so on), else the HRESULT itself as a signed number.
int32_t ErrorNumberFromHResult(HRESULT hr);

// A 32-bit code as messages, listings and registry files show it: "0x" and eight upper-case
// hexadecimal digits ("0x80070057", "0x0002A001").
std::string HexText32(uint32_t value);
inline std::string HResultText(HRESULT hr) {
  return HexText32(static_cast<uint32_t>(hr));
}

// Standard error numbers of the runtime, from runtime_errors.def.
namespace error_number {
#define RUNTIME_ERROR(name, number, text) inline constexpr int32_t name = number;
#include "automation/runtime_errors.def"
#undef RUNTIME_ERROR
}  // namespace error_number

// The standard English text of a standard error number ("Type mismatch" for 13, "Invalid
// property value" for 380, ...); "Application-defined or object-defined error" for any other.
// The numbers and texts are those of runtime_errors.def.
std::u16string_view StandardErrorText(int32_t number);

}  // namespace automation

#endif  // AUTOMATION_HRESULT_H_
