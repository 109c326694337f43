#include "tools/expensedb/expensedb_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "database_engine/testing/secret_names.h"
#include "tools/expensedb/tool_result_for_tests.h"

namespace expensedb {
namespace {

using automation::testing::ChildProcess;
using automation::testing::TemporaryDirectory;
using database_engine::testing::RawDatabase;
using database_engine::testing::ReadFile;
using database_engine::testing::WriteFile;

TEST(ExpensedbToolTest, HelpAndVersionGoToStandardOutput) {
  // The last case is a complete create command with --help added: help must win, with status 0 and
  // the usage text instead of a report of a new database.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"create", "x.db", "--help"}}) {
    const ToolResult result = Expensedb(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_TRUE(result.out.starts_with("usage: expensedb create")) << result.out;
    EXPECT_EQ(result.err, "");
  }
  const ToolResult version = Expensedb({"--version"});
  EXPECT_EQ(version.status, 0);
  // Just the start is compared, so that the test holds when the version changes.
  EXPECT_TRUE(version.out.starts_with("expensedb ")) << version.out;
}

// The option stands after the file, before the command and not at all, in both the "--rows 2" and
// the "--rows=1" form. The counts 2, 1 and 0 cover the plural, the singular and the plural again
// for zero.
TEST(ExpensedbToolTest, CreateTakesItsOptionAnywhereAndCountsInWords) {
  TemporaryDirectory dir;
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
    // The file follows the command word: it is argument 1 when "create" comes first, and argument
    // 2 when "--rows=1" stands before it.
    const std::string& file = c.args[c.args[0] == "create" ? 1 : 2];
    EXPECT_EQ(RawDatabase(file).Query("SELECT count(*) FROM Expenses"), c.rows);
  }
}

// The row counts lie on both sides of the range: 2147483648 is one more than kMostSampleRows,
// 999999999999 does not fit in 32 bits and -1 is below zero. The cases share one file name, so a
// file left by one of them would fail the later ones too.
TEST(ExpensedbToolTest, BadUseIsRefusedBeforeAnythingIsMade) {
  TemporaryDirectory dir;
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
      {{"create", file, "--any-type"}, "--any-type goes with import only"},
  };
  for (const auto& c : cases) {
    const ToolResult result = Expensedb(c.args);
    EXPECT_EQ(result.status, 2) << c.says;
    // The message is searched for anywhere in the text, because the usage follows on the same
    // stream and the exact layout is not tested here.
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: expensedb"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.says;
  }
}

// What a command writes to the process's standard output (file descriptor 1).
std::string StandardOutputOf(const std::function<void()>& run, const std::string& capture) {
  // Text that stdio still holds from before must go to the real standard output, not into the
  // capture.
  fflush(stdout);
  // This second descriptor keeps the real standard output open while descriptor 1 points to the
  // file; without it there would be nothing to go back to.
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // From here descriptor 1 is the capture file itself, so `fd` is no longer needed. Close-on-exec
  // is not carried over by dup2.
  dup2(fd, STDOUT_FILENO);
  close(fd);
  // What `run` prints must have reached the descriptor by the time it returns, since nothing is
  // flushed here before the old output comes back.
  run();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return database_engine::testing::ReadFile(capture);
}

TEST(ExpensedbToolTest, ExportToDashWritesTheRowsToStandardOutput) {
  TemporaryDirectory dir;
  const std::string database = dir.File("a.db");
  ASSERT_EQ(Expensedb({"create", database, "--rows=2"}).status, 0);
  // Filled in by the lambda, because StandardOutputOf returns just the captured text and the
  // status and streams are checked as well.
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
  // Three line ends: one for the header and one for each of the two rows.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
  EXPECT_FALSE(std::filesystem::exists(dir.File("-")));
}

TEST(ExpensedbToolTest, ExportNeverFollowsALinkPlantedBesideTheTarget) {
  TemporaryDirectory dir;
  const std::string database = dir.File("a.db");
  ASSERT_EQ(Expensedb({"create", database, "--rows=1"}).status, 0);
  database_engine::testing::WriteFile(dir.File("victim"), "keep me");
  // Where a writer of old put its partial file, and where a careless one would.
  for (const char* name : {"out.csv.partial", "out.csv.tmp", ".out.csv.tmp"})
    std::filesystem::create_symlink(dir.File("victim"), dir.File(name));
  // Opening one of the three linked names for writing would follow the link and overwrite
  // "victim". The export has to succeed with the links in place, so merely refusing to write would
  // not pass either.
  ASSERT_EQ(Expensedb({"export", database, dir.File("out.csv")}).status, 0);
  EXPECT_EQ(database_engine::testing::ReadFile(dir.File("victim")), "keep me");
  EXPECT_TRUE(database_engine::testing::ReadFile(dir.File("out.csv")).starts_with("ExpenseID,"));
}

TEST(ExpensedbToolTest, FailuresSayTheirNumberAndExitOne) {
  TemporaryDirectory dir;
  // The database does not exist, so the command line is well formed and the failure comes from
  // running it: status 1 and an error number, not status 2 and the usage.
  const ToolResult result = Expensedb({"export", dir.File("none.db"), dir.File("out.csv")});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("expensedb: error ")) << result.err;
  // A failed export must not leave an empty or partial CSV that could be taken for a result.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.csv")));
}

// The column line that the import files of these tests begin with; the rows built below must keep
// this order.
const std::string kHeader =
    "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\n";

// Makes one row for each type, with the other columns fixed. ExpenseID is left empty, which is why
// a row begins with a comma: {"meals"} gives the header and then
// ",E1,meals,1.00,x,2024-01-01,2024-01-02".
std::string CsvWithTypes(const std::vector<std::string>& types) {
  std::string text = kHeader;
  for (const std::string& type : types) text += ",E1," + type + ",1.00,x,2024-01-01,2024-01-02\n";
  return text;
}

TEST(ExpensedbToolTest, ImportRefusesAnUnknownTypeUnlessTypesAreTakenAsTheyAre) {
  TemporaryDirectory dir;
  const std::string db = dir.File("e.db");
  const std::string csv = dir.File("in.csv");
  ASSERT_EQ(Expensedb({"create", db}).status, 0);
  // "meals" in small letters comes first and must pass, so that the refusal is for "FOOD" alone.
  WriteFile(csv, CsvWithTypes({"meals", "FOOD"}));

  const ToolResult refused = Expensedb({"import", db, csv});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Line 3 of \"" + csv + "\": column ExpenseType: \"FOOD\" is refused"),
            std::string::npos)
      << refused.err;
  // The acceptable row before the refused one is not kept either: an import stores the whole file
  // or nothing.
  EXPECT_EQ(RawDatabase(db).Query("SELECT count(*) FROM Expenses"), "0");

  const ToolResult taken = Expensedb({"import", "--any-type", db, csv});
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.out, "imported 2 rows\n");
  // With --any-type the text is stored as it was written: "meals" keeps its small letters and
  // "FOOD" goes in unchanged.
  EXPECT_EQ(RawDatabase(db).Query("SELECT group_concat(ExpenseType) FROM Expenses"), "meals,FOOD");
}

// On a terminal the long commands keep one line current and clear it at the end; what they
// report comes after, on its own line. Without a terminal nothing of it is written.
TEST(ExpensedbToolTest, CreateAndImportShowHowFarTheyHaveCome) {
  TemporaryDirectory dir;
  const std::string db = dir.File("e.db");
  const std::string csv = dir.File("in.csv");
  std::ostringstream out, err, progress;
  ASSERT_EQ(RunTool({"create", db, "--rows", "20000"}, out, err, &progress), 0) << err.str();
  // The first state shown is zero rows, before any progress has been made.
  EXPECT_NE(progress.str().find("creating " + db + ": 0 rows (0%)"), std::string::npos)
      << progress.str();
  // Carriage return and then the terminal's "erase to end of line": the cursor is back at the
  // start of an empty line, ready for the report.
  EXPECT_TRUE(progress.str().ends_with("\r\033[K")) << progress.str();
  EXPECT_EQ(out.str(), "created " + db + " with 20000 rows\n");

  WriteFile(csv, CsvWithTypes({"MEALS", "AUTO"}));
  // Both streams are emptied so that the checks below cannot be met by what create wrote. `err` is
  // left as it is, so its check at the end covers both commands.
  progress.str("");
  out.str("");
  ASSERT_EQ(RunTool({"import", db, csv}, out, err, &progress), 0) << err.str();
  // The text stops at the bracket, so the share shown beside zero rows is left open here.
  EXPECT_NE(progress.str().find("importing into " + db + ": 0 rows ("), std::string::npos)
      << progress.str();
  EXPECT_TRUE(progress.str().ends_with("\r\033[K"));
  EXPECT_EQ(out.str(), "imported 2 rows\n");
  EXPECT_EQ(err.str(), "");
}

// Runs `work` in a child process whose standard error goes to `err_file`; returns its exit
// status (or 128 + the signal that ended it).
int InChild(const std::string& err_file, const std::function<int()>& work) {
  return ChildProcess([&](int) {
           // The file is emptied on opening, so a caller that reuses the name reads just the
           // latest child's messages.
           const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
           ::dup2(fd, STDERR_FILENO);
           return work();
         })
      .Wait();
}

TEST(ExpensedbToolTest, ImportReadsStandardInputForADash) {
  TemporaryDirectory dir;
  const std::string db = dir.File("e.db");
  const std::string csv = dir.File("in.csv");
  ASSERT_EQ(Expensedb({"create", db}).status, 0);
  WriteFile(csv, CsvWithTypes({"TRAVEL", "OFFICE", "AUTO"}));
  // As in StandardOutputOf, the real descriptor is kept aside so that it can be put back after the
  // command.
  const int saved = dup(STDIN_FILENO);
  const int fd = open(csv.c_str(), O_RDONLY | O_CLOEXEC);
  dup2(fd, STDIN_FILENO);
  close(fd);
  const ToolResult result = Expensedb({"import", db, "-"});
  // Put back before the checks, so that a failing one cannot leave later tests reading the CSV.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "imported 3 rows\n");
  EXPECT_EQ(RawDatabase(db).Query("SELECT count(*) FROM Expenses"), "3");
  EXPECT_FALSE(std::filesystem::exists(dir.File("-")));
}

#if defined(__SANITIZE_ADDRESS__)
#define EXPENSEDB_LIMITS_ADDRESS_SPACE 0  // the sanitizer reserves more than any limit allows
#else
#define EXPENSEDB_LIMITS_ADDRESS_SPACE 1
#endif

// Whatever memory there is, an import either stores every row or none, and a failure is a
// message with exit status 1, never an abort. Each round gives a child a little more address
// space than it already uses, so that the failures land at different places (the reader, the
// conversions, the store's cache, the report).
TEST(ExpensedbToolTest, OutOfMemoryIsAFailureWithAMessageAndNothingImported) {
  // An ordinary `if` on the macro keeps the rest of the test compiled in both kinds of build,
  // though it is skipped in one.
  if (!EXPENSEDB_LIMITS_ADDRESS_SPACE) GTEST_SKIP() << "address space limits do not apply here";
  TemporaryDirectory dir;
  const std::string db = dir.File("e.db");
  const std::string csv = dir.File("in.csv");
  ASSERT_EQ(Expensedb({"create", db}).status, 0);
  std::string text = kHeader;
  // These 20000 rows and the long one added below make the 20001 expected after a successful
  // import.
  for (int i = 0; i < 20000; ++i) {
    text += "," + std::to_string(i) + ",MEALS,1.00,some description " + std::to_string(i) +
            ",2024-01-01,2024-01-02\n";
  }
  // One long description (3 MiB, within what a record may hold) makes the import need memory
  // beyond what the heap has spare at the start, whatever this process held before.
  text += ",E1,MEALS,1.00," + std::string(size_t{3} << 20, 'd') + ",2024-01-01,2024-01-02\n";
  WriteFile(csv, text);
  bool failed_once = false;
  bool succeeded_once = false;
  for (int spare_mib : {0, 1, 2, 4, 8, 16, 64, 256}) {
    const int status = InChild(dir.File("err"), [&] {
      long pages = 0;
      // The first number in statm is the size of the whole address space in pages, the quantity
      // that RLIMIT_AS bounds once it is turned into bytes.
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      // The shift turns MiB into bytes: with 4 to spare the child may map 4194304 bytes beyond
      // what it has. The limit is set in the child, so the test process itself stays unlimited.
      const rlimit limit{used + (rlim_t{static_cast<unsigned>(spare_mib)} << 20), RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &limit);
      std::ostringstream out;
      // The messages go to std::cerr because strings in the child are lost when it ends;
      // descriptor 2 leads to the file that the parent reads.
      return RunTool({"import", db, csv}, out, std::cerr);
    });
    const std::string err = ReadFile(dir.File("err"));
    const std::string rows = RawDatabase(db).Query("SELECT count(*) FROM Expenses");
    if (status == 0) {
      succeeded_once = true;
      EXPECT_EQ(rows, "20001") << spare_mib << " MiB spare";
      // The next round must start from an empty table: a second success on top of this one would
      // count 40002 rows.
      RawDatabase(db).Exec("DELETE FROM Expenses");
    } else {
      failed_once = true;
      // A child ended by a signal gives 128 plus its number, so an abort (signal 6) shows up here
      // as 134.
      EXPECT_EQ(status, 1) << spare_mib << " MiB spare: " << err;
      EXPECT_TRUE(err.starts_with("expensedb: error ")) << spare_mib << " MiB spare: " << err;
      EXPECT_EQ(rows, "0") << spare_mib << " MiB spare";
    }
  }
  // Both ends were reached: the limits were tight enough to fail and loose enough to work.
  EXPECT_TRUE(failed_once);
  // Without this, limits that were too tight throughout would pass as a row of clean failures.
  EXPECT_TRUE(succeeded_once);
}

// No output of any command shows a part of a password of the name it was given, whatever the
// password's spelling (database_engine/testing/secret_names.txt). The names are tried in a
// network namespace of the test's own, and from a folder of their own: a keyword-form name is a
// file name, which create makes.
TEST(ExpensedbToolTest, NoOutputShowsAnyPartOfAPassword) {
  const std::vector<database_engine::testing::SecretName> names =
      database_engine::testing::SecretNames();
  TemporaryDirectory dir;
  WriteFile(dir.File("in.csv"),
            "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,"
            "DateSubmitted\r\n");
  std::string why_not;
  const std::optional<std::string> outputs = database_engine::testing::RunWithoutNetwork(
      [&] {
        if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
        std::string all;
        for (const database_engine::testing::SecretName& secret : names) {
          for (const std::vector<std::string>& args :
               std::vector<std::vector<std::string>>{{"create", secret.name, "--rows", "1"},
                                                     {"import", secret.name, "in.csv"},
                                                     {"export", secret.name, "out.csv"},
                                                     {"export", secret.name, "-"}}) {
            const ToolResult result = Expensedb(args);
            all += result.out + result.err + '\x1e';
          }
        }
        return all;
      },
      &why_not);
  if (!outputs) GTEST_SKIP() << "no network namespace of the test's own: " << why_not;
  size_t start = 0;
  for (const database_engine::testing::SecretName& secret : names) {
    for (const char* command : {"create", "import", "export", "export -"}) {
      const size_t end = outputs->find('\x1e', start);
      ASSERT_NE(end, std::string::npos);
      const std::string output = outputs->substr(start, end - start);
      start = end + 1;
      EXPECT_FALSE(output.empty()) << command << " " << secret.name;
      EXPECT_EQ(database_engine::testing::SecretPartIn(output, secret.secret_forms), std::nullopt)
          << command << " " << secret.name << " said: " << output;
    }
  }
}

}  // namespace
}  // namespace expensedb
