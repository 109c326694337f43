// Ledgerkit.ExpenseDetail, driven through the built library exactly as a client drives it: the
// library is registered into a registry file of the test's own, created by ProgID and called by
// late binding.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/sqlite/testing/faulty_file_system.h"
#include "database_engine/testing/test_database.h"
#include "expense_class/expense_detail_interface.h"
#include "expense_record/expense_binding.h"
#include "expense_record/expense_type_rule.h"
#include "expense_record/testing/expense_fixture.h"
#include "headless_host/testing/library_lifetime.h"

extern char** environ;

namespace expense_class {
namespace {

using automation::ComError;
using automation::ComPtr;
using automation::Currency;
using automation::IDispatch;
using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::TemporaryDirectory;
using database_engine::testing::Backend;
using database_engine::testing::TestDatabase;
using expense_record::ExpenseRecord;
using expense_record::testing::AddSampleRows;
using expense_record::testing::CreateDatabaseWithRows;
using expense_record::testing::ExecSql;
using expense_record::testing::QueryText;
using expense_record::testing::SampleRecord;

const automation::DATE kJanuaryFirst1980 = *automation::DateFromParts({1980, 1, 1});
const std::u16string kNoRecordset(expense_record::kNoRecordsetDescription);

// Registers the built library into a registry file in a temporary directory, once per process.
class LedgerkitRegistration : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("AUTOMATION_REGISTRY", registry_dir_.File("registry.txt").c_str(), 1);
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(LEDGERKIT_LIBRARY_PATH);
    ASSERT_EQ(library.RegisterServer(), automation::S_OK);
  }

 private:
  TemporaryDirectory registry_dir_;
};
const auto* const kRegistration = ::testing::AddGlobalTestEnvironment(new LedgerkitRegistration);

// One instance of the class, with the calls a script would make.
class Detail {
 public:
  Detail() : object_(automation::CreateObject("Ledgerkit.ExpenseDetail")) {}

  std::u16string Call(std::u16string_view method) {
    return automation::CallMethod(object_.get(), method).ToString();
  }
  std::u16string SetExpenseType(std::u16string_view type) {
    Variant argument = Variant::String(type);
    return automation::CallMethod(object_.get(), u"strSetExpenseType", {&argument, 1}).ToString();
  }
  Variant Get(std::u16string_view property) {
    return automation::GetProperty(object_.get(), property);
  }
  void Put(std::u16string_view property, const Variant& value) {
    automation::PutProperty(object_.get(), property, value);
  }
  void Open(const std::string& path) { Put(u"strDbName", Variant::String(Utf16FromUtf8(path))); }

  // The record as the properties show it.
  ExpenseRecord Record() {
    ExpenseRecord record;
    record.lngExpenseId = Get(u"lngExpenseId").ToLong();
    record.strEmployeeId = Get(u"strEmployeeId").ToString();
    record.strExpenseType = Get(u"strExpenseType").ToString();
    record.curAmountSpent = Get(u"curAmountSpent").ToCurrency();
    record.strDescription = Get(u"strDescription").ToString();
    record.dtmDatePurchased = Get(u"dtmDatePurchased").ToDate();
    record.dtmDateSubmitted = Get(u"dtmDateSubmitted").ToDate();
    return record;
  }
  // Sets the four fields that have puts, and the expense type through its method.
  void SetFields(const ExpenseRecord& record) {
    Put(u"strEmployeeId", Variant::String(record.strEmployeeId));
    ASSERT_EQ(SetExpenseType(record.strExpenseType), u"OK");
    Put(u"curAmountSpent", Variant::FromCurrency(record.curAmountSpent));
    Put(u"strDescription", Variant::String(record.strDescription));
    Put(u"dtmDatePurchased", Variant::Date(record.dtmDatePurchased));
  }

  IDispatch* get() const { return object_.get(); }

 private:
  ComPtr<IDispatch> object_;
};

ExpenseRecord ClearedRecord() {
  ExpenseRecord record;
  expense_record::ClearRecord(record);
  return record;
}

// Row `seed` of a database made by CreateDatabaseWithRows, as the record reads it.
ExpenseRecord Row(int seed) {
  ExpenseRecord record = SampleRecord(seed);
  record.lngExpenseId = seed;
  return record;
}

class LedgerkitTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  std::string path_ = dir_.File("expenses.db");
};

// What holds on any database the class can be pointed at runs on a file and on the test run's
// server; `name_` is what strDbName is given.
class LedgerkitOnEachBackend : public ::testing::TestWithParam<Backend> {
 protected:
  TestDatabase database_{GetParam()};
  const std::string name_ = database_.name();
};
INSTANTIATE_TEST_SUITE_P(EachBackend, LedgerkitOnEachBackend,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return database_engine::testing::BackendName(info.param);
                         });

TEST_F(LedgerkitTest, NewInstanceWithoutDatabase) {
  Detail detail;
  EXPECT_EQ(detail.Record(), ClearedRecord());
  EXPECT_EQ(detail.Get(u"strDbName").ToString(), u"");
  for (const char16_t* operation :
       {u"MoveFirst", u"MovePrev", u"MoveNext", u"MoveLast", u"Insert", u"Update", u"Delete"}) {
    EXPECT_EQ(detail.Call(operation), kNoRecordset) << automation::Utf8FromUtf16(operation);
  }
  EXPECT_EQ(detail.Record(), ClearedRecord());

  // The method and the puts work on the record alone.
  ExpenseRecord fields = SampleRecord(5);
  detail.SetFields(fields);
  fields.dtmDateSubmitted = kJanuaryFirst1980;
  EXPECT_EQ(detail.Record(), fields);
}

// Names resolve without regard to case (the published names and DISPIDs are checked against
// Ledgerkit.dll.description).
TEST_F(LedgerkitTest, DispatchInterface) {
  Detail detail;
  for (const char16_t* spelling : {u"strDbName", u"strdbname", u"STRDBNAME"}) {
    EXPECT_EQ(automation::DispidOfName(detail.get(), spelling), 0x68030018)
        << automation::Utf8FromUtf16(spelling);
  }
  // Read-only properties refuse a put; strExpenseType changes only through its method.
  for (const char16_t* read_only : {u"lngExpenseId", u"dtmDateSubmitted", u"strExpenseType"}) {
    EXPECT_THROW(detail.Put(read_only, Variant::String(u"1")), ComError);
  }
  EXPECT_EQ(detail.Record(), ClearedRecord());
  // Arguments are coerced to the declared types.
  detail.Put(u"curAmountSpent", Variant::String(u"12.345"));
  EXPECT_EQ(detail.Get(u"curAmountSpent").ToCurrency(), Currency{123450});
  EXPECT_THROW(detail.Put(u"dtmDatePurchased", Variant::String(u"no date")), ComError);
}

// What registration wrote for the class (what the library publishes is checked against
// Ledgerkit.dll.description).
TEST(LedgerkitLibrary, Registration) {
  const automation::LoadedLibrary library = automation::LoadedLibrary::Open(LEDGERKIT_LIBRARY_PATH);
  const automation::ClassDescription& cls = library.description().type_library->classes[0];
  const automation::TypeLibraryDescription& typelib = *library.description().type_library;
  // Registration (done once for these tests) names the class by library and class name.
  const automation::Registry registry(getenv("AUTOMATION_REGISTRY"));
  const std::optional<automation::RegistryEntry> entry = registry.Find("Ledgerkit.ExpenseDetail");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->clsid, cls.clsid);
  EXPECT_EQ(entry->class_name, "ExpenseDetail");
  EXPECT_FALSE(entry->control);
  EXPECT_EQ(entry->toolbox_bitmap, 0);
  EXPECT_EQ(entry->type_library, typelib.libid);
  EXPECT_EQ(entry->type_library_major, 2);
  EXPECT_EQ(entry->type_library_minor, 0);
}

TEST_P(LedgerkitOnEachBackend, MovesOnAnEmptyTable) {
  AddSampleRows(name_, 0);
  Detail detail;
  detail.Open(name_);
  EXPECT_EQ(detail.Call(u"MoveFirst"), u"BOF");
  EXPECT_EQ(detail.Call(u"MovePrev"), u"BOF");
  EXPECT_EQ(detail.Call(u"MoveNext"), u"EOF");
  EXPECT_EQ(detail.Call(u"MoveLast"), u"EOF");
  EXPECT_EQ(detail.Record(), ClearedRecord());
}

TEST_P(LedgerkitOnEachBackend, MovesStopAtBothEndsAndKeepTheRecord) {
  AddSampleRows(name_, 3);
  Detail detail;
  detail.Open(name_);
  EXPECT_EQ(detail.Record(), ClearedRecord());  // opening reads no row
  // The first move starts from where the engine opened the cursor: on the first row.
  EXPECT_EQ(detail.Call(u"MoveNext"), u"OK");
  EXPECT_EQ(detail.Record(), Row(2));

  EXPECT_EQ(detail.Call(u"MoveFirst"), u"OK");
  EXPECT_EQ(detail.Record(), Row(1));
  EXPECT_EQ(detail.Call(u"MovePrev"), u"BOF");
  EXPECT_EQ(detail.Record(), Row(1));
  EXPECT_EQ(detail.Call(u"MoveNext"), u"OK");  // from before the first row to the first
  EXPECT_EQ(detail.Record(), Row(1));
  EXPECT_EQ(detail.Call(u"MoveNext"), u"OK");
  EXPECT_EQ(detail.Record(), Row(2));

  EXPECT_EQ(detail.Call(u"MoveLast"), u"OK");
  EXPECT_EQ(detail.Record(), Row(3));
  EXPECT_EQ(detail.Call(u"MoveNext"), u"EOF");
  EXPECT_EQ(detail.Record(), Row(3));
  // Moving on from past the last row: the engine's refusal as the status, or EOF again.
  std::u16string again = detail.Call(u"MoveNext");
  EXPECT_NE(again, u"OK");
  EXPECT_FALSE(again.empty());
  EXPECT_EQ(detail.Record(), Row(3));
  EXPECT_EQ(detail.Call(u"MovePrev"), u"OK");
  EXPECT_EQ(detail.Record(), Row(3));
}

// From wherever the cursor stands (on a row, before the first, past the last), the new row
// becomes the current one.
TEST_P(LedgerkitOnEachBackend, InsertReadsBackTheNewIdAndTheInsertionTime) {
  struct Case {
    int rows;
    std::vector<std::pair<const char16_t*, const char16_t*>> moves;  // move, its status
  };
  const Case cases[] = {{0, {}},
                        {2, {}},
                        {2, {{u"MovePrev", u"BOF"}}},
                        {2, {{u"MoveLast", u"OK"}, {u"MoveNext", u"EOF"}}}};
  for (const Case& c : cases) {
    const int rows = c.rows;
    SCOPED_TRACE(testing::Message() << rows << " rows, " << c.moves.size() << " moves");
    TestDatabase database(GetParam());
    const std::string& path = database.name();
    AddSampleRows(path, rows);
    Detail detail;
    detail.Open(path);
    for (const auto& [move, status] : c.moves) ASSERT_EQ(detail.Call(move), status);
    ExpenseRecord fields = SampleRecord(8);
    detail.SetFields(fields);

    const automation::DATE before = automation::Now();
    EXPECT_EQ(detail.Call(u"Insert"), u"OK");
    const automation::DATE after = automation::Now();
    ExpenseRecord inserted = detail.Record();
    EXPECT_EQ(inserted.lngExpenseId, rows + 1);
    EXPECT_GE(automation::DateDiffSeconds(before, inserted.dtmDateSubmitted), 0);
    EXPECT_GE(automation::DateDiffSeconds(inserted.dtmDateSubmitted, after), 0);
    fields.lngExpenseId = inserted.lngExpenseId;
    fields.dtmDateSubmitted = inserted.dtmDateSubmitted;
    EXPECT_EQ(inserted, fields);
    EXPECT_EQ(QueryText(path, "SELECT COUNT(*) FROM \"Expenses\""), std::to_string(rows + 1));
    // The new row is current: the row before it is the last of the earlier ones.
    if (rows > 0) {
      EXPECT_EQ(detail.Call(u"MovePrev"), u"OK");
      EXPECT_EQ(detail.Record(), Row(rows));
    }

    // Another instance sees the stored row as the first one recorded it.
    Detail reader;
    reader.Open(path);
    EXPECT_EQ(reader.Call(u"MoveLast"), u"OK");
    EXPECT_EQ(reader.Record(), inserted);
  }
}

// An insert the database refuses answers its error; the record keeps the submission time it was
// stamped with, and nothing is stored.
TEST_F(LedgerkitTest, RefusedInsertAnswersTheErrorAndKeepsTheStamp) {
  CreateDatabaseWithRows(path_, 1);
  ExecSql(path_,
          "CREATE TRIGGER refuse_rows BEFORE INSERT ON Expenses "
          "BEGIN SELECT RAISE(ABORT, 'no new rows'); END");
  Detail detail;
  detail.Open(path_);
  ExpenseRecord fields = SampleRecord(6);
  detail.SetFields(fields);
  const automation::DATE before = automation::Now();
  const std::u16string status = detail.Call(u"Insert");
  EXPECT_NE(status.find(u"no new rows"), std::u16string::npos) << automation::Utf8FromUtf16(status);
  const ExpenseRecord after = detail.Record();
  EXPECT_GE(automation::DateDiffSeconds(before, after.dtmDateSubmitted), 0);
  fields.dtmDateSubmitted = after.dtmDateSubmitted;
  EXPECT_EQ(after, fields);
  EXPECT_EQ(QueryText(path_, "SELECT COUNT(*) FROM Expenses"), "1");
}

// At either end of the table: the row keeps its id, and DateSubmitted is written back as read.
TEST_P(LedgerkitOnEachBackend, UpdateKeepsTheIdAndTheSubmissionDate) {
  AddSampleRows(name_, 3);
  for (const auto& [move, seed] :
       {std::pair<const char16_t*, int>{u"MoveFirst", 1}, {u"MoveLast", 3}}) {
    SCOPED_TRACE(seed);
    Detail detail;
    detail.Open(name_);
    ASSERT_EQ(detail.Call(move), u"OK");
    detail.Put(u"strDescription", Variant::String(u"Corrected"));
    detail.Put(u"curAmountSpent", Variant::FromCurrency(Currency{-12345}));
    EXPECT_EQ(detail.Call(u"Update"), u"OK");

    ExpenseRecord expected = Row(seed);
    expected.strDescription = u"Corrected";
    expected.curAmountSpent = Currency{-12345};
    EXPECT_EQ(detail.Record(), expected);
    Detail reader;
    reader.Open(name_);
    ASSERT_EQ(reader.Call(move), u"OK");
    EXPECT_EQ(reader.Record(), expected);
  }
  EXPECT_EQ(QueryText(name_, "SELECT COUNT(*) FROM \"Expenses\""), "3");
}

// Update and Delete on an empty table stop at the engine's refusal, which becomes the status;
// the record is untouched and an Insert afterwards works.
// The disk fills while the class stores a change: Update and Insert answer the engine's "full"
// description and store nothing, the file stays sound, and once there is room again the same
// instance stores the same change.
TEST_F(LedgerkitTest, AFullDiskAnswersItsErrorAndTheInstanceGoesOn) {
  using database_engine::testing::FaultyFileSystem;
  FaultyFileSystem disk;  // under every connection opened from here on, the class's too
  CreateDatabaseWithRows(path_, 2);
  Detail detail;
  detail.Open(path_);
  ASSERT_EQ(detail.Call(u"MoveFirst"), u"OK");
  detail.Put(u"strDescription", Variant::String(u"changed"));
  const std::string descriptions = "SELECT group_concat(Description, '|') FROM Expenses";
  const std::string before = QueryText(path_, descriptions);
  for (const char16_t* change : {u"Update", u"Insert"}) {
    SCOPED_TRACE(automation::Utf8FromUtf16(change));
    const std::string stored = QueryText(path_, descriptions);
    disk.Arm({FaultyFileSystem::Call::kWrite, SQLITE_FULL});
    const std::u16string status = detail.Call(change);
    disk.Heal();
    EXPECT_NE(status.find(u"is full"), std::u16string::npos) << automation::Utf8FromUtf16(status);
    EXPECT_EQ(QueryText(path_, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryText(path_, descriptions), stored);
    EXPECT_EQ(detail.Call(change), u"OK");
  }
  EXPECT_EQ(QueryText(path_, descriptions),
            "changed|" + automation::Utf8FromUtf16(Row(2).strDescription) + "|changed");
  EXPECT_NE(before, QueryText(path_, descriptions));
}

TEST_P(LedgerkitOnEachBackend, ChangesOnAnEmptyTableAnswerTheEnginesError) {
  AddSampleRows(name_, 0);
  Detail detail;
  detail.Open(name_);
  for (const char16_t* change : {u"Update", u"Delete"}) {
    std::u16string status = detail.Call(change);
    EXPECT_NE(status, u"OK") << automation::Utf8FromUtf16(change);
    EXPECT_FALSE(status.empty());
    EXPECT_NE(status, kNoRecordset);
    EXPECT_EQ(detail.Record(), ClearedRecord());
  }
  EXPECT_EQ(QueryText(name_, "SELECT COUNT(*) FROM \"Expenses\""), "0");
  EXPECT_EQ(detail.Call(u"Insert"), u"OK");
  EXPECT_EQ(detail.Record().lngExpenseId, 1);
}

TEST_P(LedgerkitOnEachBackend, DeleteAtEachPlace) {
  // Deleting the only row clears the record and empties the table.
  {
    TestDatabase database(GetParam());
    const std::string& path = database.name();
    AddSampleRows(path, 1);
    Detail detail;
    detail.Open(path);
    ASSERT_EQ(detail.Call(u"MoveFirst"), u"OK");
    EXPECT_EQ(detail.Call(u"Delete"), u"OK");
    EXPECT_EQ(detail.Record(), ClearedRecord());
    EXPECT_EQ(QueryText(path, "SELECT COUNT(*) FROM \"Expenses\""), "0");
    // The same recordset now sees an empty table: the moves answer their empty-table status.
    EXPECT_EQ(detail.Call(u"MoveFirst"), u"BOF");
    EXPECT_EQ(detail.Call(u"MoveNext"), u"EOF");
    detail.Open(path);
    EXPECT_EQ(detail.Call(u"MoveFirst"), u"BOF");
    EXPECT_EQ(detail.Call(u"MoveLast"), u"EOF");
  }
  // Deleting the first row, then a middle one, shows the row after each.
  AddSampleRows(name_, 4);
  Detail detail;
  detail.Open(name_);
  ASSERT_EQ(detail.Call(u"MoveFirst"), u"OK");
  EXPECT_EQ(detail.Call(u"Delete"), u"OK");
  EXPECT_EQ(detail.Record(), Row(2));
  ASSERT_EQ(detail.Call(u"MovePrev"), u"BOF");
  ASSERT_EQ(detail.Call(u"MoveNext"), u"OK");
  ASSERT_EQ(detail.Call(u"MoveNext"), u"OK");
  ASSERT_EQ(detail.Record(), Row(3));
  EXPECT_EQ(detail.Call(u"Delete"), u"OK");
  EXPECT_EQ(detail.Record(), Row(4));
  // Deleting the last of several clears the record and leaves the cursor past the end.
  EXPECT_EQ(detail.Call(u"Delete"), u"OK");
  EXPECT_EQ(detail.Record(), ClearedRecord());
  EXPECT_EQ(detail.Call(u"MovePrev"), u"OK");
  EXPECT_EQ(detail.Record(), Row(2));
  EXPECT_EQ(QueryText(name_, "SELECT \"ExpenseID\" FROM \"Expenses\""), "2");
}

TEST_F(LedgerkitTest, SetExpenseType) {
  Detail detail;
  for (const auto& [given, stored] :
       {std::pair<std::u16string, std::u16string>{u"travel", u"TRAVEL"},
        {u"Meals", u"MEALS"},
        {u"toll/Park", u"TOLL/PARK"}}) {
    EXPECT_EQ(detail.SetExpenseType(given), u"OK");
    EXPECT_EQ(detail.Get(u"strExpenseType").ToString(), stored);
  }
  for (const char16_t* refused : {u"", u" AUTO", u"AUTO ", u"AUT", u"TOLL"}) {
    EXPECT_EQ(detail.SetExpenseType(refused),
              u"Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK");
    EXPECT_EQ(detail.Get(u"strExpenseType").ToString(), u"TOLL/PARK");
  }
}

TEST_F(LedgerkitTest, DatabaseNameRaisesTheEngineErrorUnchanged) {
  const std::string missing = dir_.File("missing.db");
  ComError expected(0);
  try {
    database_engine::SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(missing));
    FAIL() << "the engine opened a missing file";
  } catch (const ComError& error) {
    expected = error;
  }

  Detail detail;
  try {
    detail.Open(missing);
    FAIL() << "the put succeeded";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), expected.number());
    EXPECT_EQ(error.source(), expected.source());
    EXPECT_EQ(error.description(), expected.description());
  }
  EXPECT_EQ(detail.Get(u"strDbName").ToString(), Utf16FromUtf8(missing));
  EXPECT_EQ(detail.Call(u"MoveFirst"), kNoRecordset);

  // A good name afterwards binds as usual.
  CreateDatabaseWithRows(path_, 1);
  detail.Open(path_);
  EXPECT_EQ(detail.Get(u"strDbName").ToString(), Utf16FromUtf8(path_));
  EXPECT_EQ(detail.Call(u"MoveFirst"), u"OK");
  EXPECT_EQ(detail.Record(), Row(1));

  // A failing put after a good one leaves the old pair closed: operations report the engine's
  // refusal as their status.
  EXPECT_THROW(detail.Open(missing), ComError);
  std::u16string status = detail.Call(u"MoveFirst");
  EXPECT_NE(status, u"OK");
  EXPECT_FALSE(status.empty());
  EXPECT_NE(status, kNoRecordset);
}

TEST_P(LedgerkitOnEachBackend, ConversionFailureBecomesTheStatusAndLeavesAPartialRecord) {
  AddSampleRows(name_, 2);
  ExecSql(name_, "UPDATE \"Expenses\" SET \"DatePurchased\" = NULL WHERE \"ExpenseID\" = 2");
  Detail detail;
  detail.Open(name_);
  ASSERT_EQ(detail.Call(u"MoveFirst"), u"OK");
  EXPECT_EQ(detail.Call(u"MoveNext"),
            automation::StandardErrorText(automation::error_number::kInvalidUseOfNull));
  ExpenseRecord expected = Row(2);
  expected.dtmDatePurchased = Row(1).dtmDatePurchased;
  expected.dtmDateSubmitted = Row(1).dtmDateSubmitted;
  EXPECT_EQ(detail.Record(), expected);
}

// Runs ledgerkit_run_steps on `path` with `steps`, as a program of its own (not a fork of this
// one, which would share this process's open connection to the file); true when it succeeded.
bool SecondProgram(const std::string& path, std::vector<std::string> steps) {
  std::string program = LEDGERKIT_RUN_STEPS_PATH;
  std::string database = path;
  std::vector<char*> child_argv = {program.data(), database.data()};
  for (std::string& step : steps) child_argv.push_back(step.data());
  child_argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, child_argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return false;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A second program adds a row while this one moves through the table: the next moves see it.
TEST_P(LedgerkitOnEachBackend, SeesARowAnotherProcessInserts) {
  AddSampleRows(name_, 2);
  Detail detail;
  detail.Open(name_);
  ASSERT_EQ(detail.Call(u"MoveFirst"), u"OK");
  ASSERT_TRUE(SecondProgram(name_, {"strEmployeeId=E-child", "Insert"}));

  EXPECT_EQ(detail.Call(u"MoveNext"), u"OK");
  EXPECT_EQ(detail.Record(), Row(2));
  EXPECT_EQ(detail.Call(u"MoveNext"), u"OK");
  EXPECT_EQ(detail.Record().lngExpenseId, 3);
  EXPECT_EQ(detail.Record().strEmployeeId, u"E-child");
  EXPECT_EQ(detail.Call(u"MoveLast"), u"OK");
  EXPECT_EQ(detail.Record().lngExpenseId, 3);
}

// Two programs read the same row and both change it: the first change stands; the second
// answers that another program changed (or deleted) the row since it was read, and stores
// nothing. Its next move reads the row as the other left it, and the change repeated then goes
// through. The other program is a second instance in this process, or a process of its own.
TEST_P(LedgerkitOnEachBackend, NoLostUpdateBetweenTwoPrograms) {
  struct Case {
    const char* name;
    bool other_process;
    bool other_deletes;
    const char16_t* says;
  };
  const Case cases[] = {
      {"instance changes", false, false, u"was changed by another program"},
      {"instance deletes", false, true, u"was deleted by another program"},
      {"process changes", true, false, u"was changed by another program"},
      {"process deletes", true, true, u"was deleted by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase database(GetParam());
    const std::string& path = database.name();
    AddSampleRows(path, 3);
    Detail mine;
    mine.Open(path);
    ASSERT_EQ(mine.Call(u"MoveFirst"), u"OK");

    const std::vector<std::string> theirs =
        c.other_deletes ? std::vector<std::string>{"MoveFirst", "Delete"}
                        : std::vector<std::string>{"MoveFirst", "strDescription=theirs", "Update"};
    if (c.other_process) {
      ASSERT_TRUE(SecondProgram(path, theirs));
    } else {
      Detail other;
      other.Open(path);
      ASSERT_EQ(other.Call(u"MoveFirst"), u"OK");
      if (!c.other_deletes) other.Put(u"strDescription", Variant::String(u"theirs"));
      ASSERT_EQ(other.Call(c.other_deletes ? u"Delete" : u"Update"), u"OK");
    }
    const std::string stored_by_them = c.other_deletes ? "" : "theirs";
    const std::string query = "SELECT \"Description\" FROM \"Expenses\" WHERE \"ExpenseID\" = 1";

    mine.Put(u"strDescription", Variant::String(u"mine"));
    const std::u16string status = mine.Call(u"Update");
    EXPECT_NE(status.find(c.says), std::u16string::npos) << automation::Utf8FromUtf16(status);
    EXPECT_EQ(QueryText(path, query), stored_by_them);

    // The next move reads the table as the other program left it; the change repeated goes in.
    ASSERT_EQ(mine.Call(u"MoveFirst"), u"OK");
    EXPECT_EQ(mine.Record().lngExpenseId, c.other_deletes ? 2 : 1);
    EXPECT_EQ(mine.Record().strDescription, c.other_deletes ? Row(2).strDescription : u"theirs");
    mine.Put(u"strDescription", Variant::String(u"mine"));
    EXPECT_EQ(mine.Call(u"Update"), u"OK");
    EXPECT_EQ(QueryText(path, "SELECT \"Description\" FROM \"Expenses\" WHERE \"ExpenseID\" = " +
                                  std::to_string(c.other_deletes ? 2 : 1)),
              "mine");
  }
}

// The typed half of the dual interface reaches the same object as dispatch.
TEST_F(LedgerkitTest, TypedInterface) {
  CreateDatabaseWithRows(path_, 2);
  Detail detail;
  ComPtr<IExpenseDetail> typed =
      ComPtr<IDispatch>(detail.get()).As<IExpenseDetail>(IID_ExpenseDetail);
  ASSERT_TRUE(typed);

  automation::EXCEPINFO error{};
  automation::BSTR missing = automation::SysAllocString(Utf16FromUtf8(dir_.File("none.db")));
  const automation::HRESULT failed = typed->put_strDbName(missing, &error);
  ASSERT_TRUE(automation::Failed(failed));
  EXPECT_EQ(ComError::FromHResult(failed, &error).source(), u"Database engine");
  automation::ClearExcepInfo(&error);
  automation::SysFreeString(missing);

  automation::BSTR name = automation::SysAllocString(Utf16FromUtf8(path_));
  ASSERT_EQ(typed->put_strDbName(name, nullptr), automation::S_OK);
  automation::SysFreeString(name);
  automation::BSTR status = nullptr;
  ASSERT_EQ(typed->MoveLast(&status), automation::S_OK);
  EXPECT_EQ(automation::BstrView(status), u"OK");
  automation::SysFreeString(status);
  int32_t id = 0;
  ASSERT_EQ(typed->get_lngExpenseId(&id), automation::S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(detail.Get(u"lngExpenseId").ToLong(), 2);
  EXPECT_EQ(typed->get_lngExpenseId(nullptr), automation::E_POINTER);
}

// An object that opened a database leaves nothing behind when its library goes: its engine
// included.
TEST(LedgerkitLibrary, AfterTheLastReleaseTheLibraryUnloads) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  CreateDatabaseWithRows(path, 2);
  control_host::testing::ExpectLibraryUnloadsAfterLastRelease(
      LEDGERKIT_LIBRARY_PATH, "Ledgerkit.ExpenseDetail", [&](IDispatch* object) {
        automation::PutProperty(object, u"strDbName", Variant::String(Utf16FromUtf8(path)));
        EXPECT_EQ(automation::CallMethod(object, u"MoveLast").ToString(), u"OK");
        EXPECT_EQ(automation::GetProperty(object, u"lngExpenseId").ToLong(), 2);
      });
}

}  // namespace
}  // namespace expense_class
