// The recordset: moves and their ends, counting, adding, changing and deleting rows, bookmarks,
// and values as stored (by the engine or by another program).
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/date_time.h"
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

using automation::ComError;
using automation::Currency;
using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::TemporaryDirectory;
using testing::RaisedBy;
using testing::RawDatabase;

class RecordsetTest : public ::testing::Test {
 protected:
  // A database of `rows` rows (ids 1..rows) and a recordset on it.
  Recordset& OpenWith(int rows) {
    testing::MakeExpenseFile(path_, rows);
    database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
    records_ = database_->OpenRecordset(u"Expenses");
    return *records_;
  }
  int32_t Id() { return records_->FieldValue(u"expenseid").ToLong(); }
  // Adds a row through the recordset and returns its id.
  int32_t Add(const std::u16string& employee) {
    records_->AddNew();
    records_->SetCollect(u"EmployeeId", Variant::String(employee));
    records_->Update();
    records_->SetBookmark(records_->LastModified());
    return Id();
  }

  TemporaryDirectory dir_;
  std::string path_ = dir_.File("expenses.db");
  std::shared_ptr<Database> database_;
  std::shared_ptr<Recordset> records_;
};

TEST_F(RecordsetTest, EmptyTableIsBofAndEofAndRefusesMoves) {
  Recordset& records = OpenWith(0);
  EXPECT_TRUE(records.Bof());
  EXPECT_TRUE(records.Eof());
  EXPECT_EQ(records.RecordCount(), 0);
  for (auto move : {&Recordset::MoveFirst, &Recordset::MoveNext, &Recordset::MovePrevious}) {
    EXPECT_EQ(RaisedBy([&] { (records.*move)(); }).number, engine_error::kNoCurrentRecord);
  }
  EXPECT_EQ(RaisedBy([&] { records.MoveLast(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.FieldValue(u"ExpenseID"); }).number,
            engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.Edit(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.Delete(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.Bookmark(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.LastModified(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_TRUE(records.Bof() && records.Eof());
}

TEST_F(RecordsetTest, MovesBothWaysAndStopsAtTheEnds) {
  Recordset& records = OpenWith(3);
  // Opened on the first row.
  EXPECT_FALSE(records.Bof());
  EXPECT_FALSE(records.Eof());
  EXPECT_EQ(Id(), 1);
  records.MoveNext();
  records.MoveNext();
  EXPECT_EQ(Id(), 3);
  records.MoveNext();
  EXPECT_TRUE(records.Eof());
  EXPECT_FALSE(records.Bof());
  EXPECT_EQ(RaisedBy([&] { Id(); }).number, engine_error::kNoCurrentRecord);
  // A second MoveNext past the end fails; MovePrevious comes back to the last row.
  EXPECT_EQ(RaisedBy([&] { records.MoveNext(); }).number, engine_error::kNoCurrentRecord);
  records.MovePrevious();
  EXPECT_EQ(Id(), 3);
  records.MoveFirst();
  records.MovePrevious();
  EXPECT_TRUE(records.Bof());
  EXPECT_FALSE(records.Eof());
  EXPECT_EQ(RaisedBy([&] { records.MovePrevious(); }).number, engine_error::kNoCurrentRecord);
  records.MoveNext();
  EXPECT_EQ(Id(), 1);
  records.MoveLast();
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(records.RecordCount(), 3);
  EXPECT_EQ(RaisedBy([&] { records.MoveLast(1); }).number, engine_error::kInvalidArgument);
}

TEST_F(RecordsetTest, DeleteThenCountThenNext) {
  Recordset& records = OpenWith(3);
  records.MoveNext();  // row 2
  records.Delete();
  EXPECT_EQ(records.RecordCount(), 2);
  EXPECT_EQ(RaisedBy([&] { Id(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_EQ(RaisedBy([&] { records.Delete(); }).number, engine_error::kNoCurrentRecord);
  records.MoveNext();
  EXPECT_EQ(Id(), 3);
  // The last row deleted: MoveNext runs past the end, MovePrevious finds row 1.
  records.Delete();
  records.MoveNext();
  EXPECT_TRUE(records.Eof());
  EXPECT_FALSE(records.Bof());
  records.MovePrevious();
  EXPECT_EQ(Id(), 1);
  // The only row deleted: the count is 0, BOF and EOF both say the table is empty, and a
  // MoveNext has nowhere to go.
  records.Delete();
  EXPECT_EQ(records.RecordCount(), 0);
  EXPECT_TRUE(records.Bof() && records.Eof());
  EXPECT_EQ(RaisedBy([&] { records.MoveNext(); }).number, engine_error::kNoCurrentRecord);
  EXPECT_TRUE(records.Bof() && records.Eof());
}

// The count is kept between asks rather than read from the table each time; whatever changes
// the table, by whom, the next count is exact.
TEST_F(RecordsetTest, CountStaysExactWhoeverChangesTheTable) {
  Recordset& records = OpenWith(3);
  RawDatabase other(path_);                                                   // another program
  std::shared_ptr<Recordset> second = database_->OpenRecordset(u"Expenses");  // same database
  std::shared_ptr<Database> other_database =
      SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));  // same process
  std::shared_ptr<Recordset> elsewhere = other_database->OpenRecordset(u"Expenses");
  const auto add_through = [](Recordset& recordset) {
    recordset.AddNew();
    recordset.SetCollect(u"EmployeeId", Variant::String(u"E9"));
    recordset.Update();
  };
  const struct {
    const char* change;
    std::function<void()> make;
    int32_t count;
  } steps[] = {
      {"none", [] {}, 3},
      {"an insert of ours", [&] { Add(u"E7"); }, 4},
      {"a delete of ours", [&] { records.Delete(); }, 3},
      {"another program inserts two",
       [&] {
         other.Exec(
             "INSERT INTO Expenses (EmployeeId) "
             "VALUES ('a'), ('b')");
       },
       5},
      {"an insert of ours after theirs", [&] { Add(u"E8"); }, 6},
      {"another program deletes one",
       [&] { other.Exec("DELETE FROM Expenses WHERE ExpenseID = 1"); }, 5},
      {"another recordset of this database inserts", [&] { add_through(*second); }, 6},
      {"another database object inserts", [&] { add_through(*elsewhere); }, 7},
      {"another program empties the table", [&] { other.Exec("DELETE FROM Expenses"); }, 0},
      {"an insert of ours into the emptied table", [&] { Add(u"E10"); }, 1},
  };
  for (const auto& step : steps) {
    step.make();
    EXPECT_EQ(records.RecordCount(), step.count) << "after " << step.change;
    EXPECT_EQ(second->RecordCount(), step.count) << "after " << step.change;
    EXPECT_EQ(records.RecordCount(), step.count) << "asked again after " << step.change;
  }
}

// A large table is counted in steps (so that no writer waits for the whole count): the steps
// add up exactly whatever the ids are, gaps and negative ids included.
TEST_F(RecordsetTest, CountOverManyStepsIsExact) {
  Recordset& records = OpenWith(0);
  RawDatabase other(path_);
  other.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
      "INSERT INTO Expenses (ExpenseID, EmployeeId) SELECT i * 7 - 300000, 'E' FROM n");
  EXPECT_EQ(records.RecordCount(), 100000);
  other.Exec("DELETE FROM Expenses WHERE ExpenseID % 2 = 0 AND ExpenseID < 0");
  const int32_t left = std::stoi(other.Query("SELECT count(*) FROM Expenses"));
  ASSERT_LT(left, 100000);
  EXPECT_EQ(records.RecordCount(), left);
}

// Another program commits while the steps are counted: each count is still the count of one
// moment. Each of the writer's commits moves a row from the low end of the table to the high
// end, so every moment has the same number of rows, and a count whose first step saw the table
// before a commit and whose last step saw it after would be one too many. The count that yields
// to writers is never wrong either, when it answers.
TEST_F(RecordsetTest, CountInStepsIsOfOneMomentWhileAnotherProgramCommits) {
  Recordset& records = OpenWith(0);
  {
    RawDatabase setup(path_);
    setup.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000) "
        "INSERT INTO Expenses (ExpenseID, EmployeeId) SELECT i, 'E' FROM n");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::string writer_error;  // read once the writer has ended
  std::thread writer([&] {
    try {
      RawDatabase other(path_);
      sqlite3_busy_timeout(other.handle(), 10000);
      while (!stop) {
        other.Exec(
            "BEGIN IMMEDIATE; "
            "DELETE FROM Expenses WHERE ExpenseID = (SELECT min(ExpenseID) FROM Expenses); "
            "INSERT INTO Expenses (EmployeeId) VALUES ('moved'); COMMIT");
        ++commits;
      }
    } catch (const std::exception& error) {
      writer_error = error.what();
      stop = true;
    }
  });
  // Counted until the writer has committed often enough to have come between steps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int counted = 0; !stop && (counted < 30 || commits < 100); ++counted) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the writer committed " << commits << " times in 30 s";
      break;
    }
    const std::optional<int32_t> count =
        counted % 2 == 0 ? records.RecordCount() : records.RecordCountYieldingToWriters();
    if (count && *count != 80000) {
      ADD_FAILURE() << "count " << *count << " of a table that always holds 80000 rows";
      break;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(writer_error, "");
}

// Another program commits after every read, so between any two steps of a count: the count that
// yields to writers gives up, RecordCount answers all the same (in one read, at last), and once
// the commits stop the count that yields answers too. Each commit moves a row from one end of
// the table to the other, so that every moment has the same number of rows.
TEST_F(RecordsetTest, TheCountThatYieldsToWritersGivesUpWhileCommitsComeBetweenItsSteps) {
  testing::FaultyFileSystem file_system;
  Recordset& records = OpenWith(0);
  RawDatabase other(path_);
  sqlite3_busy_timeout(other.handle(), 10000);
  other.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80000) "
      "INSERT INTO Expenses (ExpenseID, EmployeeId) SELECT i, 'E' FROM n");
  int commits = 0;
  file_system.AfterEachTransaction([&] {
    other.Exec(
        "BEGIN IMMEDIATE; "
        "DELETE FROM Expenses WHERE ExpenseID = (SELECT min(ExpenseID) FROM Expenses); "
        "INSERT INTO Expenses (EmployeeId) VALUES ('moved'); COMMIT");
    ++commits;
  });
  EXPECT_EQ(records.RecordCountYieldingToWriters(), std::optional<int32_t>());
  EXPECT_GT(commits, 0);
  EXPECT_EQ(records.RecordCount(), 80000);
  file_system.AfterEachTransaction(nullptr);
  EXPECT_EQ(records.RecordCountYieldingToWriters(), std::optional<int32_t>(80000));
  records.Close();
  database_->Close();
}

// A file from elsewhere may carry triggers that add or remove rows beside the one changed.
TEST_F(RecordsetTest, CountStaysExactWithTriggersThatChangeRows) {
  testing::MakeExpenseFile(path_, 3);
  {
    RawDatabase other(path_);
    other.Exec(
        "CREATE TABLE Log (n INTEGER);"
        "CREATE TRIGGER copy AFTER INSERT ON Expenses WHEN NEW.EmployeeId = 'twice' "
        "BEGIN INSERT INTO Expenses (EmployeeId) VALUES ('copy'); END;"
        "CREATE TRIGGER tidy AFTER DELETE ON Expenses BEGIN "
        "DELETE FROM Expenses WHERE EmployeeId = 'copy'; END;");
  }
  database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
  records_ = database_->OpenRecordset(u"Expenses");
  Recordset& fresh = *records_;
  EXPECT_EQ(fresh.RecordCount(), 3);
  Add(u"twice");
  EXPECT_EQ(fresh.RecordCount(), 5);
  fresh.Delete();  // the row "twice"; the trigger removes the copy too
  EXPECT_EQ(fresh.RecordCount(), 3);
}

TEST_F(RecordsetTest, AddNewGivesFreshIdsThatAreNeverReused) {
  Recordset& records = OpenWith(2);
  const int32_t first = Add(u"A");
  EXPECT_EQ(first, 3);
  records.Delete();  // the highest id gone
  const int32_t second = Add(u"B");
  EXPECT_EQ(second, 4);
  EXPECT_EQ(records.FieldValue(u"EMPLOYEEID").ToString(), u"B");
  // Columns never set are Null.
  EXPECT_TRUE(records.FieldValue(u"Description").IsNull());
}

TEST_F(RecordsetTest, AddNewOnAnEmptyTableThenBookmark) {
  Recordset& records = OpenWith(0);
  EXPECT_EQ(Add(u"first"), 1);
  EXPECT_FALSE(records.Bof() || records.Eof());
  EXPECT_EQ(records.RecordCount(), 1);
}

TEST_F(RecordsetTest, EditStoresTheChangeAndKeepsTheId) {
  Recordset& records = OpenWith(2);
  records.MoveLast();
  records.Edit();
  records.SetCollect(u"Description", Variant::String(u""));
  records.SetCollect(u"AmountSpent", Variant::FromCurrency(Currency{-1}));
  // While the edit is pending, fields read as set.
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"");
  records.Update();
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(records.FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, -1);
  records.SetBookmark(records.LastModified());
  EXPECT_EQ(Id(), 2);
  RawDatabase raw(path_);
  // An empty text is stored as an empty text, not as Null.
  EXPECT_EQ(raw.Query("SELECT typeof(Description) FROM Expenses WHERE ExpenseID = 2"), "text");
  EXPECT_EQ(raw.Query("SELECT EmployeeId FROM Expenses WHERE ExpenseID = 2"), "E2");
}

TEST_F(RecordsetTest, PendingRowsAndTheirErrors) {
  Recordset& records = OpenWith(2);
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kNoPendingRow);
  EXPECT_EQ(RaisedBy([&] { records.SetCollect(u"Description", Variant::String(u"x")); }).number,
            engine_error::kNoPendingRow);
  records.AddNew();
  EXPECT_EQ(RaisedBy([&] { records.SetCollect(u"ExpenseID", Variant::Long(9)); }).number,
            engine_error::kColumnReadOnly);
  EXPECT_EQ(RaisedBy([&] { records.SetCollect(u"Nope", Variant::Long(9)); }).number,
            engine_error::kNoSuchColumn);
  EXPECT_EQ(RaisedBy([&] { records.FieldValue(u"Nope"); }).number, engine_error::kNoSuchColumn);
  EXPECT_EQ(RaisedBy([&] { records.Update(2); }).number, engine_error::kInvalidArgument);
  // A move drops the pending row: nothing is added.
  records.MoveNext();
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kNoPendingRow);
  records.Edit();
  records.SetCollect(u"Description", Variant::String(u"dropped"));
  records.MoveFirst();
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kNoPendingRow);
  EXPECT_EQ(records.RecordCount(), 2);
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"row 1");
}

TEST_F(RecordsetTest, BookmarksAreByteArraysAndNothingElseIs) {
  Recordset& records = OpenWith(3);
  records.MoveNext();
  const Variant mark = records.Bookmark();
  EXPECT_EQ(mark.type(), automation::VT_ARRAY | automation::VT_UI1);
  records.MoveLast();
  records.SetBookmark(mark);
  EXPECT_EQ(Id(), 2);

  std::vector<uint8_t> bytes = mark.ToBytes();
  std::vector<uint8_t> wrong_marker = bytes;
  wrong_marker[0] ^= 1;
  const std::vector<uint8_t> short_bytes(bytes.begin(), bytes.end() - 1);
  for (const Variant& bad : {Variant::Long(2), Variant::String(u"2"), Variant::Null(),
                             Variant::Bytes(wrong_marker), Variant::Bytes(short_bytes)}) {
    EXPECT_EQ(RaisedBy([&] { records.SetBookmark(bad); }).number, engine_error::kNotABookmark);
  }
  EXPECT_EQ(Id(), 2);  // a refused bookmark leaves the cursor where it was
  records.Delete();
  EXPECT_EQ(RaisedBy([&] { records.SetBookmark(mark); }).number, engine_error::kRowDeleted);
}

// Values planted by another program read as the plain variant of what is stored.
TEST_F(RecordsetTest, ValuesAsStored) {
  RawDatabase raw(path_);
  // Columns without declared types keep every value as it was given.
  raw.Exec(
      "CREATE TABLE Expenses (ExpenseID INTEGER PRIMARY KEY, EmployeeId, ExpenseType, "
      "AmountSpent, Description, DatePurchased, DateSubmitted)");
  raw.Exec(
      "INSERT INTO Expenses VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO Expenses VALUES (2, 'E', 'meals', 'twelve', 'd', 'soon', '1/2/2024');"
      "INSERT INTO Expenses VALUES (3, 'E', 'X', 12.5, 'd', 45000, 45000.25);"
      "INSERT INTO Expenses VALUES (4, 'E', 'X', 125000, 'd', '2024-01-02 03:04:05', "
      "'2024-01-02');"
      "INSERT INTO Expenses VALUES (5000000000, 'E', 'X', 0, 'd', '', '2024-02-30');");
  database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
  records_ = database_->OpenRecordset(u"Expenses");
  Recordset& records = *records_;
  for (const char16_t* column : {u"ExpenseID", u"EmployeeId", u"ExpenseType", u"AmountSpent",
                                 u"Description", u"DatePurchased", u"DateSubmitted"}) {
    const Variant value = records.FieldValue(column);
    EXPECT_EQ(value.type(), std::u16string_view(column) == u"ExpenseID" ? automation::VT_I4
                                                                        : automation::VT_NULL);
  }
  records.MoveNext();
  EXPECT_EQ(records.FieldValue(u"AmountSpent").type(), automation::VT_BSTR);
  EXPECT_EQ(records.FieldValue(u"DatePurchased").ToString(), u"soon");
  EXPECT_EQ(records.FieldValue(u"DateSubmitted").type(), automation::VT_BSTR);
  records.MoveNext();
  EXPECT_EQ(records.FieldValue(u"AmountSpent").type(), automation::VT_R8);
  EXPECT_EQ(records.FieldValue(u"DatePurchased").type(), automation::VT_I4);
  EXPECT_EQ(records.FieldValue(u"DateSubmitted").ToDouble(), 45000.25);
  records.MoveNext();
  EXPECT_EQ(records.FieldValue(u"AmountSpent").type(), automation::VT_CY);
  EXPECT_EQ(records.FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 125000);
  const Variant purchased = records.FieldValue(u"DatePurchased");
  ASSERT_EQ(purchased.type(), automation::VT_DATE);
  const automation::DateParts parts = automation::PartsFromDate(purchased.ToDate());
  EXPECT_EQ(parts.year * 10000 + parts.month * 100 + parts.day, 20240102);
  EXPECT_EQ(parts.hour * 10000 + parts.minute * 100 + parts.second, 30405);
  EXPECT_EQ(records.FieldValue(u"DateSubmitted").type(), automation::VT_DATE);
  records.MoveNext();
  // An id beyond 32 bits reads as a Double, whose conversion to Long overflows.
  const Variant big = records.FieldValue(u"ExpenseID");
  EXPECT_EQ(big.type(), automation::VT_R8);
  EXPECT_EQ(RaisedBy([&] { big.ToLong(); }).number, automation::error_number::kOverflow);
  EXPECT_EQ(records.FieldValue(u"DatePurchased").ToString(), u"");
  EXPECT_EQ(records.FieldValue(u"DateSubmitted").type(), automation::VT_BSTR);  // no 30 February
}

// Blobs read as byte arrays (an empty one and a zero-filled one too), never as texts; a file
// whose texts SQLite keeps in UTF-16 reads the same texts and dates as one in UTF-8.
TEST_F(RecordsetTest, BlobsAndAFileInUtf16ReadAsStored) {
  {
    RawDatabase raw(path_);
    raw.Exec("PRAGMA encoding = 'UTF-16le'");
    raw.Exec(
        "CREATE TABLE Expenses (ExpenseID INTEGER PRIMARY KEY, EmployeeId, ExpenseType, "
        "AmountSpent, Description, DatePurchased, DateSubmitted)");
    raw.Exec(
        "INSERT INTO Expenses VALUES (1, X'', zeroblob(3), 125000, X'0001FF', NULL, NULL);"
        "INSERT INTO Expenses VALUES (2, 'caf\u00e9 \U0001F600', 'MEALS', 0, '', "
        "'2024-01-02 03:04:05', 'soon')");
    ASSERT_EQ(raw.Query("PRAGMA encoding"), "UTF-16le");
  }
  database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
  records_ = database_->OpenRecordset(u"Expenses");
  Recordset& records = *records_;
  std::u16string text = u"kept";
  const std::pair<size_t, std::vector<uint8_t>> blobs[] = {
      {1, {}}, {2, {0, 0, 0}}, {4, {0x00, 0x01, 0xFF}}};
  for (const auto& [place, bytes] : blobs) {
    SCOPED_TRACE(place);
    const Variant value = records.FieldValueAt(place);
    ASSERT_EQ(value.type(), automation::VT_ARRAY | automation::VT_UI1);
    EXPECT_EQ(value.ToBytes(), bytes);
    EXPECT_FALSE(records.FieldTextAt(place, text));
  }
  EXPECT_EQ(text, u"kept");

  records.MoveNext();
  ASSERT_TRUE(records.FieldTextAt(1, text));
  EXPECT_EQ(text, u"caf\u00e9 \U0001F600");
  ASSERT_TRUE(records.FieldTextAt(4, text));
  EXPECT_EQ(text, u"");
  const Variant purchased = records.FieldValue(u"DatePurchased");
  ASSERT_EQ(purchased.type(), automation::VT_DATE);
  EXPECT_EQ(automation::PartsFromDate(purchased.ToDate()).second, 5);
  EXPECT_EQ(records.FieldValue(u"DateSubmitted").ToString(), u"soon");
}

TEST_F(RecordsetTest, WritingConvertsToTheColumnsKind) {
  Recordset& records = OpenWith(0);
  records.AddNew();
  records.SetCollect(u"EmployeeId", Variant::Long(42));
  records.SetCollect(u"AmountSpent", Variant::String(u"12.50"));
  records.SetCollect(u"DatePurchased", Variant::String(u"1/1/1980"));
  records.SetCollect(u"DateSubmitted", Variant::Date(29221.5));
  records.SetCollect(u"Description", Variant::Null());
  EXPECT_EQ(
      RaisedBy([&] { records.SetCollect(u"AmountSpent", Variant::String(u"twelve")); }).number,
      engine_error::kValueNotStorable);
  EXPECT_EQ(RaisedBy([&] { records.SetCollect(u"DatePurchased", Variant::Date(1e9)); }).number,
            engine_error::kValueNotStorable);
  records.Update();
  RawDatabase raw(path_);
  const std::string where = " FROM Expenses WHERE ExpenseID = 1";
  EXPECT_EQ(raw.Query("SELECT EmployeeId" + where, true), "text:42");
  EXPECT_EQ(raw.Query("SELECT AmountSpent" + where, true), "integer:125000");
  EXPECT_EQ(raw.Query("SELECT DatePurchased" + where, true), "text:1980-01-01 00:00:00");
  EXPECT_EQ(raw.Query("SELECT DateSubmitted" + where, true), "text:1980-01-01 12:00:00");
  EXPECT_EQ(raw.Query("SELECT Description" + where), "NULL");
}

// ---- Another program at work on the same file.

class AnotherProgramTest : public RecordsetTest {
 protected:
  void SetUp() override {
    OpenWith(3);
    other_ = std::make_unique<RawDatabase>(path_);
  }
  std::unique_ptr<RawDatabase> other_;
};

TEST_F(AnotherProgramTest, RowsAddedAndDeletedAreSeen) {
  Recordset& records = *records_;
  other_->Exec(
      "DELETE FROM Expenses WHERE ExpenseID = 2; INSERT INTO Expenses (EmployeeId) "
      "VALUES ('new')");
  records.MoveNext();
  EXPECT_EQ(Id(), 3);
  records.MoveNext();
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(records.RecordCount(), 3);
}

TEST_F(AnotherProgramTest, AnEmptyTableThatGainsRows) {
  Recordset& records = *records_;
  for (int i = 0; i < 3; ++i) records.Delete(), records.MoveNext();
  EXPECT_TRUE(records.Bof() && records.Eof());
  other_->Exec("INSERT INTO Expenses (EmployeeId) VALUES ('late')");
  EXPECT_TRUE(records.Bof());
  EXPECT_FALSE(records.Eof());
  records.MoveNext();
  EXPECT_EQ(records.FieldValue(u"EmployeeId").ToString(), u"late");
}

TEST_F(AnotherProgramTest, CurrentRowDeletedOrChanged) {
  Recordset& records = *records_;
  // Fields give the row as the cursor found it, and so does a row being changed; a move reads
  // it again.
  other_->Exec("UPDATE Expenses SET Description = 'theirs' WHERE ExpenseID = 1");
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"row 1");
  records.Edit();
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"row 1");
  records.MoveFirst();
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"theirs");
  other_->Exec("DELETE FROM Expenses WHERE ExpenseID = 1");
  EXPECT_EQ(RaisedBy([&] { records.Edit(); }).number, engine_error::kRowDeleted);
  EXPECT_EQ(RaisedBy([&] { records.FieldValue(u"Description"); }).number,
            engine_error::kNoCurrentRecord);
  records.MoveNext();
  EXPECT_EQ(Id(), 2);
  other_->Exec("DELETE FROM Expenses WHERE ExpenseID = 2");
  EXPECT_EQ(RaisedBy([&] { records.Delete(); }).number, engine_error::kRowDeleted);
  records.MoveNext();
  EXPECT_EQ(Id(), 3);
}

// Update compares the stored row with the row as this recordset last read it: another
// program's change since the move that read it (before Edit or after) is never overwritten.
TEST_F(AnotherProgramTest, UpdateNeverOverwritesAChangeMadeSinceTheRowWasRead) {
  Recordset& records = *records_;
  for (const bool their_change_before_edit : {true, false}) {
    SCOPED_TRACE(their_change_before_edit ? "changed before Edit" : "changed after Edit");
    records.MoveFirst();
    const std::string theirs = their_change_before_edit ? "before" : "after";
    const std::string change =
        "UPDATE Expenses SET Description = '" + theirs + "' WHERE ExpenseID = 1";
    if (their_change_before_edit) other_->Exec(change);
    records.Edit();
    records.SetCollect(u"Description", Variant::String(u"mine"));
    if (!their_change_before_edit) other_->Exec(change);
    EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kRowChanged);
    EXPECT_EQ(other_->Query("SELECT Description FROM Expenses WHERE ExpenseID = 1"), theirs);
  }
  // The next move reads their row, and the change repeated then goes through; so does a second
  // change of the row this recordset has just stored, without a move in between.
  records.MoveFirst();
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"after");
  for (const char16_t* mine : {u"mine", u"mine again"}) {
    records.Edit();
    records.SetCollect(u"Description", Variant::String(mine));
    records.Update();
    EXPECT_EQ(other_->Query("SELECT Description FROM Expenses WHERE ExpenseID = 1"),
              automation::Utf8FromUtf16(mine));
  }
  // A forced update skips the comparison, never the check that the row is still there.
  other_->Exec("UPDATE Expenses SET Description = 'theirs' WHERE ExpenseID = 1");
  records.Edit();
  records.SetCollect(u"Description", Variant::String(u"forced"));
  records.Update(1, /*force=*/true);
  EXPECT_EQ(other_->Query("SELECT Description FROM Expenses WHERE ExpenseID = 1"), "forced");
}

TEST_F(AnotherProgramTest, UpdateOfARowDeletedSinceItWasReadStoresNothing) {
  Recordset& records = *records_;
  records.MoveNext();
  records.Edit();
  records.SetCollect(u"Description", Variant::String(u"mine"));
  other_->Exec("DELETE FROM Expenses WHERE ExpenseID = 2");
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kRowDeleted);
  EXPECT_EQ(other_->Query("SELECT count(*) FROM Expenses WHERE ExpenseID = 2"), "0");
  EXPECT_EQ(RaisedBy([&] { records.Update(1, /*force=*/true); }).number, engine_error::kRowDeleted);
  EXPECT_EQ(other_->Query("SELECT count(*) FROM Expenses"), "2");
}

TEST_F(AnotherProgramTest, AWriterWaitsForTheLockThenFailsAndKeepsThePendingRow) {
  SetLockWait(std::chrono::milliseconds(100));
  database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
  records_ = database_->OpenRecordset(u"Expenses");
  Recordset& records = *records_;
  other_->Exec("BEGIN IMMEDIATE");
  records.Edit();
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kLocked);
  EXPECT_EQ(RaisedBy([&] { records.Delete(); }).number, engine_error::kLocked);
  records.AddNew();
  records.SetCollect(u"EmployeeId", Variant::String(u"waiting"));
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kLocked);
  other_->Exec("COMMIT");
  // The row begun before the failure is still pending: a second Update stores it.
  records.Update();
  EXPECT_EQ(records.RecordCount(), 4);
  EXPECT_EQ(other_->Query("SELECT EmployeeId FROM Expenses WHERE ExpenseID = 4"), "waiting");
  SetLockWait(std::chrono::seconds(5));
}

// Puts another file at the recordset's path (`replaced`) or deletes it, keeping the file that
// was open under a second name, `kept`, to be read afterwards.
void DeleteOrReplace(const std::string& path, const std::string& kept, bool replaced,
                     const std::string& folder) {
  ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
  if (replaced) {
    const std::string other = folder + "/other.db";
    testing::MakeExpenseFile(other, 5);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  } else {
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

void ExpectFileReplaced(const testing::Raised& raised, const char* operation) {
  EXPECT_EQ(raised.number, engine_error::kFileReplaced) << operation << ": " << raised.description;
  EXPECT_NE(raised.description.find("was deleted or replaced while it was open; open it again"),
            std::string::npos)
      << operation << ": " << raised.description;
}

// A file deleted, or replaced by another file at its name, while a recordset has it open: a
// change says so at once (3031) and writes nothing to the file that was open (its second name
// shows it unchanged); from then on every move says so too.
TEST_F(RecordsetTest, AFileDeletedOrReplacedWhileOpenIsReportedAndNotWritten) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    Recordset& records = OpenWith(3);
    const std::string kept = dir_.File("kept.db");
    const std::string before = testing::ReadFile(path_);
    DeleteOrReplace(path_, kept, replaced, dir_.path());
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Delete", [&] { records.Delete(); }},
        {"AddNew+Update",
         [&] {
           records.AddNew();
           records.SetCollect(u"EmployeeId", Variant::String(u"E9"));
           records.Update();
         }},
        {"Edit+Update",
         [&] {
           records.Edit();
           records.SetCollect(u"EmployeeId", Variant::String(u"E9"));
           records.Update();
         }},
        {"MoveNext", [&] { records.MoveNext(); }},
        {"MoveLast", [&] { records.MoveLast(); }},
        {"RecordCount", [&] { records.RecordCount(); }},
    };
    for (const auto& [name, operation] : operations) ExpectFileReplaced(RaisedBy(operation), name);
    records_.reset();
    database_->Close();
    database_.reset();
    EXPECT_EQ(testing::ReadFile(kept), before);
    ::unlink(kept.c_str());
    ::unlink(path_.c_str());
  }
}

// Moves alone find it too: within a few milliseconds of moves (a move looks when the last look
// is a millisecond old), never answering from the file that was open after that.
TEST_F(RecordsetTest, MovesOnAFileDeletedOrReplacedWhileOpenSaySoSoon) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    Recordset& records = OpenWith(3);
    const std::string kept = dir_.File("kept.db");
    DeleteOrReplace(path_, kept, replaced, dir_.path());
    testing::Raised raised;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int moves = 0;
         moves < 10'000'000 && raised.number == 0 && std::chrono::steady_clock::now() < give_up;
         ++moves) {
      raised = RaisedBy([&] { records.MoveFirst(); });
    }
    ExpectFileReplaced(raised, "MoveFirst");
    ExpectFileReplaced(RaisedBy([&] { records.MoveFirst(); }), "MoveFirst again");
    records_.reset();
    database_->Close();
    database_.reset();
    ::unlink(kept.c_str());
    ::unlink(path_.c_str());
  }
}

TEST_F(RecordsetTest, AFileOpenedByARelativeNameIsFoundAfterAChangeOfFolder) {
  OpenWith(2);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  records_.reset();
  database_->Close();
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  database_ = SharedEngine().Workspaces(0).OpenDatabase(u"expenses.db");
  records_ = database_->OpenRecordset(u"Expenses");
  ASSERT_EQ(::chdir("/"), 0);
  const testing::Raised raised = RaisedBy([&] { records_->MoveNext(); });
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(raised.number, 0) << raised.description;
  EXPECT_EQ(Id(), 2);
}

}  // namespace
}  // namespace database_engine
