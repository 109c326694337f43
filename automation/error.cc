/*
 * Carries failures between C++ exceptions and the HRESULT with EXCEPINFO form used by late-bound
 * calls. ToExcepInfo turns a ComError into a record on the way out, FromHResult rebuilds one from
 * what a call returned, and RaiseError throws one from optional parts. They all construct through
 * ComError, which supplies the standard text when a description is empty.
 */
#include "automation/error.h"

#include <string>

namespace automation {

namespace {

std::u16string OrStandardText(int32_t number, std::u16string description) {
  if (description.empty()) description = std::u16string(StandardErrorText(number));
  return description;
}

std::u16string FromBstr(const char16_t* text) {
  return std::u16string(BstrView(text));
}

}  // namespace

// Resetting the record after freeing leaves no stale pointers, so clearing it again does not free
// a string twice.
void ClearExcepInfo(EXCEPINFO* info) {
  if (info == nullptr) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

ComError::ComError(int32_t number, std::u16string source, std::u16string description)
    : number_(number),
      source_(std::move(source)),
      description_(OrStandardText(number, std::move(description))) {
  // Built from the members, since the parameters have been moved from. Number 1000, description
  // "Bad input" and source "Calc" give "1000: Bad input (Calc)".
  what_ = std::to_string(number_) + ": " + Utf8FromUtf16(description_);
  if (!source_.empty()) what_ += " (" + Utf8FromUtf16(source_) + ")";
}

ComError::ComError(int32_t number) : ComError(number, u"", u"") {}

void ThrowTypeMismatch() {
  throw ComError(error_number::kTypeMismatch);
}
void ThrowOverflow() {
  throw ComError(error_number::kOverflow);
}

HRESULT ComError::hresult() const {
  // A negative number is already a failure HRESULT and passes through unchanged.
  if (number_ < 0) return number_;
  if (number_ >= 1 && number_ <= 0xFFFF) return HResultFromErrorNumber(number_);
  // 0 and numbers beyond a word cannot travel as an application error.
  return E_FAIL;
}

HRESULT ComError::ToExcepInfo(EXCEPINFO* info) const {
  // Without a record the texts are dropped and the code itself is returned. Otherwise the record
  // is overwritten without freeing what it held, and its new strings are left for the holder to
  // release, as ClearExcepInfo does.
  if (info == nullptr) return hresult();
  *info = EXCEPINFO{};
  info->scode = hresult();
  info->bstrSource = SysAllocString(source_);
  info->bstrDescription = SysAllocString(description_);
  // With the record filled, the failure travels as "exception occurred" and the record says
  // which.
  return DISP_E_EXCEPTION;
}

ComError ComError::FromHResult(HRESULT hr, const EXCEPINFO* info) {
  // The record, when it says anything, names the error; the HRESULT serves for what it leaves
  // out.
  const bool has_info =
      info != nullptr && (info->wCode != 0 || info->scode != 0 || info->bstrSource != nullptr ||
                          info->bstrDescription != nullptr);
  if (!has_info) return ComError(ErrorNumberFromHResult(hr));

  // Taken from wCode, then a failing scode, then a failing hr. ToExcepInfo leaves wCode zero, so
  // its records are read through scode.
  int32_t number;
  if (info->wCode != 0)
    number = info->wCode;
  else if (Failed(info->scode))
    number = ErrorNumberFromHResult(info->scode);
  else if (Failed(hr))
    number = ErrorNumberFromHResult(hr);
  else
    number = error_number::kAutomationError;
  // The texts are copied and the record is left untouched, so the caller still has to clear it.
  return ComError(number, FromBstr(info->bstrSource), FromBstr(info->bstrDescription));
}

void RaiseError(int32_t number, std::optional<std::u16string> source,
                std::optional<std::u16string> description, const ComError* pending,
                std::u16string_view default_source) {
  if (number == 0 || number > 0xFFFF) {
    // Such a number could not reach the caller intact; raising it is itself the fault.
    throw ComError(error_number::kInvalidProcedureCall,
                   source ? *source : std::u16string(default_source), u"");
  }
  // An argument that is present wins even when empty; the pending error comes next, and the
  // default source is used only when there is neither.
  std::u16string final_source = source    ? std::move(*source)
                                : pending ? pending->source()
                                          : std::u16string(default_source);
  // If this ends up empty, the constructor puts in the standard text for the number.
  std::u16string final_description = description ? std::move(*description)
                                     : pending   ? pending->description()
                                                 : std::u16string();
  throw ComError(number, std::move(final_source), std::move(final_description));
}

}  // namespace automation
