#include "expense_record/expense_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hex.h"
#include "automation/testing/lone_surrogates.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "expense_record/expense_binding.h"
#include "expense_record/record_operations.h"
#include "expense_record/testing/expense_fixture.h"

namespace expense_record {
namespace {

using automation::ComError;
using automation::Currency;
using automation::Utf16FromUtf8;
using testing::ExecSql;
using testing::QueryText;
using testing::SampleRecord;

const automation::DATE kJanuaryFirst1980 = *automation::DateFromParts({1980, 1, 1});

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char byte : bytes) automation::AppendHex(out, byte, 2);
  return out;
}

// The characters of a well-formed text, as another program counts them.
size_t CodePoints(std::u16string_view text) {
  size_t count = 0;
  for (char16_t unit : text) count += automation::IsLowSurrogate(unit) ? 0 : 1;
  return count;
}

// An expense database in a temporary directory with the engine's database and recordset on it.
class ExpenseTableTest : public ::testing::Test {
 protected:
  void SetUp() override { database_engine::CreateExpenseDatabase(path_); }
  void TearDown() override { Close(); }

  database_engine::Recordset& Open() {
    Close();
    database_ = database_engine::SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path_));
    recordset_ = database_->OpenRecordset(kExpensesTable);
    return *recordset_;
  }
  void Close() {
    if (recordset_) recordset_->Close();
    if (database_) database_->Close();
    recordset_.reset();
    database_.reset();
  }
  // Adds one row through the engine, then closes the connection so that raw SQL may change it.
  int32_t AddRowAndClose(const ExpenseRecord& record) {
    int32_t id = testing::InsertRow(Open(), record);
    Close();
    return id;
  }
  // Reopens and reads the first row into `record`.
  void ReadFirst(ExpenseRecord& record) {
    database_engine::Recordset& recordset = Open();
    recordset.MoveFirst();
    ReadRecord(record, recordset, u"ExpenseID");
  }

  automation::testing::TemporaryDirectory dir_;
  std::string path_ = dir_.File("expenses.db");
  std::shared_ptr<database_engine::Database> database_;
  std::shared_ptr<database_engine::Recordset> recordset_;
};

TEST(ClearRecordTest, SetsTheDefaults) {
  ExpenseRecord record = SampleRecord(3);
  record.lngExpenseId = 42;
  ClearRecord(record);
  EXPECT_EQ(record.lngExpenseId, 0);
  EXPECT_EQ(record.strEmployeeId, u"");
  EXPECT_EQ(record.strExpenseType, u"");
  EXPECT_EQ(record.curAmountSpent, Currency{0});
  EXPECT_EQ(record.strDescription, u"");
  EXPECT_EQ(record.dtmDatePurchased, kJanuaryFirst1980);
  EXPECT_EQ(record.dtmDateSubmitted, kJanuaryFirst1980);
}

TEST_F(ExpenseTableTest, WrittenRowReadsBackWithTheEngineId) {
  ExpenseRecord written = SampleRecord(7);
  written.strDescription = u"Taxi \u00e0 l'a\u00e9roport";  // non-ASCII text survives
  int32_t id = AddRowAndClose(written);
  EXPECT_GT(id, 0);

  ExpenseRecord read;
  ReadFirst(read);
  ExpenseRecord expected = written;
  expected.lngExpenseId = id;
  EXPECT_EQ(read, expected);
  // The id column name matches without regard to case, as the control spells it.
  ReadRecord(read, *recordset_, u"expenseid");
  EXPECT_EQ(read.lngExpenseId, id);
}

TEST_F(ExpenseTableTest, WriteRecordNeverAssignsTheId) {
  int32_t id = AddRowAndClose(SampleRecord(1));
  database_engine::Recordset& recordset = Open();
  recordset.MoveFirst();
  ExpenseRecord changed = SampleRecord(2);
  changed.lngExpenseId = id + 1000;
  recordset.Edit();
  WriteRecord(changed, recordset);
  recordset.Update();
  Close();

  EXPECT_EQ(QueryText(path_, "SELECT COUNT(*) FROM Expenses"), "1");
  EXPECT_EQ(QueryText(path_, "SELECT ExpenseID FROM Expenses"), std::to_string(id));
  ExpenseRecord read;
  ReadFirst(read);
  EXPECT_EQ(read.lngExpenseId, id);
  EXPECT_EQ(read.strEmployeeId, changed.strEmployeeId);
}

// A value the column cannot hold ends WriteRecord at that column with the engine's error: the
// columns before it are assigned on the pending row, the later ones are not.
TEST_F(ExpenseTableTest, WriteRecordStopsAtTheFirstRefusedColumn) {
  database_engine::Recordset& recordset = Open();
  ExpenseRecord record = SampleRecord(3);
  record.dtmDatePurchased = 3.0e6;  // past the year 9999
  recordset.AddNew();
  try {
    WriteRecord(record, recordset);
    ADD_FAILURE() << "an unstorable date was written";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), database_engine::engine_error::kValueNotStorable);
  }
  EXPECT_EQ(recordset.FieldValue(kDescriptionColumn).ToString(), record.strDescription);
  EXPECT_TRUE(recordset.FieldValue(kDateSubmittedColumn).IsNull());
}

TEST_F(ExpenseTableTest, NullDescriptionReadsEmptyAndWritesBackAsEmptyText) {
  AddRowAndClose(SampleRecord(1));
  ExecSql(path_, "UPDATE Expenses SET Description = NULL");
  ExpenseRecord read = SampleRecord(9);
  ReadFirst(read);
  EXPECT_EQ(read.strDescription, u"");

  recordset_->Edit();
  WriteRecord(read, *recordset_);
  recordset_->Update();
  Close();
  EXPECT_EQ(QueryText(path_, "SELECT typeof(Description) FROM Expenses"), "text");
  EXPECT_EQ(QueryText(path_, "SELECT length(Description) FROM Expenses"), "0");
}

// A Null in each column in turn. A Null in a text column is no failure; in the amount or a date
// it fails the read with "Invalid use of Null", after the fields before it took the row's values.
TEST_F(ExpenseTableTest, NullInEachColumn) {
  struct Case {
    const char* column;
    int fields_assigned;  // 7 when the read succeeds
  };
  const Case cases[] = {{"EmployeeId", 7},  {"ExpenseType", 7},   {"AmountSpent", 3},
                        {"Description", 7}, {"DatePurchased", 5}, {"DateSubmitted", 6}};
  const ExpenseRecord row = SampleRecord(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    ExecSql(path_, "DELETE FROM Expenses");
    int32_t id = AddRowAndClose(row);
    ExecSql(path_, std::string("UPDATE Expenses SET ") + c.column + " = NULL");

    const ExpenseRecord previous = SampleRecord(11);
    ExpenseRecord expected = row;
    expected.lngExpenseId = id;
    if (c.fields_assigned == 7) {
      if (std::string(c.column) == "EmployeeId") expected.strEmployeeId.clear();
      if (std::string(c.column) == "ExpenseType") expected.strExpenseType.clear();
      if (std::string(c.column) == "Description") expected.strDescription.clear();
    } else {
      if (c.fields_assigned <= 3) expected.curAmountSpent = previous.curAmountSpent;
      if (c.fields_assigned <= 4) expected.strDescription = previous.strDescription;
      if (c.fields_assigned <= 5) expected.dtmDatePurchased = previous.dtmDatePurchased;
      expected.dtmDateSubmitted = previous.dtmDateSubmitted;
    }

    ExpenseRecord read = previous;
    if (c.fields_assigned == 7) {
      ReadFirst(read);
    } else {
      try {
        ReadFirst(read);
        ADD_FAILURE() << "the read succeeded";
      } catch (const ComError& error) {
        EXPECT_EQ(error.number(), automation::error_number::kInvalidUseOfNull);
      }
    }
    EXPECT_EQ(read, expected);
  }
}

// Values of another type in the amount and date columns go through the Automation rules: a text
// that reads as a number or a date serves, any other text fails with "Type mismatch".
TEST_F(ExpenseTableTest, TextInTheAmountAndDateColumns) {
  AddRowAndClose(SampleRecord(1));
  ExecSql(path_, "UPDATE Expenses SET AmountSpent = '12.5', DatePurchased = '3/4/2021'");
  ExpenseRecord read;
  ReadFirst(read);
  EXPECT_EQ(read.curAmountSpent, Currency{125000});
  EXPECT_EQ(read.dtmDatePurchased, *automation::DateFromParts({2021, 3, 4}));

  ExecSql(path_, "UPDATE Expenses SET AmountSpent = 'twelve'");
  ExpenseRecord partial = SampleRecord(11);
  try {
    ReadFirst(partial);
    ADD_FAILURE() << "a text that is no number was read as an amount";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), automation::error_number::kTypeMismatch);
  }
  EXPECT_EQ(partial.strExpenseType, read.strExpenseType);  // assigned before the amount
  EXPECT_EQ(partial.curAmountSpent, SampleRecord(11).curAmountSpent);
}

// One record read row after row, as a walk reads it: each read shows exactly the row it is on,
// whatever the row before held (a longer text, other characters, another type). A number in a
// text column reads as its text ("" & value); a zero unit, non-ASCII text and pairs of UTF-16
// units read as stored.
TEST_F(ExpenseTableTest, EachReadShowsItsOwnRowWhateverTheRowBeforeHeld) {
  struct Row {
    const char* employee_sql;
    const char* description_sql;
    std::u16string employee;
    std::u16string description;
  };
  const Row rows[] = {
      {"'a much longer employee id than any after it'", "'long description text, ASCII only'",
       u"a much longer employee id than any after it", u"long description text, ASCII only"},
      {"'E7'", "CAST(X'610062' AS TEXT)", u"E7", std::u16string(u"a\0b", 3)},
      {"42", "2.5", u"42", u"2.5"},
      {"'caf\u00e9'", "NULL", u"caf\u00e9", u""},
      {"CAST(X'F09F9880C3A9' AS TEXT)", "'x'", u"\U0001F600\u00e9", u"x"},
      {"''", "'the last'", u"", u"the last"},
  };
  for (const Row& row : rows) {
    AddRowAndClose(SampleRecord(1));
    ExecSql(path_, std::string("UPDATE Expenses SET EmployeeId = ") + row.employee_sql +
                       ", Description = " + row.description_sql +
                       " WHERE ExpenseID = (SELECT max(ExpenseID) FROM Expenses)");
  }
  database_engine::Recordset& recordset = Open();
  recordset.MoveFirst();
  ExpenseRecord read = SampleRecord(11);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.employee_sql);
    ASSERT_FALSE(recordset.Eof());
    ReadRecord(read, recordset, u"ExpenseID");
    EXPECT_EQ(read.strEmployeeId, row.employee);
    EXPECT_EQ(read.strDescription, row.description);
    EXPECT_EQ(read.strExpenseType, SampleRecord(1).strExpenseType);
    EXPECT_EQ(read.dtmDatePurchased, SampleRecord(1).dtmDatePurchased);
    recordset.MoveNext();
  }
  EXPECT_TRUE(recordset.Eof());
}

TEST_F(ExpenseTableTest, ExpenseTypeOutsideTheFiveReadsAsStored) {
  ExpenseRecord row = SampleRecord(2);
  row.strExpenseType = u"lodging";
  AddRowAndClose(row);
  ExpenseRecord read;
  ReadFirst(read);
  EXPECT_EQ(read.strExpenseType, u"lodging");
}

TEST_F(ExpenseTableTest, BindingOpensTheTableAndRebinds) {
  AddRowAndClose(SampleRecord(1));
  ExpenseBinding binding;
  EXPECT_FALSE(binding.is_open());
  binding.Bind(Utf16FromUtf8(path_));
  EXPECT_TRUE(binding.is_open());
  EXPECT_EQ(binding.name(), Utf16FromUtf8(path_));
  binding.HeldRecordset(u"test").MoveFirst();
  EXPECT_FALSE(binding.HeldRecordset(u"test").Eof());

  binding.Bind(Utf16FromUtf8(path_));  // closes the pair, opens a new one
  binding.HeldRecordset(u"test").MoveLast();
  EXPECT_EQ(binding.HeldRecordset(u"test").RecordCount(), 1);
  binding.CloseIgnoringErrors();
  binding.CloseIgnoringErrors();  // a second close is ignored as well
}

TEST_F(ExpenseTableTest, FailedBindingKeepsTheNameAndHoldsNoRecordset) {
  ExpenseBinding binding;
  const std::u16string missing = Utf16FromUtf8(dir_.File("missing.db"));
  EXPECT_THROW(binding.Bind(missing), ComError);
  EXPECT_EQ(binding.name(), missing);
  EXPECT_FALSE(binding.is_open());
  try {
    binding.HeldRecordset(u"Ledgerkit.ExpenseDetail");
    ADD_FAILURE() << "a recordset was held";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), kNoRecordsetNumber);
    EXPECT_EQ(error.source(), u"Ledgerkit.ExpenseDetail");
    EXPECT_EQ(error.description(), kNoRecordsetDescription);
  }
  binding.CloseIgnoringErrors();  // nothing held: nothing fails
}

// A text reaches the file as UTF-8 that any program reads: each unpaired surrogate is stored as
// U+FFFD, everything else as it was (a lone high surrogate keeps the unit after it), and the
// record read back shows what was stored.
TEST_F(ExpenseTableTest, TextsWithLoneSurrogatesAreStoredAsWellFormedUtf8) {
  for (const automation::testing::SurrogateText& c : automation::testing::SurrogateTexts()) {
    SCOPED_TRACE(c.label);
    ExpenseRecord written = SampleRecord(4);
    written.strDescription = c.text;
    written.strEmployeeId = u"E" + c.text;
    const int32_t id = AddRowAndClose(written);
    const std::string row = " FROM Expenses WHERE ExpenseID = " + std::to_string(id);
    EXPECT_EQ(QueryText(path_, "SELECT hex(Description)" + row),
              Hex(automation::Utf8FromUtf16(c.through_utf8)));
    EXPECT_EQ(QueryText(path_, "SELECT length(Description)" + row),
              std::to_string(CodePoints(c.through_utf8)));

    database_engine::Recordset& recordset = Open();
    recordset.MoveLast();
    ExpenseRecord read;
    ReadRecord(read, recordset, u"ExpenseID");
    EXPECT_EQ(read.strDescription, c.through_utf8);
    EXPECT_EQ(read.strEmployeeId, u"E" + c.through_utf8);
    Close();
  }
}

// Text that another program stored as ill-formed UTF-8 reads with U+FFFD in place of each
// broken sequence.
TEST_F(ExpenseTableTest, IllFormedStoredTextReadsWithReplacements) {
  AddRowAndClose(SampleRecord(1));
  ExecSql(path_, "UPDATE Expenses SET Description = CAST(X'61FF62EDA080' AS TEXT)");
  ExpenseRecord read;
  ReadFirst(read);
  EXPECT_EQ(read.strDescription, u"a\uFFFDb\uFFFD");
}

// Half of a surrogate pair has no UTF-8 form; converted, the name would open the file with
// U+FFFD in its place. It is refused, and that file is left alone.
TEST_F(ExpenseTableTest, DatabaseNameWithALoneSurrogateIsRefused) {
  const std::string replaced = dir_.File("other\xEF\xBF\xBD.db");
  database_engine::CreateExpenseDatabase(replaced);
  const std::u16string name = Utf16FromUtf8(dir_.File("other")) + u"\xD800.db";
  ExpenseBinding binding;
  try {
    binding.Bind(name);
    ADD_FAILURE() << "a name with a lone surrogate opened a database";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), database_engine::engine_error::kNoSuchFile);
    EXPECT_NE(error.description().find(u"surrogate"), std::u16string::npos)
        << automation::Utf8FromUtf16(error.description());
  }
  EXPECT_FALSE(binding.is_open());
  // A name whose surrogates are paired names its file.
  const std::u16string paired = Utf16FromUtf8(dir_.File("paired")) + u"\U0001F600.db";
  database_engine::CreateExpenseDatabase(automation::Utf8FromUtf16(paired));
  binding.Bind(paired);
  EXPECT_TRUE(binding.is_open());
  binding.CloseIgnoringErrors();
}

class FixedClock final : public automation::Clock {
 public:
  explicit FixedClock(automation::DATE now) : now_(now) {}
  automation::DATE Now() const override { return now_; }

 private:
  automation::DATE now_;
};

// The record operations of both components: an insert is stamped and reads back its id, an
// update reads back what was stored, and a delete moves on to the next row or clears the record
// when none follows.
TEST_F(ExpenseTableTest, RecordOperationsReadBackWhatTheyStoredAndDeleteMovesOn) {
  const FixedClock clock(*automation::DateFromParts({2030, 6, 1, 8, 0, 0}));
  database_engine::Recordset& recordset = Open();
  ExpenseRecord rows[3];
  for (int i = 0; i < 3; ++i) {
    rows[i] = SampleRecord(i + 1);
    rows[i].lngExpenseId = 0;
    InsertRecord(rows[i], recordset, &clock, u"expenseid");
    EXPECT_GT(rows[i].lngExpenseId, i == 0 ? 0 : rows[i - 1].lngExpenseId);
    EXPECT_EQ(rows[i].dtmDateSubmitted, clock.Now());
  }
  EXPECT_EQ(QueryText(path_, "SELECT DateSubmitted FROM Expenses WHERE ExpenseID = " +
                                 std::to_string(rows[0].lngExpenseId)),
            "2030-06-01 08:00:00");

  // The middle row, changed: the record shows the stored row, its id and stamp unchanged.
  recordset.MoveFirst();
  recordset.MoveNext();
  ExpenseRecord record;
  ReadRecord(record, recordset, u"ExpenseID");
  record.strDescription = u"changed";
  UpdateRecord(record, recordset, u"ExpenseID");
  rows[1].strDescription = u"changed";
  EXPECT_EQ(record, rows[1]);

  // Deleting the first row shows the second; deleting the last clears the record, as does
  // deleting the only one left.
  recordset.MoveFirst();
  DeleteRecordAndAdvance(record, recordset, u"ExpenseID");
  EXPECT_EQ(record, rows[1]);
  recordset.MoveLast();
  DeleteRecordAndAdvance(record, recordset, u"ExpenseID");
  ExpenseRecord cleared;
  ClearRecord(cleared);
  EXPECT_EQ(record, cleared);
  recordset.MoveFirst();
  record = rows[1];
  DeleteRecordAndAdvance(record, recordset, u"ExpenseID");
  EXPECT_EQ(record, cleared);
  EXPECT_TRUE(recordset.Bof() && recordset.Eof());
  EXPECT_EQ(recordset.RecordCount(), 0);

  // With no row to change the update fails with the engine's error and leaves the record alone.
  record = rows[2];
  try {
    UpdateRecord(record, recordset, u"ExpenseID");
    ADD_FAILURE() << "an update without a current row succeeded";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), database_engine::engine_error::kNoCurrentRecord);
  }
  EXPECT_EQ(record, rows[2]);
}

}  // namespace
}  // namespace expense_record
