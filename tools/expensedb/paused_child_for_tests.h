// Test support: a command run in a child process that stops at a named step of it
// (pause_for_tests.h) and says so, so that a test signals it there and not after a guessed
// sleep.
#ifndef TOOLS_EXPENSEDB_PAUSED_CHILD_FOR_TESTS_H_
#define TOOLS_EXPENSEDB_PAUSED_CHILD_FOR_TESTS_H_

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "automation/testing/child_process.h"
#include "tools/expensedb/pause_for_tests.h"

namespace expensedb {

// A child that runs `command` with SIGINT, SIGTERM and SIGHUP at their default action but
// `ignored` (0: none), whatever this process was started with (a test run as a background job
// of a shell starts with SIGINT ignored), and that stops at `step`, saying so on its report pipe.
inline automation::testing::ChildProcess StartPausing(const char* step, int ignored,
                                                      const std::function<void()>& command) {
  return automation::testing::ChildProcess([step, ignored, command](int report) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      ::signal(signal_number, signal_number == ignored ? SIG_IGN : SIG_DFL);
    ::setenv(kPauseVariable, step, 1);
    ::dup2(report, STDERR_FILENO);
    command();
  });
}

// Whether the child said it has reached `step` (false when it ended first, which it does within
// a minute of its pause in any case).
inline bool ReachedStep(automation::testing::ChildProcess& child, const char* step) {
  std::string line;
  for (char c; line.size() < 100 && child.Read(c) && c != '\n';) line.push_back(c);
  return line == std::string("paused at ") + step;
}

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_PAUSED_CHILD_FOR_TESTS_H_
