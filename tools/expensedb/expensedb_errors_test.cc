#include <gtest/gtest.h>

#include <map>
#include <string>

#include "automation/testing/markdown_table.h"
#include "tools/expensedb/expensedb_commands.h"

namespace expensedb {
namespace {

// The README's table of the tool's errors is the list in expensedb_errors.def, row for row.
TEST(ExpensedbErrors, AreTheReadmesTable) {
  std::map<int, std::string> listed;
#define TOOL_ERROR(constant, number, name) listed[constant] = name;
#include "tools/expensedb/expensedb_errors.def"
#undef TOOL_ERROR
  EXPECT_EQ(
      automation::testing::NumberedRows(automation::testing::MarkdownTableAfter(
                                            SOURCE_ROOT "/tools/expensedb/README.md", "## Errors"),
                                        1),
      listed);
}

}  // namespace
}  // namespace expensedb
