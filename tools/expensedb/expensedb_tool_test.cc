#include "tools/expensedb/expensedb_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "database_engine/sqlite/testing/raw_database.h"

namespace expensedb {
namespace {

using database_engine::testing::RawDatabase;
using database_engine::testing::TempDir;

struct ToolResult {
  int status;
  std::string out, err;
};

ToolResult Expensedb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunTool(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(ExpensedbToolTest, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"create", "x.db", "--help"}}) {
    const ToolResult result = Expensedb(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_TRUE(result.out.starts_with("usage: expensedb create")) << result.out;
    EXPECT_EQ(result.err, "");
  }
  const ToolResult version = Expensedb({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("expensedb ")) << version.out;
}

TEST(ExpensedbToolTest, CreateTakesItsOptionAnywhereAndCountsInWords) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* says;
    const char* rows;
  } cases[] = {
      {{"create", dir.File("a.db"), "--rows", "2"}, " with 2 rows\n", "2"},
      {{"--rows=1", "create", dir.File("b.db")}, " with 1 row\n", "1"},
      {{"create", dir.File("c.db")}, " with 0 rows\n", "0"},
  };
  for (const auto& c : cases) {
    const ToolResult result = Expensedb(c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with(c.says)) << result.out;
    const std::string& file = c.args[c.args[0] == "create" ? 1 : 2];
    EXPECT_EQ(RawDatabase(file).Query("SELECT count(*) FROM Expenses"), c.rows);
  }
}

TEST(ExpensedbToolTest, BadUseIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  const std::string file = dir.File("new.db");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"create"}, "create takes FILE"},
      {{"export", file}, "export takes FILE and CSV"},
      {{"create", file, "--rows", "2147483648"}, "from 0 to 2147483647"},
      {{"create", file, "--rows", "999999999999"}, "from 0 to 2147483647"},
      {{"create", file, "--rows", "-1"}, "from 0 to 2147483647"},
      {{"create", file, "--rows=ten"}, "from 0 to 2147483647"},
      {{"export", file, "x.csv", "--rows", "3"}, "--rows goes with create only"},
      {{"create", file, "--force"}, "unknown option \"--force\""},
  };
  for (const auto& c : cases) {
    const ToolResult result = Expensedb(c.args);
    EXPECT_EQ(result.status, 2) << c.says;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: expensedb"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.says;
  }
}

// What a command writes to the process's standard output (file descriptor 1).
std::string StandardOutputOf(const std::function<void()>& run, const std::string& capture) {
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  run();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return database_engine::testing::ReadFile(capture);
}

TEST(ExpensedbToolTest, ExportToDashWritesTheRowsToStandardOutput) {
  TempDir dir;
  const std::string database = dir.File("a.db");
  ASSERT_EQ(Expensedb({"create", database, "--rows=2"}).status, 0);
  ToolResult result;
  const std::string rows = StandardOutputOf(
      [&] {
        result = Expensedb({"export", database, "-"});
      },
      dir.File("captured"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // the count goes beside the rows, not among them
  EXPECT_EQ(result.err, "exported 2 rows\n");
  EXPECT_TRUE(rows.starts_with("ExpenseID,")) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
  EXPECT_FALSE(std::filesystem::exists(dir.File("-")));
}

TEST(ExpensedbToolTest, ExportNeverFollowsALinkPlantedBesideTheTarget) {
  TempDir dir;
  const std::string database = dir.File("a.db");
  ASSERT_EQ(Expensedb({"create", database, "--rows=1"}).status, 0);
  database_engine::testing::WriteFile(dir.File("victim"), "keep me");
  // Where a writer of old put its partial file, and where a careless one would.
  for (const char* name : {"out.csv.partial", "out.csv.tmp", ".out.csv.tmp"})
    std::filesystem::create_symlink(dir.File("victim"), dir.File(name));
  ASSERT_EQ(Expensedb({"export", database, dir.File("out.csv")}).status, 0);
  EXPECT_EQ(database_engine::testing::ReadFile(dir.File("victim")), "keep me");
  EXPECT_TRUE(database_engine::testing::ReadFile(dir.File("out.csv")).starts_with("ExpenseID,"));
}

TEST(ExpensedbToolTest, FailuresSayTheirNumberAndExitOne) {
  TempDir dir;
  const ToolResult result = Expensedb({"export", dir.File("none.db"), dir.File("out.csv")});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("expensedb: error ")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.csv")));
}

}  // namespace
}  // namespace expensedb
