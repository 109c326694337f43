// Test support: runs the expensedb tool in-process on an argument list and gives what a shell
// would see (exit status, standard output, standard error).
#ifndef TOOLS_EXPENSEDB_TOOL_RESULT_FOR_TESTS_H_
#define TOOLS_EXPENSEDB_TOOL_RESULT_FOR_TESTS_H_

#include <sstream>
#include <string>
#include <vector>

#include "tools/expensedb/expensedb_tool.h"

namespace expensedb {

struct ToolResult {
  int status;
  std::string out, err;
};

inline ToolResult Expensedb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunTool(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_TOOL_RESULT_FOR_TESTS_H_
