// The error that an action raised, for tests that check its number, source and description.
#ifndef AUTOMATION_TESTING_RAISED_ERROR_H_
#define AUTOMATION_TESTING_RAISED_ERROR_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "automation/error.h"
#include "automation/testing/child_process.h"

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

// The same for an action that may block or run without end where it must not (a FIFO or a device
// named for a file): run in a child process, which is killed after `limit`. A test failure,
// and number -1 with "did not end within the limit", when it had to be killed.
template <class Action>
Raised RaisedInChildProcessBy(Action&& action,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
  struct Record {
    int32_t number;
    char description[2000];
  };
  ChildProcess child([&](int report) {
    const Raised raised = RaisedBy(action);
    Record record{raised.number, {}};
    std::memcpy(record.description, raised.description.data(),
                std::min(raised.description.size(), sizeof record.description - 1));
    Report(report, record);
  });
  // The record fits in the pipe, so the child ends without waiting for it to be read.
  const int status = child.WaitUntil(std::chrono::steady_clock::now() + limit);
  Record record{};
  if (status != 0 || !child.Read(record)) {
    ADD_FAILURE() << "the action did not end within the limit (status " << status << ")";
    return {-1, u"", "did not end within the limit"};
  }
  return {record.number, u"", record.description};
}

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_RAISED_ERROR_H_
