// Opening a database: every file that cannot serve gives its own error, and a failed open
// leaves the directory exactly as it was (no file written, created or removed).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::ComError;
using automation::Utf16FromUtf8;
using automation::testing::TemporaryDirectory;
using testing::MakeExpenseFile;
using testing::RawDatabase;

// Goes through workspace 0 of the engine shared by the whole process. The returned pointer is the
// caller's only hold on the database, so a test that needs it open across several statements must
// keep it.
std::shared_ptr<Database> Open(const std::string& path) {
  return SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
}

// Opens the database and the recordset on Expenses, as the components do.
void OpenBoth(const std::string& path) {
  // Neither pointer is kept, so both are released at the end of the statement. A refusal may come
  // from either call, and callers of this helper do not distinguish the two.
  Open(path)->OpenRecordset(u"Expenses");
}

// The number of the error `action` raised (0 for none), whose source must be the engine.
int ErrorOf(const std::function<void()>& action, std::u16string* description = nullptr) {
  // RaisedBy runs the action and hands back what was raised as plain values, so that a test can
  // compare the number even when success was expected.
  const testing::Raised raised = testing::RaisedBy(action);
  if (raised.number != 0) {
    // The check is not fatal: an error from another source marks the test as failed, and its
    // number is still returned.
    EXPECT_EQ(raised.source, kEngineErrorSource);
  }
  if (description != nullptr) *description = Utf16FromUtf8(raised.description);
  return raised.number;
}

// How many of this process's file descriptors are open on `path`.
int DescriptorsOf(const std::string& path) {
  // On Linux each entry of /proc/self/fd is a symbolic link to what the descriptor has open. The
  // comparison is between whole paths, so `path` must be absolute and spelled as the kernel
  // reports it; a relative name would count 0.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The overload taking an error code does not throw when a descriptor has gone since it was
    // listed. It returns an empty path, which simply does not match.
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// One way a file can be unusable, together with the refusal it must get. The name serves twice: it
// becomes part of the test's name, and the damaged schema test looks its entry up by it.
struct BadFile {
  const char* name;
  // Makes the file at `path` (in a directory of its own).
  std::function<void(const std::string& path)> make;
  int error;
  // Only a part of the message, searched for as a substring, so the rest of the wording may change
  // freely.
  const char* description_part;
};

// Closes the column list itself, so a table option has to be appended to the result, as the entry
// without row ids does.
std::string Schema(const std::string& columns) {
  return "CREATE TABLE Expenses (" + columns + ")";
}

// The raw connection is local and ends with this function, before the caller takes its snapshot or
// opens the file through the engine.
void MakeWithSchema(const std::string& path, const std::string& sql) {
  RawDatabase raw(path);
  raw.Exec(sql);
}

// The entries down to "read-only" fail because of the file itself. From "no table Expenses" on,
// the file is a sound SQLite database and only its schema is unfit. Each schema entry departs from
// the accepted one in a single respect, so the expected error can have only one cause.
const BadFile kBadFiles[] = {
    {"missing", [](const std::string&) {}, engine_error::kNoSuchFile, "does not exist"},
    {"directory", [](const std::string& path) { ::mkdir(path.c_str(), 0755); },
     engine_error::kNotAFile, "is a directory"},
    {"empty", [](const std::string& path) { testing::WriteFile(path, ""); },
     engine_error::kNotADatabase, "is empty"},
    {"text file",
     [](const std::string& path) {
       // Well over the 100 bytes of an SQLite header, so it is the content and not the length that
       // rules this file out.
       testing::WriteFile(path, std::string(4096, 'x') + "not a database at all");
     },
     engine_error::kNotADatabase, "not a database file"},
    {"short header", [](const std::string& path) { testing::WriteFile(path, "SQLite format 3"); },
     engine_error::kNotADatabase, "not a database file"},
    {"truncated",
     [](const std::string& path) {
       // The rows must fill more than the 3 * 4096 = 12288 bytes kept by the next call. With too
       // few rows, truncate would lengthen the file with zeros instead of cutting it.
       MakeExpenseFile(path, 500);
       ::truncate(path.c_str(), 3 * 4096);
     },
     engine_error::kNotADatabase, "truncated"},
    {"damaged schema page",
     [](const std::string& path) {
       MakeExpenseFile(path, 10);
       std::string bytes = testing::ReadFile(path);
       // The first 100 bytes are the SQLite file header and stay intact, so the file still looks
       // like a database. What is overwritten is the rest of the first page, where the schema
       // table begins. The loop relies on the file holding at least 4096 bytes.
       for (size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
       testing::WriteFile(path, bytes);
     },
     engine_error::kNotADatabase, "damaged"},
    {"read-only",
     [](const std::string& path) {
       // The file is filled first and loses its write permission afterwards; its content is valid,
       // so only the permission can be the reason for the refusal.
       MakeExpenseFile(path, 3);
       ::chmod(path.c_str(), 0444);
     },
     engine_error::kReadOnly, "read-only"},
    {"no table Expenses",
     [](const std::string& path) { MakeWithSchema(path, "CREATE TABLE Other (x)"); },
     engine_error::kNoSuchTable, "no table 'Expenses'"},
    {"Expenses is a view",
     [](const std::string& path) {
       // The name does exist in this schema and could be selected from, which shows that finding
       // the name is not enough: it must belong to a table.
       MakeWithSchema(path, "CREATE TABLE Other (x); CREATE VIEW Expenses AS SELECT * FROM Other");
     },
     engine_error::kNoSuchTable, "no table 'Expenses'"},
    {"column missing",
     [](const std::string& path) {
       MakeWithSchema(path, Schema("ExpenseID INTEGER PRIMARY KEY, EmployeeId TEXT, "
                                   "ExpenseType TEXT, AmountSpent INTEGER, DatePurchased TEXT, "
                                   "DateSubmitted TEXT"));
     },
     engine_error::kMissingColumn, "no column 'Description'"},
    {"amount declared REAL",
     [](const std::string& path) {
       // A REAL column turns the integers it is given into floating-point values, while amounts
       // are to be stored as whole ten-thousandths.
       MakeWithSchema(path, Schema("ExpenseID INTEGER PRIMARY KEY, EmployeeId TEXT, "
                                   "ExpenseType TEXT, AmountSpent REAL, Description TEXT, "
                                   "DatePurchased TEXT, DateSubmitted TEXT"));
     },
     engine_error::kWrongColumnType, "'AmountSpent'"},
    {"text column declared INTEGER",
     [](const std::string& path) {
       // An INTEGER column turns text that looks like a number into one: '00123' would come back
       // as 123, its leading zeros lost.
       MakeWithSchema(path, Schema("ExpenseID INTEGER PRIMARY KEY, EmployeeId INTEGER, "
                                   "ExpenseType TEXT, AmountSpent INTEGER, Description TEXT, "
                                   "DatePurchased TEXT, DateSubmitted TEXT"));
     },
     engine_error::kWrongColumnType, "'EmployeeId'"},
    {"id not the row id",
     [](const std::string& path) {
       // In SQLite only a column declared INTEGER PRIMARY KEY stands for the row id. A TEXT key is
       // a separate column with an index of its own.
       MakeWithSchema(path, Schema("ExpenseID TEXT PRIMARY KEY, EmployeeId TEXT, "
                                   "ExpenseType TEXT, AmountSpent INTEGER, Description TEXT, "
                                   "DatePurchased TEXT, DateSubmitted TEXT"));
     },
     engine_error::kWrongColumnType, "'ExpenseID'"},
    {"table without row ids",
     [](const std::string& path) {
       // The columns are the accepted ones here. Without row ids, though, even INTEGER PRIMARY KEY
       // is an ordinary key that SQLite does not number by itself, hence the error about
       // ExpenseID.
       MakeWithSchema(path, Schema("ExpenseID INTEGER PRIMARY KEY, EmployeeId TEXT, "
                                   "ExpenseType TEXT, AmountSpent INTEGER, Description TEXT, "
                                   "DatePurchased TEXT, DateSubmitted TEXT") +
                                " WITHOUT ROWID");
     },
     engine_error::kWrongColumnType, "'ExpenseID'"},
};

class BadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, GivesItsErrorAndChangesNothing) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  GetParam().make(path);
  // Taken after the bad file is made, so that only what the engine does to the directory can show
  // up as a difference.
  const testing::DirectorySnapshot before = testing::SnapshotDirectory(dir.path());

  std::u16string description;
  // Both the open and the recordset are tried, because a schema error may surface only when the
  // table is asked for.
  EXPECT_EQ(ErrorOf([&] { OpenBoth(path); }, &description), GetParam().error);
  EXPECT_NE(description.find(Utf16FromUtf8(GetParam().description_part)), std::u16string::npos)
      << automation::Utf8FromUtf16(description);
  EXPECT_EQ(testing::SnapshotDirectory(dir.path()), before);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. "read-only" becomes read_only, so two entries differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(kBadFiles), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
});

// A file whose schema SQLite cannot read is refused by OpenDatabase itself, before any recordset
// is asked for.
TEST(OpenTest, ADamagedSchemaIsRefusedWhenTheDatabaseOpens) {
  const BadFile* damaged = nullptr;
  for (const BadFile& file : kBadFiles) {
    if (std::string_view(file.name) == "damaged schema page") damaged = &file;
  }
  // Renaming the entry in the table stops the test here, before the null pointer is used.
  ASSERT_NE(damaged, nullptr);
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  damaged->make(path);
  // Only Open is called, unlike in the parameterized test, so an engine that put the check off
  // until OpenRecordset would fail here.
  EXPECT_EQ(ErrorOf([&] { Open(path); }), engine_error::kNotADatabase);
}

// A schema that passed is not checked again while it reads the same, but any change to it
// (another program recreating the table while this one keeps it open) is checked afresh, and a
// schema that failed fails every time.
TEST(OpenTest, ASchemaIsCheckedAgainOnceItChanges) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  MakeExpenseFile(path, 2);
  // Held to the end of the test, so the table is recreated underneath a database that has already
  // passed the check.
  auto kept = Open(path);
  kept->OpenRecordset(u"Expenses");
  OpenBoth(path);  // the same schema, as checked
  // The temporary connection is gone when the statement ends and holds no lock during the checks
  // below. The new table differs in AmountSpent, now REAL.
  RawDatabase(path).Exec(
      "DROP TABLE Expenses; CREATE TABLE Expenses (ExpenseID INTEGER PRIMARY KEY, EmployeeId "
      "TEXT, ExpenseType TEXT, AmountSpent REAL, Description TEXT, DatePurchased TEXT, "
      "DateSubmitted TEXT)");
  // The second round shows that a failure is not remembered as a pass, for the database kept open
  // as well as for one opened afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorOf([&] { kept->OpenRecordset(u"Expenses"); }), engine_error::kWrongColumnType);
    EXPECT_EQ(ErrorOf([&] { OpenBoth(path); }), engine_error::kWrongColumnType);
  }
}

TEST(OpenTest, AcceptsOtherProgramsSchemasThatKeepValues) {
  // Names in another case, no declared types on the text columns, NUMERIC amount, a DATETIME
  // date, no AUTOINCREMENT: every value the engine stores stays as stored.
  TemporaryDirectory dir;
  const std::string path = dir.File("other.db");
  MakeWithSchema(path,
                 "CREATE TABLE expenses (expenseid INTEGER PRIMARY KEY, employeeid, expensetype "
                 "VARCHAR(20), amountspent NUMERIC, description CLOB, datepurchased, "
                 "datesubmitted DATETIME)");
  auto database = Open(path);
  auto records = database->OpenRecordset(u"EXPENSES");
  EXPECT_TRUE(records->Bof());
  EXPECT_TRUE(records->Eof());
  records->AddNew();
  // The leading zeros show whether the column without a type kept the text as text.
  records->SetCollect(u"EmployeeId", automation::Variant::String(u"00123"));
  // 125000 ten-thousandths, that is 12.5; a NUMERIC column keeps the whole number as an integer.
  records->SetCollect(u"AmountSpent", automation::Variant::FromCurrency({125000}));
  const automation::DATE submitted = *automation::DateFromParts({2024, 1, 2, 3, 4, 5});
  records->SetCollect(u"DateSubmitted", automation::Variant::Date(submitted));
  records->Update();
  // Goes to the row just added, since the reads below need it to be the current one.
  records->SetBookmark(records->LastModified());
  EXPECT_EQ(records->FieldValue(u"EmployeeId").ToString(), u"00123");
  EXPECT_EQ(records->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 125000);
  const automation::Variant read = records->FieldValue(u"DateSubmitted");
  EXPECT_EQ(read.type(), automation::VT_DATE);
  EXPECT_EQ(read.ToDate(), submitted);
  // Read through a separate connection, with the storage type in front. DATETIME gives the column
  // numeric affinity, yet text that is not a number stays text.
  EXPECT_EQ(RawDatabase(path).Query("SELECT datesubmitted FROM expenses", true),
            "text:2024-01-02 03:04:05");
}

TEST(OpenTest, LockedByAnotherWriter) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  MakeExpenseFile(path, 2);
  RawDatabase other(path);
  // An exclusive lock keeps out readers too, so even the reading done by an open has to wait.
  other.Exec("BEGIN EXCLUSIVE");
  const testing::DirectorySnapshot before = testing::SnapshotDirectory(dir.path());
  // The setting belongs to no single database and outlives this test, which is why the usual five
  // seconds are put back below.
  SetLockWait(std::chrono::milliseconds(100));
  std::u16string description;
  EXPECT_EQ(ErrorOf([&] { OpenBoth(path); }, &description), engine_error::kLocked);
  EXPECT_NE(description.find(u"locked by another program"), std::u16string::npos);
  EXPECT_EQ(testing::SnapshotDirectory(dir.path()), before);
  other.Exec("ROLLBACK");
  SetLockWait(std::chrono::seconds(5));
  EXPECT_NO_THROW(OpenBoth(path));
}

TEST(OpenTest, NamesAreAlwaysPlainPaths) {
  TemporaryDirectory dir;
  // The names below are relative, so they are looked up in this empty directory. The working
  // directory belongs to the whole process.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Neither a URI nor the name of an in-memory database: both name files that do not exist.
  EXPECT_EQ(ErrorOf([] { Open("file:expenses.db?mode=memory"); }), engine_error::kNoSuchFile);
  EXPECT_EQ(ErrorOf([] { Open(":memory:"); }), engine_error::kNoSuchFile);
  // SQLite itself would take an empty name as a request for a temporary database.
  EXPECT_EQ(ErrorOf([] { Open(""); }), engine_error::kNoSuchFile);
  // The explicit length of 3 keeps the null character and the 'b' in the name; built from the
  // literal alone, the string would end after 'a'.
  EXPECT_EQ(ErrorOf([] { SharedEngine().Workspaces(0).OpenDatabase(std::u16string(u"a\0b", 3)); }),
            engine_error::kNoSuchFile);
  // The leading "./" keeps the name from starting with "file:", so this connection too creates a
  // file literally called file:relative.db.
  MakeExpenseFile("./file:relative.db", 1);  // the raw connection reads URIs
  EXPECT_NO_THROW(OpenBoth("file:relative.db"));
  EXPECT_TRUE(testing::SnapshotDirectory(dir.path()).count("file:relative.db") == 1);
  // Leaves the directory before it is removed at the end of the test.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(OpenTest, WorkspacesAndTables) {
  EXPECT_EQ(ErrorOf([] { SharedEngine().Workspaces(1); }), engine_error::kNoSuchWorkspace);
  EXPECT_EQ(&SharedEngine(), &SharedEngine());
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  MakeExpenseFile(path, 1);
  auto database = Open(path);
  EXPECT_EQ(database->name(), Utf16FromUtf8(path));
  // The table exists in every SQLite database, but it is not one the engine offers.
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(u"sqlite_master"); }),
            engine_error::kNoSuchTable);
  EXPECT_NO_THROW(database->OpenRecordset(u"expenses"));
}

TEST(OpenTest, CloseTwiceIsHarmlessAndClosedObjectsSaySo) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  MakeExpenseFile(path, 2);
  auto database = Open(path);
  auto records = database->OpenRecordset(u"Expenses");
  auto second = database->OpenRecordset(u"Expenses");
  records->Close();
  EXPECT_NO_THROW(records->Close());
  std::u16string description;
  EXPECT_EQ(ErrorOf([&] { records->MoveNext(); }, &description), engine_error::kClosed);
  EXPECT_EQ(description, u"The recordset is closed.");
  // Closing one recordset leaves the other on the same database usable.
  EXPECT_NO_THROW(second->MoveNext());

  // The database and its recordsets share a single descriptor.
  EXPECT_EQ(DescriptorsOf(path), 1);
  database->Close();
  EXPECT_EQ(DescriptorsOf(path), 0);  // closed, although a recordset is still held
  EXPECT_NO_THROW(database->Close());
  EXPECT_EQ(ErrorOf([&] { second->FieldValue(u"ExpenseID"); }), engine_error::kClosed);
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(u"Expenses"); }), engine_error::kClosed);
}

TEST(CreateTest, MakesTheSchemaAndNeverOverwrites) {
  TemporaryDirectory dir;
  const std::string path = dir.File("new.db");
  CreateExpenseDatabase(path);
  RawDatabase raw(path);
  // In this mode the journal is deleted after each transaction, so no companion file stays beside
  // the database.
  EXPECT_EQ(raw.Query("PRAGMA journal_mode"), "delete");
  EXPECT_NE(raw.Query("SELECT sql FROM sqlite_master WHERE name = 'Expenses'")
                .find("ExpenseID INTEGER PRIMARY KEY AUTOINCREMENT"),
            std::string::npos);
  const testing::DirectorySnapshot before = testing::SnapshotDirectory(dir.path());
  EXPECT_EQ(ErrorOf([&] { CreateExpenseDatabase(path); }), engine_error::kFileExists);
  // Missing parent folders are an error and are not created, as the snapshot below confirms.
  EXPECT_EQ(ErrorOf([&] { CreateExpenseDatabase(dir.File("no/such/dir.db")); }),
            engine_error::kCannotCreate);
  EXPECT_EQ(testing::SnapshotDirectory(dir.path()), before);

  // Rows that fail part way: the new file goes again, journal and all. Over an existing file
  // the creation is refused before any row is asked for, and the file stays.
  int asked = 0;
  // Calls 1 and 2 each supply a row and call 3 throws, so the failure comes after rows have been
  // handed over. The six values follow the table's column order without ExpenseID.
  const auto two_rows_then_a_failure = [&](ExpenseRow& row) {
    if (++asked > 2) throw std::runtime_error("the third row cannot be made");
    row.columns = {
        automation::Variant::String(u"E1"),         automation::Variant::String(u"MEALS"),
        automation::Variant::FromCurrency({10000}), automation::Variant::String(u"x"),
        automation::Variant::Date(45000),           automation::Variant::Date(45001)};
    return true;
  };
  // The callback's own exception reaches the caller, not an engine error in its place.
  EXPECT_THROW(CreateExpenseDatabase(dir.File("half.db"), two_rows_then_a_failure),
               std::runtime_error);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(testing::SnapshotDirectory(dir.path()), before);
  // Starts again from zero, so that the 0 expected below proves the callback was not called.
  asked = 0;
  EXPECT_EQ(ErrorOf([&] { CreateExpenseDatabase(path, two_rows_then_a_failure); }),
            engine_error::kFileExists);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(testing::SnapshotDirectory(dir.path()), before);
}

}  // namespace
}  // namespace database_engine
