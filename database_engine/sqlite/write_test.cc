// "OK" means stored, and a failure means nothing stored: changes that a file of another
// program refuses (its constraints, its triggers), ids that would not fit a Long, values beyond
// the store's limit, and the read-back of a row just stored.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/live_recordset.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/sqlite_store.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::TemporaryDirectory;
using testing::Raised;
using testing::RaisedBy;
using testing::RawDatabase;

class WriteTest : public ::testing::Test {
 public:  // the table of cases below calls the helpers through the fixture
  // The engine's file with three rows, changed by `sql` first (a foreign schema's additions).
  Recordset& OpenWith(const std::string& sql) {
    testing::MakeExpenseFile(path_, 3);
    if (!sql.empty()) raw().Exec(sql);
    database_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
    records_ = database_->OpenRecordset(u"Expenses");
    return *records_;
  }
  RawDatabase& raw() {
    if (!raw_) raw_ = std::make_unique<RawDatabase>(path_);
    return *raw_;
  }
  // The whole table as text, to show that a failure changed nothing.
  std::string Table() {
    return raw().Query(
        "SELECT group_concat(ExpenseID || ':' || quote(EmployeeId) || ':' || "
        "quote(Description) || ':' || quote(AmountSpent), ' ') FROM Expenses");
  }
  void Add(const std::u16string& employee, int64_t amount = 0) {
    records_->AddNew();
    records_->SetCollect(u"EmployeeId", Variant::String(employee));
    records_->SetCollect(u"AmountSpent", Variant::FromCurrency({amount}));
    records_->Update();
  }
  void Change(const std::u16string& description) {
    records_->Edit();
    records_->SetCollect(u"Description", Variant::String(description));
    records_->Update();
  }

  TemporaryDirectory dir_;
  std::string path_ = dir_.File("expenses.db");
  std::unique_ptr<RawDatabase> raw_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<Recordset> records_;
};

// Each change that the file turns down fails with its own error and stores nothing; the
// recordset stays usable and the pending row is kept for a retry.
TEST_F(WriteTest, AChangeTheFileRefusesFailsAndStoresNothing) {
  struct Case {
    const char* name;
    const char* schema;  // added to the file
    std::function<void(WriteTest&)> change;
    int number;
    const char* says;  // a part of the description
  };
  const Case cases[] = {
      {"insert ignored by a trigger",
       "CREATE TRIGGER quiet BEFORE INSERT ON Expenses BEGIN SELECT RAISE(IGNORE); END",
       [](WriteTest& t) { t.Add(u"new"); }, engine_error::kChangeRefused, "no row changed"},
      {"update ignored by a trigger",
       "CREATE TRIGGER quiet BEFORE UPDATE ON Expenses BEGIN SELECT RAISE(IGNORE); END",
       [](WriteTest& t) { t.Change(u"mine"); }, engine_error::kChangeRefused, "no row changed"},
      {"delete ignored by a trigger",
       "CREATE TRIGGER quiet BEFORE DELETE ON Expenses BEGIN SELECT RAISE(IGNORE); END",
       [](WriteTest& t) { t.records_->Delete(); }, engine_error::kChangeRefused,
       "deleting the row ExpenseID 1"},
      {"insert aborted by a trigger",
       "CREATE TRIGGER no_travel BEFORE INSERT ON Expenses BEGIN "
       "SELECT RAISE(ABORT, 'closed for the year'); END",
       [](WriteTest& t) { t.Add(u"new"); }, engine_error::kChangeRefused, "closed for the year"},
      {"update against a rule of the file",
       "CREATE TRIGGER positive BEFORE UPDATE ON Expenses WHEN new.Description = 'mine' BEGIN "
       "SELECT RAISE(FAIL, 'descriptions are checked'); END",
       [](WriteTest& t) { t.Change(u"mine"); }, engine_error::kChangeRefused,
       "descriptions are checked"},
      {"insert breaking a unique index of the file",
       "CREATE UNIQUE INDEX one_each ON Expenses (EmployeeId)", [](WriteTest& t) { t.Add(u"E1"); },
       engine_error::kChangeRefused, "UNIQUE constraint"},
      {"trigger the store cannot run",
       "CREATE TRIGGER audit AFTER INSERT ON Expenses BEGIN "
       "INSERT INTO missing_audit VALUES (new.ExpenseID); END",
       [](WriteTest& t) { t.Add(u"new"); }, engine_error::kStoreFailure, "missing_audit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    automation::testing::TemporaryDirectory dir;
    path_ = dir.File("expenses.db");
    raw_.reset();
    Recordset& records = OpenWith(c.schema);
    const std::string before = Table();
    const Raised raised = RaisedBy([&] { c.change(*this); });
    EXPECT_EQ(raised.number, c.number);
    EXPECT_NE(raised.description.find(c.says), std::string::npos) << raised.description;
    if (c.number == engine_error::kChangeRefused) {
      for (const char* part : {"refused the change", "Nothing was stored"}) {
        EXPECT_NE(raised.description.find(part), std::string::npos) << raised.description;
      }
    }
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(records.RecordCount(), 3);
    EXPECT_EQ(raw().Query("PRAGMA integrity_check"), "ok");
    // Still usable: moves work, and the row stands as it was.
    records.MoveLast();
    EXPECT_EQ(records.FieldValue(u"ExpenseID").ToLong(), 3);
    records_.reset();
    database_.reset();
  }
}

// An id beyond the range of a Long is refused before anything is committed, whether the
// table's sequence or its rows got there, and a sequence at its very end is not a full disk.
TEST_F(WriteTest, NoIdBeyondTheLongRange) {
  struct Case {
    const char* name;
    const char* plant;
  };
  const Case cases[] = {
      {"sequence at the last Long", "UPDATE sqlite_sequence SET seq = 2147483647"},
      {"sequence at the last 64-bit id", "UPDATE sqlite_sequence SET seq = 9223372036854775807"},
      {"a row at the last Long",
       "INSERT INTO Expenses (ExpenseID, EmployeeId) VALUES (2147483647, 'last')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    automation::testing::TemporaryDirectory dir;
    path_ = dir.File("expenses.db");
    raw_.reset();
    Recordset& records = OpenWith(c.plant);
    const std::string before = Table();
    const std::string sequence = raw().Query("SELECT seq FROM sqlite_sequence");
    const Raised raised = RaisedBy([&] { Add(u"one too many"); });
    EXPECT_EQ(raised.number, engine_error::kNoMoreIds) << raised.description;
    EXPECT_NE(raised.description.find("no more ids"), std::string::npos);
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(raw().Query("SELECT seq FROM sqlite_sequence"), sequence);
    records.MoveLast();
    EXPECT_EQ(records.FieldValue(u"ExpenseID").ToLong(), c.plant[0] == 'I' ? 2147483647 : 3);
    records_.reset();
    database_.reset();
  }
}

// The tools' bulk append: a row whose given id the table cannot take fails the whole append,
// names the row, and stores none of the rows before it.
TEST_F(WriteTest, AnIdGivenByAToolMustFitALongAndBeNew) {
  struct Case {
    const char* name;
    std::vector<std::optional<int64_t>> ids;
    int number;
  };
  const Case cases[] = {
      {"beyond a Long", {5, int64_t{1} << 31}, engine_error::kValueNotStorable},
      {"below a Long", {5, -(int64_t{1} << 31) - 1}, engine_error::kValueNotStorable},
      {"given twice", {5, 5}, engine_error::kDuplicateId},
      {"given after the database gave it", {std::nullopt, 1}, engine_error::kDuplicateId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    automation::testing::TemporaryDirectory dir;
    path_ = dir.File("expenses.db");
    raw_.reset();
    CreateExpenseDatabase(path_);
    size_t failed_row = 99;
    size_t rows_given = 0;
    const Raised raised = RaisedBy([&] {
      AppendExpenseRows(
          path_,
          [&](ExpenseRow& row) {
            if (rows_given == c.ids.size()) return false;
            row.expense_id = c.ids[rows_given++];
            return true;
          },
          &failed_row);
    });
    EXPECT_EQ(raised.number, c.number) << raised.description;
    EXPECT_EQ(failed_row, 1u);
    EXPECT_EQ(raw().Query("SELECT count(*) FROM Expenses"), "0");
  }
}

// RecordCount gives a Long: a table beyond its range answers 3022 and the recordset goes on.
// (Two thousand million rows are out of a test's reach; the count is made to say so.)
TEST_F(WriteTest, ACountBeyondALongIsAnErrorNotAWrappedNumber) {
  testing::MakeExpenseFile(path_, 3);
  std::shared_ptr<sqlite::Connection> connection = sqlite::Connection::Open(path_);
  LiveRecordset records(std::make_unique<sqlite::SqliteStore>(connection));
  EXPECT_EQ(records.RecordCount(), 3);
  connection->row_count().Added(std::numeric_limits<int32_t>::max() - 2);
  const Raised raised = RaisedBy([&] { records.RecordCount(); });
  EXPECT_EQ(raised.number, engine_error::kTooManyRows);
  EXPECT_NE(raised.description.find("2147483648 rows"), std::string::npos) << raised.description;
  records.MoveLast();
  EXPECT_EQ(records.FieldValue(u"ExpenseID").ToLong(), 3);
  // Another program's commit makes the next count read the table again.
  raw().Exec("DELETE FROM Expenses WHERE ExpenseID = 3");
  EXPECT_EQ(records.RecordCount(), 2);
}

// A text or a row beyond the store's length limit fails with its own error naming the column,
// never a silent Null or a cut text; nothing is written and the recordset goes on.
TEST_F(WriteTest, AValueBeyondTheStoresLimitIsRefused) {
  testing::MakeExpenseFile(path_, 1);
  std::shared_ptr<sqlite::Connection> connection = sqlite::Connection::Open(path_);
  constexpr int kLimit = 1000;
  sqlite3_limit(connection->handle(), SQLITE_LIMIT_LENGTH, kLimit);
  LiveRecordset records(std::make_unique<sqlite::SqliteStore>(connection));
  const std::u16string too_long(kLimit + 1, u'x');
  for (const bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "AddNew" : "Edit");
    const std::string before = Table();
    adding ? records.AddNew() : records.Edit();
    records.SetCollect(u"Description", Variant::String(too_long));
    const Raised raised = RaisedBy([&] { records.Update(); });
    EXPECT_EQ(raised.number, engine_error::kValueTooLarge);
    EXPECT_NE(raised.description.find("'Description'"), std::string::npos) << raised.description;
    EXPECT_EQ(Table(), before);
    // The pending row is kept: a value that fits then stores it.
    records.SetCollect(u"Description", Variant::String(u"short"));
    records.Update();
  }
  EXPECT_EQ(raw().Query("SELECT group_concat(Description, ',') FROM Expenses"), "short,short");
  // The row as a whole beyond the limit, each value within it.
  const std::u16string part(kLimit * 9 / 20, u'y');  // 450 characters, three in one row
  records.AddNew();
  for (const char16_t* column : {u"EmployeeId", u"ExpenseType", u"Description"}) {
    records.SetCollect(column, Variant::String(part));
  }
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kValueTooLarge);
  EXPECT_EQ(raw().Query("SELECT count(*) FROM Expenses"), "2");
}

// Once Update has stored the row, its read-back through LastModified cannot fail because of
// what another program does after the commit: the row as stored is at hand.
TEST_F(WriteTest, TheRowJustStoredReadsBackWhateverHappensAfterTheCommit) {
  Recordset& records = OpenWith("");
  Add(u"mine", 125000);
  raw().Exec("DELETE FROM Expenses WHERE ExpenseID = 4");
  records.SetBookmark(records.LastModified());
  EXPECT_EQ(records.FieldValue(u"ExpenseID").ToLong(), 4);
  EXPECT_EQ(records.FieldValue(u"EmployeeId").ToString(), u"mine");
  EXPECT_EQ(records.FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 125000);
  // What is gone is found gone where it matters.
  EXPECT_EQ(RaisedBy([&] { records.Edit(); }).number, engine_error::kRowDeleted);
  // Likewise after a change: the row read back is the one stored, even if changed right after.
  records.MoveFirst();
  Change(u"mine");
  raw().Exec("UPDATE Expenses SET Description = 'theirs' WHERE ExpenseID = 1");
  records.SetBookmark(records.LastModified());
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"mine");
  records.Edit();
  records.SetCollect(u"Description", Variant::String(u"again"));
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kRowChanged);
  // Later, once the cursor has moved, the same bookmark reads the file again.
  records.MoveLast();
  records.SetBookmark(records.LastModified());
  EXPECT_EQ(records.FieldValue(u"Description").ToString(), u"theirs");
}

}  // namespace
}  // namespace database_engine
