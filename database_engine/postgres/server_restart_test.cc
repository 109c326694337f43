// The server stops while clients are connected, and starts again. Stopping a server would break
// every other test beside it, so this test runs alone on a server of its own (its ctest entry
// starts one through scripts/with-postgres) and stops and starts it through
// EXPENSE_TEST_POSTGRES_CONTROL.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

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
using testing::Raised;
using testing::RaisedBy;
using testing::TestDatabase;

// Stops or starts the test run's server; true when the control command succeeded.
bool ControlServer(const std::string& action) {
  const char* control = std::getenv("EXPENSE_TEST_POSTGRES_CONTROL");
  if (control == nullptr) return false;
  return std::system((std::string(control) + " " + action).c_str()) == 0;
}

// `action` fails with 3029 at once (well within the lock wait), naming the server, not hanging.
void ExpectConnectionLost(const char* what, const std::function<void()>& action) {
  SCOPED_TRACE(what);
  const auto started = std::chrono::steady_clock::now();
  const Raised raised = RaisedBy(action);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(raised.number, engine_error::kConnectionLost) << raised.description;
  EXPECT_NE(raised.description.find("database server"), std::string::npos) << raised.description;
  EXPECT_LT(took, LockWait() + std::chrono::seconds(5));
}

TEST(ServerRestart, ConnectedClientsGetAClearErrorAndWorkAgainOnceTheServerIsBack) {
  ASSERT_NE(std::getenv("EXPENSE_TEST_POSTGRES_CONTROL"), nullptr)
      << "run through scripts/with-postgres, on a server of this test's own";
  TestDatabase database(Backend::kServer);
  for (const char* employee : {"E1", "E2", "E3"}) {
    testing::ExecRaw(database.name(), std::string("INSERT INTO \"Expenses\" (\"EmployeeId\") "
                                                  "VALUES ('") +
                                          employee + "')");
  }
  const std::u16string name = Utf16FromUtf8(database.name());
  auto reader_database = SharedEngine().Workspaces(0).OpenDatabase(name);
  auto reader = reader_database->OpenRecordset(u"Expenses");
  auto writer_database = SharedEngine().Workspaces(0).OpenDatabase(name);
  auto writer = writer_database->OpenRecordset(u"Expenses");
  // The writer has a change pending when the server goes.
  writer->MoveLast();
  writer->Edit();
  writer->SetCollect(u"Description", Variant::String(u"after the restart"));

  // A database closed before the stop leaves its session kept for reuse: dead with the server, it
  // must never be handed out.
  SharedEngine().Workspaces(0).OpenDatabase(name)->Close();

  ASSERT_TRUE(ControlServer("stop"));
  // Opening while the server is down fails (whatever number it gives), the kept session found
  // dead rather than used.
  const Raised opening = RaisedBy([&] { SharedEngine().Workspaces(0).OpenDatabase(name); });
  EXPECT_NE(opening.number, 0);
  EXPECT_NE(opening.description.find("database server"), std::string::npos) << opening.description;
  ExpectConnectionLost("a move", [&] { reader->MoveNext(); });
  ExpectConnectionLost("an update", [&] { writer->Update(); });
  ExpectConnectionLost("a count", [&] { reader->RecordCount(); });
  // The reader still stands on the first row it read.
  EXPECT_EQ(reader->FieldValue(u"EmployeeId").ToString(), u"E1");

  ASSERT_TRUE(ControlServer("start"));
  // Nothing of the change in flight was stored.
  EXPECT_EQ(
      testing::QueryRaw(database.name(),
                        "SELECT count(*) FROM \"Expenses\" WHERE \"Description\" IS NOT NULL"),
      "0");
  // The next operation of each connects again and works.
  reader->MoveNext();
  EXPECT_EQ(reader->FieldValue(u"EmployeeId").ToString(), u"E2");
  EXPECT_EQ(reader->RecordCount(), 3);
  writer->Update();  // the pending change was kept for the retry
  EXPECT_EQ(
      testing::QueryRaw(database.name(),
                        "SELECT \"Description\" FROM \"Expenses\" WHERE \"EmployeeId\" = 'E3'"),
      "after the restart");
  // A database opened afresh sees the change (on a new session: the kept one went with the
  // server).
  auto fresh_database = SharedEngine().Workspaces(0).OpenDatabase(name);
  auto again = fresh_database->OpenRecordset(u"Expenses");
  again->MoveLast();
  EXPECT_EQ(again->FieldValue(u"Description").ToString(), u"after the restart");
}

}  // namespace
}  // namespace database_engine
