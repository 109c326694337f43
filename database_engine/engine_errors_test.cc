#include "database_engine/engine_errors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "automation/testing/markdown_table.h"

namespace database_engine {
namespace {

using automation::testing::MarkdownTableAfter;
using automation::testing::NumberedRows;

// Each README table of the engine's errors names every error of engine_errors.def, by its name
// there, and no other.
TEST(EngineErrors, AreTheReadmesTables) {
  std::map<int, std::string> listed;
  for (const EngineErrorEntry& entry : EngineErrors())
    listed[entry.number] = std::string(entry.name);
  ASSERT_EQ(listed.size(), EngineErrors().size()) << "a number is listed twice";
  struct Table {
    const char* file;
    const char* heading;
  };
  for (const Table& table : {Table{SOURCE_ROOT "/README.md", "### The database engine's errors"},
                             Table{SOURCE_ROOT "/database_engine/README.md", "## Errors"}}) {
    EXPECT_EQ(NumberedRows(MarkdownTableAfter(table.file, table.heading), 1), listed) << table.file;
  }
}

}  // namespace
}  // namespace database_engine
