// The registration tool: registers and unregisters component libraries, lists and verifies the
// registry, and prints a library's type description.
#ifndef TOOLS_REGCOMP_REGCOMP_H_
#define TOOLS_REGCOMP_REGCOMP_H_

#include <ostream>
#include <string>
#include <vector>

#include "tools/command_line/command_line.h"

namespace regcomp_tool {

// Exit statuses, those of every tool.
using tool_command_line::kBadUsage;
using tool_command_line::kFailure;  // the command ran and something failed (a verify, a load)
using tool_command_line::kSuccess;

// Runs one command line (without the program name). Results go to `out`, errors and usage to
// `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace regcomp_tool

#endif  // TOOLS_REGCOMP_REGCOMP_H_
