// What the engine answers when the disk or the medium fails under it: a full disk, a write,
// sync, read or lock that fails, a page that reads back damaged. Each gives its engine error;
// afterwards the file is intact, holds exactly what was reported stored, and the same recordset
// goes on working once the fault is gone.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation/error.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/faulty_file_system.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::TemporaryDirectory;
using testing::FaultyFileSystem;
using testing::Raised;
using testing::RaisedBy;
using testing::RawDatabase;
using Call = FaultyFileSystem::Call;

// One change through the recordset, retried as it stands after a failure.
struct Change {
  const char* name;
  std::function<void(Recordset&)> begin;   // AddNew or Edit and the values; or nothing
  std::function<void(Recordset&)> finish;  // Update, or Delete
};
const Change kChanges[] = {
    {"insert",
     [](Recordset& records) {
       records.AddNew();
       records.SetCollect(u"EmployeeId", Variant::String(u"new"));
       records.SetCollect(u"Description", Variant::String(std::u16string(3000, u'd')));
     },
     [](Recordset& records) { records.Update(); }},
    {"update",
     [](Recordset& records) {
       records.MoveLast();
       records.Edit();
       records.SetCollect(u"Description", Variant::String(u"changed"));
     },
     [](Recordset& records) { records.Update(); }},
    {"delete", [](Recordset& records) { records.MoveLast(); },
     [](Recordset& records) { records.Delete(); }},
};

// Each fault once and from then on.
template <class Fault, size_t n>
std::vector<std::pair<Fault, bool>> Pairs(const Fault (&faults)[n]) {
  std::vector<std::pair<Fault, bool>> pairs;
  for (const Fault& fault : faults) {
    for (const bool sticky : {false, true}) pairs.emplace_back(fault, sticky);
  }
  return pairs;
}

class FaultTest : public ::testing::Test {
 public:  // the tables of cases reach the fixture
  // A fresh file and a recordset on it.
  Recordset& Open() {
    records_.reset();
    database_.reset();
    dir_ = std::make_unique<TemporaryDirectory>();
    path_ = dir_->File("expenses.db");
    // The same 40 rows (several pages) each time, copied rather than made again.
    static const std::string kTemplate = [] {
      TemporaryDirectory dir;
      testing::MakeExpenseFile(dir.File("template.db"), 40);
      return testing::ReadFile(dir.File("template.db"));
    }();
    testing::WriteFile(path_, kTemplate);
    database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
    records_ = database_->OpenRecordset(u"Expenses");
    return *records_;
  }
  // The whole table, read by another connection (which also rolls back what a failed change
  // left in its journal), and whether the file passes SQLite's own check.
  std::string Table() {
    RawDatabase raw(path_);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok");
    return raw.Query(
        "SELECT group_concat(ExpenseID || ':' || quote(EmployeeId) || ':' || "
        "quote(Description), ' ') FROM Expenses");
  }
  void TearDown() override {
    records_.reset();
    database_.reset();
  }

  FaultyFileSystem file_system_;
  std::unique_ptr<TemporaryDirectory> dir_;
  std::string path_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<Recordset> records_;
};

// Every write, and every sync, of an insert, an update and a delete in turn fails as a full
// disk or a failing medium would (once, or from then on): each change either answers success and is
// stored, or answers 3020 and stored nothing. Once there is room again, the same recordset
// retries the change (the pending row was kept) and it is stored.
TEST_F(FaultTest, EachWriteAndSyncOfAChangeFailingStoresAllOrNothing) {
  struct Fault {
    const char* name;
    Call call;
    int code;
    bool journal_only;
    const char* says;
  };
  const Fault faults[] = {
      {"disk full", Call::kWrite, SQLITE_FULL, false, "is full"},
      {"journal on a full disk", Call::kWrite, SQLITE_FULL, true, "is full"},
      {"write error", Call::kWrite, SQLITE_IOERR_WRITE, false, "could not be read or written"},
      {"sync error", Call::kSync, SQLITE_IOERR_FSYNC, false, "could not be read or written"},
  };
  for (const Change& change : kChanges) {
    // The table as the change leaves it when nothing fails.
    Open();
    const std::string before = Table();
    change.begin(*records_);
    change.finish(*records_);
    const std::string after = Table();
    ASSERT_NE(after, before);

    for (const auto& [fault, sticky] : Pairs(faults)) {
      SCOPED_TRACE(std::string(change.name) + ", " + fault.name +
                   (sticky ? ", from then on" : ", once"));
      int failed_calls = 0;
      for (int64_t skip = 0;; ++skip) {
        SCOPED_TRACE("calls before the fault: " + std::to_string(skip));
        ASSERT_LT(skip, 100) << "the change never stopped failing";
        Recordset& records = Open();
        change.begin(records);
        file_system_.Arm({fault.call, fault.code, skip, sticky, fault.journal_only});
        const Raised raised = RaisedBy([&] { change.finish(records); });
        const bool reached = file_system_.failures() > 0;
        file_system_.Heal();
        if (raised.number == 0) {
          EXPECT_EQ(Table(), after);
          if (!reached) break;  // past the change's last call of that kind
          continue;             // the fault came after the commit (deleting the journal): stored
        }
        ++failed_calls;
        EXPECT_EQ(raised.number, engine_error::kIoError) << raised.description;
        EXPECT_NE(raised.description.find(fault.says), std::string::npos) << raised.description;
        EXPECT_EQ(Table(), before);
        // Usable: the change retried as it stands goes through.
        EXPECT_EQ(RaisedBy([&] { change.finish(records); }).number, 0);
        EXPECT_EQ(Table(), after);
      }
      EXPECT_GT(failed_calls, 0) << "no call of that kind was made";
    }
  }
}

// Reads and locks that fail, and pages that read back damaged, while moving, counting,
// changing, or opening: each gives its error and changes nothing; once the medium is sound the
// same recordset (or a new open) works.
TEST_F(FaultTest, AReadOrLockThatFailsGivesItsErrorAndTheFileStaysIntact) {
  struct Case {
    const char* name;
    Call call;
    int code;
    int number;
  };
  const Case cases[] = {
      {"read error", Call::kRead, SQLITE_IOERR_READ, engine_error::kIoError},
      {"damaged page", Call::kRead, SQLITE_CORRUPT, engine_error::kNotADatabase},
      {"lock error", Call::kLock, SQLITE_IOERR_LOCK, engine_error::kIoError},
  };
  struct Action {
    const char* name;
    std::function<void(FaultTest&)> run;
  };
  const Action actions[] = {
      {"move", [](FaultTest& t) { t.records_->MoveLast(); }},
      {"count", [](FaultTest& t) { t.records_->RecordCount(); }},
      {"update",
       [](FaultTest& t) {
         t.records_->Edit();
         t.records_->SetCollect(u"Description", Variant::String(u"changed"));
         t.records_->Update();
       }},
      {"open",
       [](FaultTest& t) {
         SharedEngine()
             .Workspaces(0)
             .OpenDatabase(Utf16FromUtf8(t.path_))
             ->OpenRecordset(u"Expenses");
       }},
  };
  for (const Case& c : cases) {
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(c.name) + ", " + action.name);
      Open();
      const std::string before = Table();
      // Another program's commit: SQLite reads the file again at the next look, not its cache.
      RawDatabase(path_).Exec("UPDATE Expenses SET Description = 'theirs' WHERE ExpenseID = 40");
      const std::string theirs = Table();
      file_system_.Arm({c.call, c.code});
      const Raised raised = RaisedBy([&] { action.run(*this); });
      file_system_.Heal();
      EXPECT_EQ(raised.number, c.number) << raised.description;
      EXPECT_NE(before, theirs);
      EXPECT_EQ(Table(), theirs);
      // Usable again.
      records_->MoveLast();
      EXPECT_EQ(records_->FieldValue(u"Description").ToString(), u"theirs");
      EXPECT_EQ(records_->RecordCount(), 40);
    }
  }
}

}  // namespace
}  // namespace database_engine
