// The registration tool: registers and unregisters component libraries, lists and verifies the
// registry, and prints a library's type description.
#ifndef TOOLS_REGCOMP_REGCOMP_H_
#define TOOLS_REGCOMP_REGCOMP_H_

#include <ostream>
#include <string>
#include <vector>

namespace regcomp_tool {

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;  // the command ran and something failed (a verify, a load)
constexpr int kBadUsage = 2;

// Runs one command line (without the program name). Results go to `out`, errors and usage to
// `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace regcomp_tool

#endif  // TOOLS_REGCOMP_REGCOMP_H_
