/*
 * Runs the create, import and export commands on real files in a temporary directory, then checks
 * the outcome from outside them, with raw SQL, the bytes of the CSV and a listing of the folder.
 * Failures are provoked in this process and judged by the error number and text they raise.
 * Interrupts need a child process: it runs a command up to a named pause, the test waits for that
 * step, sends a signal, collects the exit status and looks at which files remain.
 */
#include "tools/expensedb/expensedb_commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "automation/testing/raised_error.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"
#include "tools/expensedb/expense_csv.h"
#include "tools/expensedb/paused_child_for_tests.h"

namespace expensedb {
namespace {

using automation::testing::ChildProcess;
using automation::testing::Raised;
using automation::testing::RaisedBy;
using automation::testing::TemporaryDirectory;
using database_engine::testing::RawDatabase;
using database_engine::testing::ReadFile;
using database_engine::testing::WriteFile;

// Files a writer of "rows.csv" left behind (hidden names that begin with it).
int TemporaryFilesIn(const std::string& folder) {
  int count = 0;
  // The leading dot keeps the finished rows.csv out of the count, so 0 means that no unfinished
  // file remains, whether or not the target exists.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(".rows.csv");
  return count;
}

TEST(ExpensedbTest, CreateMakesPlausibleSampleRows) {
  TemporaryDirectory dir;
  const std::string path = dir.File("sample.db");
  CreateDatabase(path, 500);
  RawDatabase raw(path);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM Expenses"), "500");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM Expenses WHERE ExpenseType NOT IN "
                      "('MEALS','TRAVEL','OFFICE','AUTO','TOLL/PARK')"),
            "0");
  // Amounts are stored in ten-thousandths: SampleRow multiplies 100 to 50,000 cents by 100, so
  // 1.00 is 10000 and 500.00 is 5000000, both limits included. A submission is at least one day
  // after its purchase, which makes equal dates wrong as well.
  EXPECT_EQ(raw.Query("SELECT count(*) FROM Expenses WHERE AmountSpent < 10000 OR "
                      "AmountSpent > 5000000 OR DateSubmitted <= DatePurchased"),
            "0");
  // Guards against a generator that stays within the limits but repeats itself. Both conditions
  // are joined into one SQL truth value, hence the expected "1".
  EXPECT_EQ(raw.Query("SELECT count(DISTINCT EmployeeId) > 1 AND count(DISTINCT AmountSpent) > "
                      "100 FROM Expenses"),
            "1");
  // The same rows on every run.
  CreateDatabase(dir.File("again.db"), 500);
  RawDatabase again(dir.File("again.db"));
  EXPECT_EQ(raw.Query("SELECT group_concat(AmountSpent || Description) FROM Expenses"),
            again.Query("SELECT group_concat(AmountSpent || Description) FROM Expenses"));
  // An existing file is never replaced.
  EXPECT_EQ(RaisedBy([&] { CreateDatabase(path, 1); }).number,
            database_engine::engine_error::kFileExists);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM Expenses"), "500");
}

TEST(ExpensedbTest, ExportThenImportGivesTheSameRows) {
  TemporaryDirectory dir;
  const std::string source = dir.File("source.db");
  CreateDatabase(source, 50);
  {
    // The inner block destroys this raw connection before ExportCsv opens the same file.
    RawDatabase raw(source);
    // Values another program may have left: Null and text in the amount, a quote and a line
    // break in a description.
    raw.Exec("UPDATE Expenses SET Description = 'say \"hi\",\nbye' WHERE ExpenseID = 3");
    raw.Exec("UPDATE Expenses SET EmployeeId = NULL WHERE ExpenseID = 4");
  }
  const std::string csv = dir.File("rows.csv");
  EXPECT_EQ(ExportCsv(source, csv), 50u);
  const std::string text = ReadFile(csv);
  // Records end in CR LF, so the text before the first CR is the header line.
  EXPECT_EQ(text.substr(0, text.find('\r')),
            "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted");

  const std::string copy = dir.File("copy.db");
  // The import needs a database that exists, and an empty one, since the CSV carries the ids 1 to
  // 50 and sample rows here would already hold some of them.
  CreateDatabase(copy, 0);
  EXPECT_EQ(ImportCsv(copy, csv), 50u);
  // In SQL, joining NULL to text gives NULL, and group_concat skips NULLs: without ifnull, row 4
  // would vanish from the comparison. It also lets the Null of the source equal an empty text in
  // the copy, as both are an empty CSV field. The inner ORDER BY sets the order in which rows are
  // joined.
  const std::string compare =
      "SELECT group_concat(ExpenseID || '|' || ifnull(EmployeeId, '') || '|' || ExpenseType || "
      "'|' || AmountSpent || '|' || Description || '|' || DatePurchased || '|' || DateSubmitted, "
      "';') FROM (SELECT * FROM Expenses ORDER BY ExpenseID)";
  EXPECT_EQ(RawDatabase(source).Query(compare), RawDatabase(copy).Query(compare));
}

// The signals a command can catch to clean up after itself. SIGKILL cannot be caught and has a
// test of its own.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Every file in `folder` but the ones named in `kept`.
std::vector<std::string> OtherFilesIn(const std::string& folder,
                                      const std::vector<std::string>& kept = {}) {
  // The order of a directory listing is unspecified, so callers compare the result with an empty
  // list or look at its size.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) others.push_back(name);
  }
  return others;
}

TEST(ExpensedbTest, AnInterruptedCreateLeavesNoFile) {
  TemporaryDirectory dir;
  for (int signal_number : kInterrupts) {
    // Each signal gets its own database name, because a create removes what an earlier one of the
    // same name left and would hide a file that the previous round failed to remove.
    const std::string path = dir.File("interrupted-" + std::to_string(signal_number) + ".db");
    ChildProcess child =
        StartPausing("create-rows", /*ignored=*/0, [&path] { CreateDatabase(path, 20'000); });
    // The pause comes halfway, before row 10,000 of 20,000, when the temporary database exists and
    // is armed for removal. A signal sent without this wait could arrive before there was a file
    // to remove, and the check below would prove nothing.
    ASSERT_TRUE(ReachedStep(child, "create-rows")) << "the rows never started";
    child.Signal(signal_number);
    EXPECT_EQ(child.Wait(), 128 + signal_number);
    EXPECT_EQ(OtherFilesIn(dir.path()), std::vector<std::string>{}) << signal_number;
  }
  // Finished, the file stays, and the signals are as they were before.
  struct sigaction before[std::size(kInterrupts)];
  // A null new action makes sigaction report the current handling without changing it.
  for (size_t i = 0; i < std::size(kInterrupts); ++i)
    sigaction(kInterrupts[i], nullptr, &before[i]);
  CreateDatabase(dir.File("whole.db"), 3);
  EXPECT_EQ(RawDatabase(dir.File("whole.db")).Query("SELECT count(*) FROM Expenses"), "3");
  EXPECT_EQ(OtherFilesIn(dir.path(), {"whole.db"}), std::vector<std::string>{});
  // Handlers left installed after a finished create would change how the rest of the process
  // reacts to these signals.
  for (size_t i = 0; i < std::size(kInterrupts); ++i) {
    struct sigaction now;
    sigaction(kInterrupts[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << kInterrupts[i];
  }
}

TEST(ExpensedbTest, AKilledCreateLeavesNoDatabaseAndTheNextCreateCleansUp) {
  // A kill runs no handler: what it leaves is the half-made temporary file beside the name, never
  // a database at the name, and the next create of that name removes it.
  TemporaryDirectory dir;
  const std::string path = dir.File("killed.db");
  ChildProcess child =
      StartPausing("create-rows", /*ignored=*/0, [&path] { CreateDatabase(path, 20'000); });
  ASSERT_TRUE(ReachedStep(child, "create-rows")) << "the rows never started";
  child.Signal(SIGKILL);
  // No handler can choose this status, so Wait itself reports a death by signal as 128 plus its
  // number: 137 for SIGKILL.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(path));
  // SQLite takes a file of this name for the rollback journal of the database at path, so a stray
  // one could affect a database made there later.
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_FALSE(OtherFilesIn(dir.path()).empty()) << "the kill left nothing to clean up";
  // The name has to be the same as before, since leftovers are looked for beside the name being
  // created.
  CreateDatabase(path, 2);
  EXPECT_EQ(RawDatabase(path).Query("SELECT count(*) FROM Expenses"), "2");
  EXPECT_EQ(OtherFilesIn(dir.path(), {"killed.db"}), std::vector<std::string>{});
}

TEST(ExpensedbTest, ASignalIgnoredWhenCreateBeganStaysIgnored) {
  // As under nohup: a hangup neither ends the create nor removes its file; another signal does.
  TemporaryDirectory dir;
  const std::string path = dir.File("nohup.db");
  ChildProcess child =
      StartPausing("create-rows", /*ignored=*/SIGHUP, [&path] { CreateDatabase(path, 20'000); });
  ASSERT_TRUE(ReachedStep(child, "create-rows")) << "the rows never started";
  child.Signal(SIGHUP);
  // That nothing happens can be seen only by waiting: 200 ms gives a wrongly handled hangup time
  // to end the child.
  usleep(200000);
  EXPECT_FALSE(child.Ended());
  // The child is paused inside the open transaction, so the journal is still there. Finding both
  // files shows that the hangup removed neither.
  EXPECT_EQ(OtherFilesIn(dir.path()).size(), 2u) << "the temporary database and its journal";
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);
  EXPECT_EQ(OtherFilesIn(dir.path()), std::vector<std::string>{});
}

TEST(ExpensedbTest, AnInterruptedExportLeavesTheTargetAndNothingBesideIt) {
  TemporaryDirectory dir;
  const std::string database = dir.File("rows.db");
  CreateDatabase(database, 50);
  const std::string csv = dir.File("rows.csv");
  // Known content in the target shows whether an interrupted export touched it. All three rounds
  // use the same file, so each also relies on the previous one having left it alone.
  WriteFile(csv, "earlier\r\n");
  for (int signal_number : kInterrupts) {
    ChildProcess child =
        StartPausing("export-rows", /*ignored=*/0, [&] { ExportCsv(database, csv); });
    ASSERT_TRUE(ReachedStep(child, "export-rows")) << "the rows never started";
    // The pause comes after the first row, when the temporary file exists and Commit has not run.
    // Seeing the file now gives its absence after the signal a meaning.
    EXPECT_EQ(TemporaryFilesIn(dir.path()), 1) << "the export writes beside its target";
    child.Signal(signal_number);
    EXPECT_EQ(child.Wait(), 128 + signal_number);
    EXPECT_EQ(ReadFile(csv), "earlier\r\n") << signal_number;
    EXPECT_EQ(OtherFilesIn(dir.path(), {"rows.db", "rows.csv"}), std::vector<std::string>{})
        << signal_number;
  }
}

TEST(ExpensedbTest, ExportReplacesTheFileOnlyWhenComplete) {
  TemporaryDirectory dir;
  const std::string csv = dir.File("rows.csv");
  WriteFile(csv, "earlier\r\n");
  // A failure after the new file was begun leaves the earlier one and nothing beside it.
  EXPECT_EQ(RaisedBy([&] { ExportCsv(dir.File("missing.db"), csv); }).number,
            database_engine::engine_error::kNoSuchFile);
  // ExportCsv sets up its writer before it opens the database, so the missing database is found
  // with the output already begun. Leaving without Commit must discard that output.
  EXPECT_EQ(ReadFile(csv), "earlier\r\n");
  EXPECT_EQ(TemporaryFilesIn(dir.path()), 0);

  // Enough rows to be written out in several blocks: every one arrives, in order.
  const std::string path = dir.File("many.db");
  CreateDatabase(path, 3000);
  EXPECT_EQ(ExportCsv(path, csv), 3000u);
  const std::string text = ReadFile(csv);
  // 3 << 16 is 196,608 bytes, about 65 for each of the 3000 rows. If sample rows became much
  // shorter, this would fail rather than let the test shrink to fewer blocks unnoticed.
  ASSERT_GT(text.size(), size_t{3} << 16);
  const CsvParse parsed = ParseCsv(text);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.records.size(), 3001u);
  // Record 0 is the header. A new database numbers its rows from 1, so record i must hold id i,
  // which reveals a lost, repeated or misplaced block.
  for (size_t i = 1; i < parsed.records.size(); ++i) {
    ASSERT_EQ(parsed.records[i].fields.size(), 7u);
    ASSERT_EQ(parsed.records[i].fields[0], std::to_string(i));
  }
  EXPECT_EQ(TemporaryFilesIn(dir.path()), 0);
}

// An id given twice in one file names both lines, whether the lines are near (the rows still in
// flight) or far apart (the file read again), and from standard input; an id the table holds
// already says so.
TEST(ExpensedbTest, AnIdGivenTwiceInOneFileNamesBothLines) {
  TemporaryDirectory dir;
  const std::string path = dir.File("target.db");
  // The table starts with the ids 1, 2 and 3, so of the ids used below only 2 is taken.
  CreateDatabase(path, 3);
  const std::string header =
      "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\n";
  const auto row = [](int64_t id) {
    return std::to_string(id) + ",E,MEALS,1,D,2024-01-01,2024-01-01\n";
  };
  std::string far = header + row(50);
  for (int64_t id = 100; id < 100 + 70'000; ++id) far += row(id);
  far += row(50);
  // The far case is tried from a file only: finding its first line takes a second reading, which a
  // pipe cannot give.
  const struct {
    std::string text;
    bool from_standard_input;
    std::string says;
  } cases[] = {
      {header + row(50) + row(60) + row(50), false,
       "Line 4 of \"" + dir.File("in.csv") + "\": the ExpenseID 50 is given on line 2 as well"},
      {header + row(50) + row(60) + row(50), true,
       "Line 4 of standard input: the ExpenseID 50 is given on line 2 as well"},
      {far, false,
       "Line 70003 of \"" + dir.File("in.csv") + "\": the ExpenseID 50 is given on line 2 as well"},
      {header + row(60) + row(2), false, "already holds a row with ExpenseID 2"},
      {header + row(60) + row(2), true, "already holds a row with ExpenseID 2"},
  };
  const std::string csv = dir.File("in.csv");
  for (const auto& c : cases) {
    WriteFile(csv, c.text);
    Raised raised;
    if (c.from_standard_input) {
      // The text through a pipe on standard input, as a shell gives it.
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      // Nothing reads the pipe yet, so the whole text must fit in its buffer or this write would
      // block. These cases take a few hundred bytes at most. Closing the write end afterwards lets
      // the import see the end of its input.
      ASSERT_EQ(::write(ends[1], c.text.data(), c.text.size()),
                static_cast<ssize_t>(c.text.size()));
      ::close(ends[1]);
      // The import reads descriptor 0 itself and does not close it, so the original standard input
      // is kept here and put back afterwards. RaisedBy catches the error, so the restoring calls
      // are reached.
      const int saved = ::dup(STDIN_FILENO);
      ::dup2(ends[0], STDIN_FILENO);
      ::close(ends[0]);
      raised = RaisedBy([&] { ImportCsv(path, "-"); });
      ::dup2(saved, STDIN_FILENO);
      ::close(saved);
    } else {
      raised = RaisedBy([&] { ImportCsv(path, csv); });
    }
    EXPECT_EQ(raised.number, kBadCsvLine) << raised.description;
    // An id held by the table keeps the engine's wording even from a pipe: with just two rows
    // given, the ring still holds them all, so no earlier line can have been missed.
    EXPECT_NE(raised.description.find(c.says), std::string::npos) << raised.description;
    // The rows before the refused one had already been handed to the engine, so a count of 3 shows
    // they were rolled back. The next case relies on this too, as it uses the same database.
    EXPECT_EQ(RawDatabase(path).Query("SELECT count(*) FROM Expenses"), "3");
  }
}

TEST(ExpensedbTest, ABadLineImportsNothing) {
  TemporaryDirectory dir;
  const std::string path = dir.File("target.db");
  CreateDatabase(path, 3);
  const std::string header =
      "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\n";
  // The empty first field gives no id, so this row cannot itself clash with one and may be
  // repeated.
  const std::string good = ",E9,MEALS,1.00,ok,2024-01-01,2024-01-02\n";
  const struct {
    std::string text;
    const char* message_part;
  } cases[] = {
      {header + good + good + ",E9,MEALS,abc,bad,2024-01-01,2024-01-02\n",
       "Line 4 of \"" /* ... */},
      // The id is taken by a row already there, or twice in the file.
      {header + good + "2,E9,MEALS,1.00,dup,2024-01-01,2024-01-02\n", "Line 3"},
      {header + "50,E,MEALS,1,D,2024-01-01,2024-01-01\n" + good +
           "50,E,MEALS,1,D,2024-01-01,2024-01-01\n",
       "Line 4"},
  };
  const std::string csv = dir.File("in.csv");
  for (const auto& c : cases) {
    WriteFile(csv, c.text);
    const Raised raised = RaisedBy([&] { ImportCsv(path, csv); });
    EXPECT_EQ(raised.number, kBadCsvLine);
    EXPECT_NE(raised.description.find(c.message_part), std::string::npos) << raised.description;
    EXPECT_NE(raised.description.find("Nothing was imported"), std::string::npos)
        << raised.description;
    EXPECT_EQ(RawDatabase(path).Query("SELECT count(*) FROM Expenses"), "3");
  }
  EXPECT_EQ(RaisedBy([&] { ImportCsv(path, dir.File("missing.csv")); }).number, kCsvFileError);
  // The CSV has to be valid here: ImportCsv reads the header before it opens the database, so a
  // bad header would raise kBadCsvLine and the missing database would never be noticed.
  WriteFile(csv, header + good);
  EXPECT_EQ(RaisedBy([&] { ImportCsv(dir.File("missing.db"), csv); }).number,
            database_engine::engine_error::kNoSuchFile);
  // The database exists, so the error comes from the output side: the folder for the CSV is
  // missing, and the writer reports that under the number ExportCsv gave it.
  EXPECT_EQ(RaisedBy([&] { ExportCsv(path, dir.File("no/such/dir.csv")); }).number, kCsvFileError);
}

}  // namespace
}  // namespace expensedb
