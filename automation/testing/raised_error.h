// The error that an action raised, for tests that check its number, source and description.
#ifndef AUTOMATION_TESTING_RAISED_ERROR_H_
#define AUTOMATION_TESTING_RAISED_ERROR_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "automation/error.h"

namespace automation::testing {

// The ComError that `action` throws; a test failure, and error 0, when it throws none.
template <class Action>
ComError ErrorRaisedBy(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const ComError& error) {
    return error;
  }
  ADD_FAILURE() << "no error was raised";
  return ComError(0, u"", u"");
}

// What `action` raised, when it may raise nothing: number 0 then. The description in UTF-8.
struct Raised {
  int32_t number = 0;
  std::u16string source;
  std::string description;
};
template <class Action>
Raised RaisedBy(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const ComError& error) {
    return {error.number(), error.source(), Utf8FromUtf16(error.description())};
  }
  return {};
}

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_RAISED_ERROR_H_
