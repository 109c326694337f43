/*
 * Calls members of an IDispatch object by name or DISPID and reports failures as C++ exceptions.
 * The by-name helpers first resolve the name to a DISPID, then hand it to Invoke, which builds the
 * DISPPARAMS, makes the call and returns the result as a Variant. A failed HRESULT goes through
 * ThrowInvokeFailure, which picks the exception type. No state is kept between calls, so each
 * by-name call resolves its name again.
 */
#include "automation/host/client.h"

#include <string>
#include <vector>

#include "automation/error.h"

namespace automation {

namespace {

// Turns a failed Invoke into the error the caller sees: the callee's own error when it raised
// one, else the standard error of the dispatch code (438, 450, 13, ...).
[[noreturn]] void ThrowInvokeFailure(HRESULT hr, EXCEPINFO* failure, uint32_t failed_argument,
                                     size_t argument_count) {
  if (hr == DISP_E_EXCEPTION) {
    // The error is built before the clear, because ClearExcepInfo releases the strings it is read
    // from.
    ComError error = ComError::FromHResult(hr, failure);
    ClearExcepInfo(failure);
    throw error;
  }
  ClearExcepInfo(failure);
  const bool names_an_argument =
      hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND;
  // Invoke presets the position to UINT32_MAX, so a callee that reports none fails this test and
  // the plain error is thrown.
  if (names_an_argument && failed_argument < argument_count) {
    throw ArgumentError(ComError::FromHResult(hr, nullptr), failed_argument);
  }
  throw ComError::FromHResult(hr, nullptr);
}

}  // namespace

DISPID DispidOfName(IDispatch* object, std::u16string_view name) {
  if (object == nullptr) throw ComError(error_number::kObjectNotSet);
  // A string_view need not end in a zero, which GetIDsOfNames expects.
  const std::u16string terminated(name);
  const char16_t* names[] = {terminated.c_str()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetIDsOfNames(names, 1, kLocaleEnglishUS, &id);
  if (Failed(hr) || id == DISPID_UNKNOWN) throw ComError(error_number::kNoSuchMember);
  return id;
}

Variant Invoke(IDispatch* object, DISPID id, uint16_t flags, std::span<Variant> args) {
  if (object == nullptr) throw ComError(error_number::kObjectNotSet);
  // The callee reads the arguments and never takes them over, so a bit copy of each serves;
  // the Variants keep ownership.
  std::vector<VARIANT> raw(args.size());
  for (size_t i = 0; i < args.size(); ++i) raw[i] = args[i].raw();
  DISPID put_name = DISPID_PROPERTYPUT;
  const bool is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // A put marks its value as the named argument DISPID_PROPERTYPUT; with no arguments the named
  // count stays 0.
  DISPPARAMS params{raw.data(), is_put ? &put_name : nullptr, static_cast<uint32_t>(raw.size()),
                    is_put && !raw.empty() ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO failure{};
  uint32_t failed_argument = UINT32_MAX;
  const HRESULT hr =
      object->Invoke(id, kLocaleEnglishUS, flags, &params, &result, &failure, &failed_argument);
  if (Failed(hr)) {
    // ThrowInvokeFailure never returns, so the result must be released first.
    VariantClear(&result);
    ThrowInvokeFailure(hr, &failure, failed_argument, args.size());
  }
  return Variant::Take(&result);
}

Variant GetProperty(IDispatch* object, std::u16string_view name) {
  return Invoke(object, DispidOfName(object, name), DISPATCH_PROPERTYGET | DISPATCH_METHOD);
}

void PutProperty(IDispatch* object, std::u16string_view name, const Variant& value) {
  // Invoke takes a span of mutable Variants, hence the local copy.
  Variant argument = value;
  Invoke(object, DispidOfName(object, name), DISPATCH_PROPERTYPUT,
         std::span<Variant>(&argument, 1));
}

Variant CallMethod(IDispatch* object, std::u16string_view name, std::span<Variant> args) {
  return Invoke(object, DispidOfName(object, name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

}  // namespace automation
