// Several programs on one file: a process inserting while another navigates, processes
// inserting at once, and a writer killed in the middle of its inserts. Each child is forked
// before the parent opens the file, so that no connection crosses a fork.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::TemporaryDirectory;
using testing::RawDatabase;

// Adds one row and returns its id.
int32_t InsertOne(Recordset& records, int serial) {
  records.AddNew();
  records.SetCollect(u"EmployeeId", Variant::String(u"child"));
  records.SetCollect(u"Description", Variant::String(Utf16FromUtf8(std::to_string(serial))));
  records.SetCollect(u"AmountSpent", Variant::FromCurrency({serial * 100}));
  records.Update();
  records.SetBookmark(records.LastModified());
  return records.FieldValue(u"ExpenseID").ToLong();
}

struct Child {
  pid_t pid;
  int ids;  // read end: the ids the child stored, one int32 each, written once Update returned
};

// Runs `body` in a child process that opens `path` itself; the child exits 0 when `body`
// returns and 1 on any error. `start` (when not -1) is a pipe end the child waits on first.
Child Spawn(const std::string& path, int start,
            const std::function<void(Recordset&, int report)>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    int code = 0;
    try {
      if (start != -1) {
        char go;
        if (::read(start, &go, 1) != 1) ::_exit(2);
      }
      auto database = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
      auto records = database->OpenRecordset(u"Expenses");
      body(*records, pipe_ends[1]);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  ::close(pipe_ends[1]);
  return Child{pid, pipe_ends[0]};
}

void Report(int report, int32_t id) {
  if (::write(report, &id, sizeof id) != sizeof id) throw std::runtime_error("write failed");
}

std::vector<int32_t> ReadIds(int fd) {
  std::vector<int32_t> ids;
  int32_t id;
  while (::read(fd, &id, sizeof id) == sizeof id) ids.push_back(id);
  ::close(fd);
  return ids;
}

int ExitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ProcessTest, AnotherProcessInsertsWhileThisOneNavigates) {
  TemporaryDirectory dir;
  const std::string path = dir.File("shared.db");
  testing::MakeExpenseFile(path, 5);
  constexpr int kInserts = 200;
  Child child = Spawn(path, -1, [](Recordset& records, int report) {
    for (int i = 0; i < kInserts; ++i) Report(report, InsertOne(records, i));
  });

  auto database = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
  auto records = database->OpenRecordset(u"Expenses");
  // Walk forward and back while the child writes: ids always rise going forward.
  bool child_done = false;
  int passes = 0;
  while (!child_done || passes < 2) {
    int32_t previous = 0;
    records->MoveFirst();
    while (!records->Eof()) {
      const int32_t id = records->FieldValue(u"ExpenseID").ToLong();
      EXPECT_GT(id, previous);
      previous = id;
      records->MoveNext();
    }
    records->MoveLast();
    while (!records->Bof()) records->MovePrevious();
    ++passes;
    if (!child_done) child_done = ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
  }
  const std::vector<int32_t> ids = ReadIds(child.ids);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kInserts));
  EXPECT_EQ(records->RecordCount(), 5 + kInserts);
  records->MoveLast();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), ids.back());
}

class ManyWritersTest : public ::testing::TestWithParam<int> {};

TEST_P(ManyWritersTest, EveryRowIsThereWithDistinctIds) {
  TemporaryDirectory dir;
  const std::string path = dir.File("shared.db");
  CreateExpenseDatabase(path);
  const int processes = GetParam();
  constexpr int kRowsEach = 25;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<Child> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(Spawn(path, start[0], [](Recordset& records, int report) {
      for (int i = 0; i < kRowsEach; ++i) Report(report, InsertOne(records, i));
    }));
  }
  // All go at once.
  const std::string go(processes, 'g');
  ASSERT_EQ(::write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  ::close(start[0]);
  ::close(start[1]);

  std::set<int32_t> all_ids;
  for (const Child& child : children) {
    const std::vector<int32_t> ids = ReadIds(child.ids);
    EXPECT_EQ(ExitCode(child.pid), 0);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kRowsEach));
    all_ids.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all_ids.size(), static_cast<size_t>(processes * kRowsEach));
  RawDatabase raw(path);
  EXPECT_EQ(raw.Query("SELECT count(DISTINCT ExpenseID) FROM Expenses"),
            std::to_string(processes * kRowsEach));
}

INSTANTIATE_TEST_SUITE_P(Processes, ManyWritersTest, ::testing::Values(2, 8));

TEST(ProcessTest, AWriterKilledMidInsertLosesNothingItReported) {
  TemporaryDirectory dir;
  const std::string path = dir.File("killed.db");
  CreateExpenseDatabase(path);
  std::set<int32_t> reported;
  for (int round = 0; round < 3; ++round) {
    Child child = Spawn(path, -1, [](Recordset& records, int report) {
      for (int i = 0;; ++i) Report(report, InsertOne(records, i));
    });
    // Let it store a few rows, then kill it wherever it is: most of its time goes to commits.
    int32_t id;
    for (int seen = 0; seen < 20 + 7 * round; ++seen) {
      ASSERT_EQ(::read(child.ids, &id, sizeof id), static_cast<ssize_t>(sizeof id));
      reported.insert(id);
    }
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(ExitCode(child.pid), -SIGKILL);
    for (int32_t late : ReadIds(child.ids)) reported.insert(late);
  }

  // Opening through the engine rolls back whatever the last kill interrupted.
  auto database = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
  auto records = database->OpenRecordset(u"Expenses");
  RawDatabase raw(path);
  EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok");
  std::set<int32_t> stored;
  for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
    stored.insert(records->FieldValue(u"ExpenseID").ToLong());
  }
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), reported.begin(), reported.end()));
  // At most the one row per kill whose commit finished before its id was reported is extra.
  EXPECT_LE(stored.size(), reported.size() + 3);
}

}  // namespace
}  // namespace database_engine
