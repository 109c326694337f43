// expensedb: makes expense databases and moves their rows in and out as CSV (the commands and
// options are in expensedb_tool.cc).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/expensedb/expensedb_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // How far a long command has come is shown only to a person watching, never in a log.
  return expensedb::RunTool(args, std::cout, std::cerr,
                            ::isatty(STDERR_FILENO) ? &std::cerr : nullptr);
}
