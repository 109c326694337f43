#include "tools/expensedb/pause_for_tests.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace expensedb {

void PauseHereForTests(const char* step) {
  const char* wanted = std::getenv(kPauseVariable);
  if (wanted == nullptr || std::strcmp(wanted, step) != 0) return;
  const std::string line = std::string("paused at ") + step + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  // A signal ends the wait (or the process); a test that sends none gets its command back.
  timespec left{60, 0};
  while (::nanosleep(&left, &left) != 0 && (left.tv_sec > 0 || left.tv_nsec > 0)) {
  }
}

}  // namespace expensedb
