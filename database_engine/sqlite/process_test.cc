// Several programs on one file: a process inserting while another navigates, processes
// inserting at once, and a writer killed in the middle of its inserts. Each child is forked
// before the parent opens the file, so that no connection crosses a fork.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::ChildProcess;
using automation::testing::Report;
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

// Runs `body` in a child process that opens `path` itself and reports the ids it stored, one
// int32 each, once Update returned; the child exits 0 when `body` returns and 1 on any error.
// `start` (when not -1) is a pipe end the child waits on first.
ChildProcess Spawn(const std::string& path, int start,
                   const std::function<void(Recordset&, int report)>& body) {
  return ChildProcess([&](int report) {
    if (start != -1) {
      char go;
      if (::read(start, &go, 1) != 1) ::_exit(2);
    }
    auto database = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
    auto records = database->OpenRecordset(u"Expenses");
    body(*records, report);
  });
}

TEST(ProcessTest, AnotherProcessInsertsWhileThisOneNavigates) {
  TemporaryDirectory dir;
  const std::string path = dir.File("shared.db");
  testing::MakeExpenseFile(path, 5);
  constexpr int kInserts = 200;
  ChildProcess child = Spawn(path, -1, [](Recordset& records, int report) {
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
    if (!child_done) child_done = child.Ended();
  }
  const std::vector<int32_t> ids = child.ReadAll<int32_t>();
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
  std::vector<ChildProcess> children;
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
  for (ChildProcess& child : children) {
    const std::vector<int32_t> ids = child.ReadAll<int32_t>();
    EXPECT_EQ(child.Wait(), 0);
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
    ChildProcess child = Spawn(path, -1, [](Recordset& records, int report) {
      for (int i = 0;; ++i) Report(report, InsertOne(records, i));
    });
    // Let it store a few rows, then kill it wherever it is: most of its time goes to commits.
    int32_t id;
    for (int seen = 0; seen < 20 + 7 * round; ++seen) {
      ASSERT_TRUE(child.Read(id));
      reported.insert(id);
    }
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    for (int32_t late : child.ReadAll<int32_t>()) reported.insert(late);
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
