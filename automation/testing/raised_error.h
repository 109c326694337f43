// The error that an action raised, for tests that check its number, source and description.
#ifndef AUTOMATION_TESTING_RAISED_ERROR_H_
#define AUTOMATION_TESTING_RAISED_ERROR_H_

#include <gtest/gtest.h>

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

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_RAISED_ERROR_H_
