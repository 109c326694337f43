// Round trips per action on a server, counted by a loopback relay between the engine and the
// test run's server: each action a person takes is one exchange where PostgreSQL allows it,
// also on a statement's first use on a session.
#include <functional>
#include <memory>
#include <string>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/tcp_relay.h"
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
using testing::TcpRelay;
using testing::TestDatabase;

class ServerRoundTripTest : public ::testing::Test {
 protected:
  ServerRoundTripTest() : relay_(testing::TestServerSocketTarget()) {
    ExecRaw(database_.name(),
            "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E1'), ('E2'), ('E3')");
  }

  // The table through the relay; `ssl` as the URI asks for it (the test server has no TLS, so
  // "prefer" costs its refused probe).
  std::u16string RelayedName(const char* ssl = "disable") const {
    return Utf16FromUtf8("postgresql://expense@127.0.0.1:" + std::to_string(relay_.port()) +
                         "/expense_test?sslmode=" + ssl + "&options=-csearch_path%3D" +
                         database_.schema());
  }

  int64_t RoundTripsOf(const std::function<void()>& action) {
    relay_.ResetCount();
    action();
    return relay_.round_trips();
  }

  TestDatabase database_{Backend::kServer};
  TcpRelay relay_;
};

TEST_F(ServerRoundTripTest, EachActionIsOneExchangeAlsoOnAFreshSession) {
  std::shared_ptr<Database> db;
  std::shared_ptr<Recordset> recordset;
  // A new connection to a database this process has not opened before: the login (one round
  // trip where the server trusts the socket, three for a password exchange), then the table's
  // check, then the first row.
  EXPECT_EQ(RoundTripsOf([&] {
              db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
              recordset = db->OpenRecordset(u"Expenses");
            }),
            3);
  // A new connection (the first still holds its session) to a database opened before: the
  // login, then the check and the first row together.
  {
    std::shared_ptr<Database> second;
    std::shared_ptr<Recordset> its_recordset;
    EXPECT_EQ(RoundTripsOf([&] {
                second = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
                its_recordset = second->OpenRecordset(u"Expenses");
              }),
              2);
    EXPECT_EQ(its_recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
  }
  // Every statement below is used for the first time on this session.
  EXPECT_EQ(RoundTripsOf([&] { recordset->MoveNext(); }), 1);
  EXPECT_EQ(RoundTripsOf([&] { recordset->MoveLast(); }), 1);
  EXPECT_EQ(RoundTripsOf([&] { recordset->MovePrevious(); }), 1);
  EXPECT_EQ(RoundTripsOf([&] {
              recordset->Edit();
              recordset->SetCollect(u"Description", Variant::String(u"changed"));
              recordset->Update();
              recordset->SetBookmark(recordset->LastModified());
            }),
            1);
  EXPECT_EQ(RoundTripsOf([&] {
              recordset->AddNew();
              recordset->SetCollect(u"EmployeeId", Variant::String(u"NEW"));
              recordset->Update();
              recordset->SetBookmark(recordset->LastModified());
            }),
            1);
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"NEW");
  // Delete with the move after it, on the last row too.
  EXPECT_FALSE(recordset->DeleteAndMoveNext());
  recordset->MoveFirst();
  EXPECT_EQ(RoundTripsOf([&] { EXPECT_TRUE(recordset->DeleteAndMoveNext()); }), 1);
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E2");
  recordset->MoveLast();
  EXPECT_EQ(RoundTripsOf([&] { EXPECT_FALSE(recordset->DeleteAndMoveNext()); }), 1);
  EXPECT_TRUE(recordset->Eof());
  EXPECT_EQ(QueryRaw(database_.name(), "SELECT string_agg(\"EmployeeId\", ',') FROM \"Expenses\""),
            "E2");
  recordset->MoveLast();
  EXPECT_EQ(RoundTripsOf([&] { EXPECT_FALSE(recordset->DeleteAndMoveNext()); }), 1);
  EXPECT_TRUE(recordset->Eof() && recordset->Bof());  // the table is empty now
  recordset->Close();
  db->Close();

  // An open on a kept session: the check and the first row together.
  ExecRaw(database_.name(), "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('later')");
  EXPECT_EQ(RoundTripsOf([&] {
              db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
              recordset = db->OpenRecordset(u"Expenses");
            }),
            1);
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"later");
  recordset->Close();
  db->Close();
}

TEST_F(ServerRoundTripTest, AFirstRowReadWithTheCheckIsKeptOnlyWhenTheTableIsAsItWas) {
  SharedEngine().Workspaces(0).OpenDatabase(RelayedName())->Close();  // known, its session kept
  // The table made again with other column names' case and order: the first row read by the
  // old statement is not used, and the recordset reads the new table's.
  ExecRaw(database_.name(),
          "DROP TABLE \"Expenses\"; CREATE TABLE expenses (\"DateSubmitted\" timestamp(0), "
          "expenseid integer PRIMARY KEY, employeeid text, expensetype text, amountspent bigint, "
          "description text, datepurchased timestamp(0)); INSERT INTO expenses (expenseid, "
          "employeeid) VALUES (7, 'remade')");
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"remade");
  EXPECT_EQ(recordset->FieldValue(u"ExpenseID").ToString(), u"7");
}

TEST_F(ServerRoundTripTest, ARefusedEncryptionProbeCostsOneRoundTripWhereTheUriLeavesItOpen) {
  const auto opening = [&](const char* ssl) {
    return RoundTripsOf([&] {
      // A URI of its own per case, so that no kept session serves it.
      auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName(ssl));
      db->OpenRecordset(u"Expenses");
    });
  };
  EXPECT_EQ(opening("prefer"), opening("disable") + 1);
}

TEST_F(ServerRoundTripTest, AnEditOfARowDeletedSinceFailsAtUpdateAndStoresNothing) {
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  ExecRaw(database_.name(), "DELETE FROM \"Expenses\" WHERE \"EmployeeId\" = 'E1'");
  recordset->Edit();  // the row is not read again here: Update compares with it as read
  recordset->SetCollect(u"Description", Variant::String(u"changed"));
  EXPECT_EQ(RaisedBy([&] { recordset->Update(); }).number, engine_error::kRowDeleted);
  EXPECT_EQ(QueryRaw(database_.name(), "SELECT count(*) FROM \"Expenses\""), "2");
}

TEST_F(ServerRoundTripTest, ADeleteOnATableWithRulesTakesTheStepsTheRulesRewrite) {
  ExecRaw(database_.name(),
          "CREATE RULE keep AS ON DELETE TO \"Expenses\" WHERE OLD.\"EmployeeId\" = 'E1' "
          "DO INSTEAD NOTHING");
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  EXPECT_EQ(RaisedBy([&] { recordset->DeleteAndMoveNext(); }).number, engine_error::kChangeRefused);
  recordset->MoveNext();
  EXPECT_TRUE(recordset->DeleteAndMoveNext());
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E3");
  EXPECT_EQ(QueryRaw(database_.name(),
                     "SELECT string_agg(\"EmployeeId\", ',' ORDER BY 1) FROM "
                     "\"Expenses\""),
            "E1,E3");
}

}  // namespace
}  // namespace database_engine
