// The engine's contract, written once and run on each backend: an SQLite file, and a table on
// the PostgreSQL server that the test run started (scripts/with-postgres). Each server case gets
// a schema of its own, so cases run side by side.
#include <cstdlib>
#include <memory>
#include <string>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/server_name.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Variant;
using testing::Raised;
using testing::RaisedBy;

using testing::Backend;
using testing::TestDatabase;

class BackendContract : public ::testing::TestWithParam<Backend> {
 protected:
  std::shared_ptr<Database> Open() {
    return SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(database_.name()));
  }
  std::shared_ptr<Recordset> OpenRecords(const std::shared_ptr<Database>& database) {
    return database->OpenRecordset(u"Expenses");
  }

  // Adds a row with these values through `records`; gives its id.
  static int32_t Add(Recordset& records, const std::u16string& employee, int64_t ten_thousandths) {
    records.AddNew();
    records.SetCollect(u"EmployeeId", Variant::String(employee));
    records.SetCollect(u"ExpenseType", Variant::String(u"Meals"));
    records.SetCollect(u"AmountSpent", Variant::FromCurrency({ten_thousandths}));
    records.SetCollect(u"DatePurchased", Variant::String(u"2024-03-05 14:30:00"));
    records.Update();
    records.SetBookmark(records.LastModified());
    return records.FieldValue(u"ExpenseID").ToLong();
  }

  TestDatabase database_{GetParam()};
};

TEST_P(BackendContract, AnEmptyTableThenRowsAddedReadBackAsStored) {
  std::shared_ptr<Database> database = Open();
  std::shared_ptr<Recordset> records = OpenRecords(database);
  EXPECT_TRUE(records->Bof());
  EXPECT_TRUE(records->Eof());
  EXPECT_EQ(records->RecordCount(), 0);
  EXPECT_EQ(RaisedBy([&] { records->MoveFirst(); }).number, engine_error::kNoCurrentRecord);

  // Texts (an unpaired surrogate is stored as U+FFFD), exact money, a date, and Null.
  const std::u16string lone = std::u16string(u"A") + char16_t(0xD800) + u" B";
  const int32_t id = Add(*records, lone, 4128000);
  EXPECT_EQ(records->FieldValue(u"employeeid").ToString(), u"A\uFFFD B");
  EXPECT_EQ(records->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 4128000);
  EXPECT_EQ(records->FieldValue(u"DatePurchased").ToString(), u"3/5/2024 2:30:00 PM");
  EXPECT_TRUE(records->FieldValue(u"Description").IsNull());
  EXPECT_TRUE(records->FieldValue(u"DateSubmitted").IsNull());
  EXPECT_EQ(records->RecordCount(), 1);

  // A second recordset of another connection sees the same row.
  std::shared_ptr<Database> other_database = Open();
  std::shared_ptr<Recordset> again = OpenRecords(other_database);
  EXPECT_EQ(again->FieldValue(u"ExpenseID").ToLong(), id);
  EXPECT_EQ(again->FieldValue(u"EmployeeId").ToString(), u"A\uFFFD B");
}

// FieldTextAt gives a field's text exactly when the field reads as a String, and otherwise
// leaves the caller's text alone; it fails as a field read fails.
TEST_P(BackendContract, FieldTextAtGivesTheTextsThatReadAsStrings) {
  std::shared_ptr<Database> database = Open();
  std::shared_ptr<Recordset> records = OpenRecords(database);
  Add(*records, u"a longer employee id \u00e9\U0001F600", 4128000);
  const int32_t short_id = Add(*records, u"E2", 10000);

  records->MoveFirst();
  std::u16string text = u"kept";
  for (size_t place : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{6}}) {
    SCOPED_TRACE(place);  // the id, the amount, a Null, a date, a Null date
    EXPECT_FALSE(records->FieldTextAt(place, text));
    EXPECT_EQ(text, u"kept");
  }
  ASSERT_TRUE(records->FieldTextAt(1, text));
  EXPECT_EQ(text, u"a longer employee id \u00e9\U0001F600");
  records->MoveNext();
  ASSERT_TRUE(records->FieldTextAt(1, text));  // a shorter text replaces it whole
  EXPECT_EQ(text, u"E2");
  ASSERT_TRUE(records->FieldTextAt(2, text));
  EXPECT_EQ(text, u"Meals");
  EXPECT_EQ(records->FieldValueAt(0).ToLong(), short_id);

  // While a row is being added, its fields read as set so far.
  records->AddNew();
  records->SetCollect(u"EmployeeId", Variant::String(u"pending"));
  ASSERT_TRUE(records->FieldTextAt(1, text));
  EXPECT_EQ(text, u"pending");
  records->MoveLast();  // drops the pending row

  EXPECT_EQ(RaisedBy([&] { records->FieldTextAt(7, text); }).number, engine_error::kNoSuchColumn);
  records->MoveNext();
  EXPECT_EQ(RaisedBy([&] { records->FieldTextAt(1, text); }).number,
            engine_error::kNoCurrentRecord);
  EXPECT_EQ(text, u"pending");
}

TEST_P(BackendContract, MovesStopAtBothEndsAndBookmarksReturn) {
  std::shared_ptr<Database> database = Open();
  std::shared_ptr<Recordset> records = OpenRecords(database);
  const int32_t first = Add(*records, u"E1", 10000);
  const int32_t second = Add(*records, u"E2", 20000);
  const int32_t third = Add(*records, u"E3", 30000);
  records->MoveFirst();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), first);
  const Variant mark = records->Bookmark();
  records->MovePrevious();
  EXPECT_TRUE(records->Bof());
  EXPECT_FALSE(records->Eof());
  EXPECT_EQ(RaisedBy([&] { records->MovePrevious(); }).number, engine_error::kNoCurrentRecord);
  records->MoveLast();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), third);
  records->MovePrevious();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), second);
  records->MoveNext();
  records->MoveNext();
  EXPECT_TRUE(records->Eof());
  EXPECT_EQ(RaisedBy([&] { records->MoveNext(); }).number, engine_error::kNoCurrentRecord);
  records->SetBookmark(mark);
  EXPECT_EQ(records->FieldValue(u"EmployeeId").ToString(), u"E1");
}

TEST_P(BackendContract, EditAndDeleteChangeTheTableAndTheCount) {
  std::shared_ptr<Database> database = Open();
  std::shared_ptr<Recordset> records = OpenRecords(database);
  Add(*records, u"E1", 10000);
  const int32_t second = Add(*records, u"E2", 20000);
  records->Edit();
  records->SetCollect(u"Description", Variant::String(u"Taxi"));
  records->SetCollect(u"AmountSpent", Variant::String(u"12.50"));
  records->Update();
  std::shared_ptr<Database> other_database = Open();
  std::shared_ptr<Recordset> other = OpenRecords(other_database);
  other->MoveLast();
  EXPECT_EQ(other->FieldValue(u"ExpenseID").ToLong(), second);
  EXPECT_EQ(other->FieldValue(u"Description").ToString(), u"Taxi");
  EXPECT_EQ(other->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 125000);

  records->Delete();
  EXPECT_EQ(records->RecordCount(), 1);
  EXPECT_EQ(RaisedBy([&] { records->FieldValue(u"EmployeeId"); }).number,
            engine_error::kNoCurrentRecord);
  records->MoveFirst();
  records->Delete();
  EXPECT_EQ(records->RecordCount(), 0);
  EXPECT_TRUE(records->Bof());
  EXPECT_TRUE(records->Eof());
}

// Two programs read the same row; the second change is refused rather than overwriting the
// first, and a row another program deleted is reported as deleted.
TEST_P(BackendContract, NoUpdateOverwritesAnotherProgramsChange) {
  std::shared_ptr<Database> one_database = Open();
  std::shared_ptr<Recordset> one = OpenRecords(one_database);
  Add(*one, u"E1", 10000);
  Add(*one, u"E2", 20000);
  one->MoveFirst();
  std::shared_ptr<Database> two_database = Open();
  std::shared_ptr<Recordset> two = OpenRecords(two_database);
  two->Edit();
  two->SetCollect(u"Description", Variant::String(u"first change"));
  two->Update();

  one->Edit();
  one->SetCollect(u"Description", Variant::String(u"second change"));
  const Raised changed = RaisedBy([&] { one->Update(); });
  EXPECT_EQ(changed.number, engine_error::kRowChanged) << changed.description;
  one->MoveFirst();
  EXPECT_EQ(one->FieldValue(u"Description").ToString(), u"first change");

  two->MoveLast();
  two->Delete();
  one->MoveLast();
  // Another program's delete is counted, by the count that yields to writers as well.
  EXPECT_EQ(one->RecordCountYieldingToWriters(), 1);
  EXPECT_EQ(one->RecordCount(), 1);
}

TEST_P(BackendContract, AValueThatDoesNotConvertIsRefusedAndNothingStored) {
  std::shared_ptr<Database> database = Open();
  std::shared_ptr<Recordset> records = OpenRecords(database);
  records->AddNew();
  EXPECT_EQ(
      RaisedBy([&] { records->SetCollect(u"AmountSpent", Variant::String(u"twelve")); }).number,
      engine_error::kValueNotStorable);
  EXPECT_EQ(RaisedBy([&] { records->SetCollect(u"ExpenseID", Variant::Long(5)); }).number,
            engine_error::kColumnReadOnly);
  records->Update();  // the row with what was set: nothing
  EXPECT_EQ(records->RecordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(EachBackend, BackendContract,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return testing::BackendName(info.param);
                         });

// What only a server name has: the name chooses the backend, and a password never shows.
TEST(ServerName, OnlyAPostgresUriNamesAServer) {
  struct Case {
    std::string_view name;
    bool server;
  };
  for (const Case& c : {Case{"postgresql://host/db", true}, Case{"POSTGRES://host/db", true},
                        Case{"postgresql:/host", false}, Case{"file:x.db", false},
                        Case{"./postgresql://x", false}, Case{"", false}}) {
    EXPECT_EQ(IsServerName(c.name), c.server) << c.name;
    EXPECT_EQ(IsServerName(automation::Utf16FromUtf8(c.name)), c.server) << c.name;
  }
}

TEST(ServerName, PasswordsAreMasked) {
  struct Case {
    std::string_view uri, masked;
  };
  for (const Case& c : {
           Case{"postgresql://ann:s3cret@db.example/ledger",
                "postgresql://ann:***@db.example/ledger"},
           Case{"postgresql://ann@db/ledger?password=s3cret&sslmode=require",
                "postgresql://ann@db/ledger?password=***&sslmode=require"},
           Case{"postgresql://ann:a@b@db/x", "postgresql://***"},
           Case{"postgresql://ann@db/x?pass%77ord=s3cret", "postgresql://ann@db/x?pass%77ord=***"},
           Case{"/tmp/host=db password='s3 cret' x", "/tmp/host=db password=*** x"},
           Case{"postgresql://db/x", "postgresql://db/x"},
           Case{"/home/ann/a:b@c.db", "/home/ann/a:b@c.db"},
       }) {
    EXPECT_EQ(MaskedServerName(c.uri), c.masked) << c.uri;
  }
}

TEST(ServerName, ALoginRefusedNamesTheServerButNotThePassword) {
  const char* tcp = std::getenv("EXPENSE_TEST_POSTGRES_TCP_URI");
  ASSERT_NE(tcp, nullptr) << "run the tests through scripts/with-postgres";
  std::string uri = tcp;
  uri.insert(uri.find('@'), ":Wrong-Pass-7");
  const Raised raised =
      RaisedBy([&] { SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(uri)); });
  EXPECT_EQ(raised.number, engine_error::kNoSuchFile) << raised.description;
  EXPECT_EQ(raised.description.find("Wrong-Pass-7"), std::string::npos) << raised.description;
  EXPECT_NE(raised.description.find("***"), std::string::npos) << raised.description;
}

TEST(ServerName, ADatabaseWithoutTheTableIsRefusedWhenOpened) {
  TestDatabase database(Backend::kServer);
  testing::ExecRaw(database.name(), "DROP TABLE \"Expenses\"");
  const std::u16string uri = automation::Utf16FromUtf8(database.name());
  const Raised raised = RaisedBy([&] { SharedEngine().Workspaces(0).OpenDatabase(uri); });
  EXPECT_EQ(raised.number, engine_error::kNoSuchTable) << raised.description;
  testing::ExecRaw(database.name(),
                   "CREATE TABLE expenses (\"ExpenseID\" integer PRIMARY KEY, \"EmployeeId\" text, "
                   "\"ExpenseType\" text, \"AmountSpent\" double precision, "
                   "\"Description\" text, \"DatePurchased\" timestamp, "
                   "\"DateSubmitted\" timestamp)");
  const Raised wrong_type = RaisedBy([&] { SharedEngine().Workspaces(0).OpenDatabase(uri); });
  EXPECT_EQ(wrong_type.number, engine_error::kWrongColumnType) << wrong_type.description;
}

}  // namespace
}  // namespace database_engine
