// Update after Edit on a server: the change, its comparison with the row as last read and the
// read-back are one statement, so these cases hold it to the exact rule: a change by another
// program that a loose comparison would miss is still 3012, a row gone is 3011, force skips only
// the comparison, a trigger that keeps the row is 3027, and a writer holding the row is waited
// for and then compared with what it committed.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::RaisedBy;
using testing::TestDatabase;

// The table's one row read by a recordset, and an edit of its amount pending there.
struct PendingEdit {
  explicit PendingEdit(const std::string& name)
      : database(SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(name))),
        records(database->OpenRecordset(u"Expenses")) {
    records->Edit();
    records->SetCollect(u"AmountSpent", Variant::FromCurrency({990000}));
  }
  std::shared_ptr<Database> database;
  std::shared_ptr<Recordset> records;
};

std::string StoredAmount(const std::string& name) {
  return QueryRaw(name, "SELECT \"AmountSpent\" FROM \"Expenses\"");
}

struct Case {
  const char* what;
  const char* table;  // SQL that shapes the table first ("" for none)
  const char* row;    // the row's values
  const char* other;  // what another program does after the recordset read the row
  bool force;
  int number;  // 0: stored
};

TEST(ServerUpdateTest, TheOneStatementUpdateKeepsTheExactRule) {
  const char* plain =
      "INSERT INTO \"Expenses\" (\"Description\", \"AmountSpent\", "
      "\"DatePurchased\") VALUES ('abc', 10000, '2024-01-02 10:00:00')";
  const std::vector<Case> cases = {
      {"nothing changed", "", plain, "", false, 0},
      {"a text changed only in case, under a case-blind collation",
       "CREATE COLLATION blind (provider = icu, locale = 'und-u-ks-level2', deterministic = "
       "false); ALTER TABLE \"Expenses\" ALTER COLUMN \"Description\" TYPE text COLLATE blind",
       plain, "UPDATE \"Expenses\" SET \"Description\" = 'ABC'", false, engine_error::kRowChanged},
      {"a text made empty from Null", "",
       "INSERT INTO \"Expenses\" (\"AmountSpent\") VALUES (10000)",
       "UPDATE \"Expenses\" SET \"Description\" = ''", false, engine_error::kRowChanged},
      {"a time moved by half a second in a text date column",
       "ALTER TABLE \"Expenses\" ALTER COLUMN \"DatePurchased\" TYPE text", plain,
       "UPDATE \"Expenses\" SET \"DatePurchased\" = '2024-01-02 10:00:00.5'", false,
       engine_error::kRowChanged},
      {"the amount changed, forced over", "", plain, "UPDATE \"Expenses\" SET \"AmountSpent\" = 5",
       true, 0},
      {"the row deleted", "", plain, "DELETE FROM \"Expenses\"", false, engine_error::kRowDeleted},
      {"the row deleted, forced", "", plain, "DELETE FROM \"Expenses\"", true,
       engine_error::kRowDeleted},
      {"a trigger keeps the row as it was",
       "CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$; "
       "CREATE TRIGGER keep BEFORE UPDATE ON \"Expenses\" FOR EACH ROW EXECUTE FUNCTION keep()",
       plain, "", false, engine_error::kChangeRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase table(Backend::kServer);
    if (*c.table) ExecRaw(table.name(), c.table);
    ExecRaw(table.name(), c.row);
    PendingEdit edit(table.name());
    if (*c.other) ExecRaw(table.name(), c.other);
    const std::string before = StoredAmount(table.name());
    const testing::Raised raised = RaisedBy([&] { edit.records->Update(1, c.force); });
    EXPECT_EQ(raised.number, c.number) << raised.description;
    EXPECT_EQ(StoredAmount(table.name()), c.number == 0 ? "990000" : before);
    if (c.number == 0) {
      // The row as stored is current, read back by the same statement.
      EXPECT_EQ(edit.records->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths, 990000);
    }
  }
}

TEST(ServerUpdateTest, AWriterHoldingTheRowIsWaitedForThenComparedWithWhatItCommitted) {
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(end);
    TestDatabase table(Backend::kServer);
    ExecRaw(table.name(), "INSERT INTO \"Expenses\" (\"AmountSpent\") VALUES (10000)");
    PendingEdit edit(table.name());
    testing::OpenTransaction holder(table.name(),
                                    "UPDATE \"Expenses\" SET \"Description\" = 'held'");
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.End(std::string(end) == "COMMIT");
    });
    const testing::Raised raised = RaisedBy([&] { edit.records->Update(); });
    ender.join();
    if (std::string(end) == "COMMIT") {
      EXPECT_EQ(raised.number, engine_error::kRowChanged) << raised.description;
      EXPECT_EQ(StoredAmount(table.name()), "10000");
    } else {
      EXPECT_EQ(raised.number, 0) << raised.description;
      EXPECT_EQ(StoredAmount(table.name()), "990000");
    }
  }
}

}  // namespace
}  // namespace database_engine
