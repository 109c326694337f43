// The expensedb command line: reads the arguments, runs one command of expensedb_commands.h and
// says what it did. Kept apart from main() so that tests can run it without a process.
#ifndef TOOLS_EXPENSEDB_EXPENSEDB_TOOL_H_
#define TOOLS_EXPENSEDB_EXPENSEDB_TOOL_H_

#include <ostream>
#include <string>
#include <vector>

namespace expensedb {

// The most rows `create --rows` makes: one for each id an expense can have.
constexpr uint64_t kMostSampleRows = 2147483647;

// Runs one command line (without the program name). Results go to `out`, messages and usage
// to `err`; the exit status is that of every tool (0 done, 1 failed, 2 bad usage). With
// `progress` (standard error when it is a terminal), create and import keep one line there
// current with how far they have come, and clear it when done.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            std::ostream* progress = nullptr);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_EXPENSEDB_TOOL_H_
