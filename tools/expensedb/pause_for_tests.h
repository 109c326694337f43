// A test's way to catch a command at a named step, so that a test sends its signal when the
// command has reached that step rather than after a guessed sleep: when the environment variable
// EXPENSEDB_TEST_PAUSE_AT names `step`, the command writes "paused at STEP\n" to standard error
// and waits there (at most a minute, then goes on) for the test's signal. Otherwise nothing.
#ifndef TOOLS_EXPENSEDB_PAUSE_FOR_TESTS_H_
#define TOOLS_EXPENSEDB_PAUSE_FOR_TESTS_H_

namespace expensedb {

inline constexpr char kPauseVariable[] = "EXPENSEDB_TEST_PAUSE_AT";

void PauseHereForTests(const char* step);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_PAUSE_FOR_TESTS_H_
