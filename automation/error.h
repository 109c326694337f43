// The one error type of the runtime, and how it crosses the binary boundary.
//
// Inside a library a raised error is a ComError exception; an armed handler is a try/catch and
// the pending error is the caught ComError. At the boundary it becomes an HRESULT plus an
// EXCEPINFO, and the caller's side turns both back into the same number, source and description.
#ifndef AUTOMATION_ERROR_H_
#define AUTOMATION_ERROR_H_

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "automation/hresult.h"
#include "automation/variant.h"

namespace automation {

// Exception information, the record that travels beside a failed HRESULT. The strings are BSTRs
// owned by the record's receiver, who releases them with ClearExcepInfo.
struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};
void ClearExcepInfo(EXCEPINFO* info);

class ComError : public std::exception {
 public:
  // An empty description is replaced by the standard text of the number.
  ComError(int32_t number, std::u16string source, std::u16string description);
  explicit ComError(int32_t number);

  int32_t number() const { return number_; }
  const std::u16string& source() const { return source_; }
  const std::u16string& description() const { return description_; }
  // The HRESULT that carries this error: 0x800A0000 + number for numbers 1..65535, the number
  // itself when it already is a failure code.
  HRESULT hresult() const;
  const char* what() const noexcept override { return what_.c_str(); }

  // Fills `info` (when not null) and returns the HRESULT to return across the boundary:
  // DISP_E_EXCEPTION when `info` was filled (its scode is hresult()), hresult() otherwise. The
  // record is written, never read: whatever it held before is overwritten, not released.
  HRESULT ToExcepInfo(EXCEPINFO* info) const;
  // The caller's side: rebuilds the error from a failed HRESULT and its exception information
  // (which may be null or empty; then the number comes from the HRESULT and the standard text of
  // the number serves). A number in wCode wins over scode; an empty description gives the
  // standard text.
  static ComError FromHResult(HRESULT hr, const EXCEPINFO* info);

 private:
  int32_t number_;
  std::u16string source_;
  std::u16string description_;
  std::string what_;  // "number: description (source)" in UTF-8
};

// "Raise an error": number, source and description; the parts left out come from the pending
// error when there is one, else from the defaults: `default_source` and the standard text of the
// number. Never returns.
[[noreturn]] void RaiseError(int32_t number, std::optional<std::u16string> source = std::nullopt,
                             std::optional<std::u16string> description = std::nullopt,
                             const ComError* pending = nullptr,
                             std::u16string_view default_source = u"");

// The conversions' standard failures, with their standard texts: "Type mismatch" (13) and
// "Overflow" (6).
[[noreturn]] void ThrowTypeMismatch();
[[noreturn]] void ThrowOverflow();

// Runs `body`, turning any exception into an HRESULT and exception information: the boundary
// guard every exported or virtual entry point uses so that no C++ exception crosses.
template <class Body>
HRESULT GuardBoundary(EXCEPINFO* info, Body&& body) noexcept;

}  // namespace automation

#include "automation/error_inl.h"

#endif  // AUTOMATION_ERROR_H_
