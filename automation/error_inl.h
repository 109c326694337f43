// Template bodies of error.h.
#ifndef AUTOMATION_ERROR_INL_H_
#define AUTOMATION_ERROR_INL_H_

#include <new>

namespace automation {

// The handlers go from specific to general: ComError and std::bad_alloc both derive from
// std::exception, so putting that handler first would turn a raised 13 or an out-of-memory 7 into
// 440.
template <class Body>
HRESULT GuardBoundary(EXCEPINFO* info, Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (const ComError& error) {
    return error.ToExcepInfo(info);
  } catch (const std::bad_alloc&) {
    return ComError(error_number::kOutOfMemory).ToExcepInfo(info);
  } catch (const std::exception& other) {
    return ComError(error_number::kAutomationError, u"", Utf16FromUtf8(other.what()))
        .ToExcepInfo(info);
  } catch (...) {
    return ComError(error_number::kAutomationError).ToExcepInfo(info);
  }
}

}  // namespace automation

#endif  // AUTOMATION_ERROR_INL_H_
