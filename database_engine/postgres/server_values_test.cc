// Values at the edges of what a server table holds: a row beyond the most the server takes in
// one row or message is refused before it is sent, naming its column, and stores nothing.
#include <memory>
#include <string>
#include <vector>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/live_recordset.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/pg_store.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Variant;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::Raised;
using testing::RaisedBy;
using testing::TestDatabase;

std::string Descriptions(const TestDatabase& database) {
  return QueryRaw(database.name(),
                  "SELECT string_agg(left(\"Description\", 10) || ':' || length(\"Description\"), "
                  "',' ORDER BY \"ExpenseID\") FROM \"Expenses\"");
}

// The limit lowered as a file's length limit is in its own test, so that no gigabyte of text is
// needed: the same check guards the real limit.
TEST(ServerValuesTest, ARowBeyondWhatTheServerTakesIsRefusedBeforeItIsSent) {
  TestDatabase database(Backend::kServer);
  ExecRaw(database.name(), "INSERT INTO \"Expenses\" (\"Description\") VALUES ('first')");
  constexpr size_t kLimit = 1000;
  auto store = std::make_unique<postgres::PgStore>(
      postgres::Connection::Open(database.name(), std::chrono::milliseconds(5000)));
  store->set_largest_row_values(kLimit);
  LiveRecordset records(std::move(store));
  const std::u16string too_long(kLimit + 1, u'x');
  for (const bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "AddNew" : "Edit");
    const std::string before = Descriptions(database);
    adding ? records.AddNew() : records.Edit();
    records.SetCollect(u"Description", Variant::String(too_long));
    const Raised raised = RaisedBy([&] { records.Update(); });
    EXPECT_EQ(raised.number, engine_error::kValueTooLarge);
    EXPECT_NE(raised.description.find("'Description'"), std::string::npos) << raised.description;
    EXPECT_NE(raised.description.find("1001 bytes"), std::string::npos) << raised.description;
    EXPECT_EQ(Descriptions(database), before);
    // The pending row is kept, and the connection serves on: a value that fits stores it.
    records.SetCollect(u"Description", Variant::String(u"short"));
    records.Update();
  }
  EXPECT_EQ(Descriptions(database), "short:5,short:5");

  // The row as a whole beyond the limit, each value within it: the largest column is named.
  records.AddNew();
  records.SetCollect(u"EmployeeId", Variant::String(std::u16string(300, u'e')));
  records.SetCollect(u"ExpenseType", Variant::String(std::u16string(300, u't')));
  records.SetCollect(u"Description", Variant::String(std::u16string(450, u'd')));
  const Raised raised = RaisedBy([&] { records.Update(); });
  EXPECT_EQ(raised.number, engine_error::kValueTooLarge);
  EXPECT_NE(raised.description.find("together"), std::string::npos) << raised.description;
  EXPECT_NE(raised.description.find("'Description'"), std::string::npos) << raised.description;
  EXPECT_EQ(Descriptions(database), "short:5,short:5");

  // A row within the limit whose update, carrying the row as read beside the new one, would be
  // beyond it: stored by the general steps, still compared with the row as read.
  const std::u16string part(600, u'p');
  records.MoveFirst();
  records.Edit();
  records.SetCollect(u"Description", Variant::String(part));
  records.Update();
  records.Edit();
  records.SetCollect(u"Description", Variant::String(part + u"q"));
  records.Update();
  EXPECT_EQ(Descriptions(database), "pppppppppp:601,short:5");
  records.Edit();
  records.SetCollect(u"Description", Variant::String(part));
  ExecRaw(database.name(),
          "UPDATE \"Expenses\" SET \"Description\" = 'other' WHERE \"ExpenseID\" = 1");
  EXPECT_EQ(RaisedBy([&] { records.Update(); }).number, engine_error::kRowChanged);
  EXPECT_EQ(Descriptions(database), "other:5,short:5");
}

// A timestamp(0) column holds times that no Date can: infinity, dates before Christ, years
// before 100 or after 9999. Each reads as the server's text, the move that reaches it works, and a
// change of another column keeps it exactly.
TEST(ServerValuesTest, TimesNoDateCanHoldReadAsTheServersTextAndAreKept) {
  TestDatabase database(Backend::kServer);
  const std::vector<std::string> times = {"infinity", "-infinity", "0044-03-15 10:00:00 BC",
                                          "0050-06-01 12:00:00", "10000-01-01 00:00:00"};
  for (const std::string& time : times) {
    ExecRaw(database.name(),
            "INSERT INTO \"Expenses\" (\"AmountSpent\", \"DatePurchased\") "
            "VALUES (10000, '" +
                time + "')");
  }
  ExecRaw(database.name(),
          "INSERT INTO \"Expenses\" (\"DatePurchased\") "
          "VALUES ('2024-01-02 10:00:00')");
  auto opened =
      SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(database.name()));
  std::shared_ptr<Recordset> records = opened->OpenRecordset(u"Expenses");
  for (const std::string& time : times) {
    SCOPED_TRACE(time);
    const Variant read = records->FieldValue(u"DatePurchased");
    EXPECT_EQ(read.type(), automation::VT_BSTR);
    EXPECT_EQ(automation::Utf8FromUtf16(read.ToString()), time);
    records->Edit();
    records->SetCollect(u"AmountSpent", Variant::FromCurrency({20000}));
    records->Update();
    records->MoveNext();
  }
  EXPECT_EQ(records->FieldValue(u"DatePurchased").type(), automation::VT_DATE);
  EXPECT_EQ(QueryRaw(database.name(),
                     "SELECT string_agg(\"DatePurchased\"::text, ',' ORDER BY \"ExpenseID\") "
                     "FROM \"Expenses\" WHERE \"AmountSpent\" = 20000"),
            "infinity,-infinity,0044-03-15 10:00:00 BC,0050-06-01 12:00:00,10000-01-01 00:00:00");
}

}  // namespace
}  // namespace database_engine
