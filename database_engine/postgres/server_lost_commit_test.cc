// The truth after a lost commit answer: the server is stopped at once (pg_ctl stop -m immediate,
// as a crash) at each step of an insert, an update and a delete, from the engine's own commit
// hook, and every answer the engine gives is checked against what the table holds afterwards.
// Stopping a server breaks every test beside it, so this runs with the restart test on a server
// of its own (scripts/with-postgres through its ctest entry).
//
// A deferred trigger makes each commit take a second on the server, so that the step "the
// change answered, its commit not yet" lasts long enough to stop the server inside it.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using postgres::CommitStep;
using std::chrono::milliseconds;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::Raised;
using testing::RaisedBy;
using testing::TestDatabase;

void ControlServer(const std::string& action) {
  const char* control = std::getenv("EXPENSE_TEST_POSTGRES_CONTROL");
  ASSERT_NE(control, nullptr)
      << "run through scripts/with-postgres, on a server of this test's own";
  ASSERT_EQ(std::system((std::string(control) + " " + action).c_str()), 0) << action;
}

// A change of each kind, and the query that gives 1 when it is in the table (0 otherwise).
struct Change {
  const char* name;
  std::function<void(Recordset&)> make;
  const char* stored;
};
const Change kChanges[] = {
    {"insert",
     [](Recordset& recordset) {
       recordset.AddNew();
       recordset.SetCollect(u"EmployeeId", Variant::String(u"NEW"));
       recordset.Update();
     },
     "SELECT count(*) FROM \"Expenses\" WHERE \"EmployeeId\" = 'NEW'"},
    {"update",
     [](Recordset& recordset) {
       recordset.Edit();
       recordset.SetCollect(u"Description", Variant::String(u"changed"));
       recordset.Update();
     },
     "SELECT count(*) FROM \"Expenses\" WHERE \"Description\" = 'changed'"},
    {"delete", [](Recordset& recordset) { recordset.Delete(); },
     "SELECT 1 - count(*) FROM \"Expenses\" WHERE \"EmployeeId\" = 'E1'"},
};

// What the test does at the hook's step.
enum class AtStep {
  kCrashAndRestart,             // stop at once, start again
  kCrashAfterCommitLostAnswer,  // wait for the commit, lose its answer on the way, then the same
  kCrashAndStayDown,            // stop at once; started again only after the answer
};

struct Case {
  const char* name;
  CommitStep step;
  AtStep at;
  int answer_timeout;
};

class ServerLostCommitTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServerLostCommitTest, EveryAnswerIsWhatTheTableHolds) {
  const Case& test = GetParam();
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    TestDatabase database(Backend::kServer);
    ExecRaw(database.name(),
            "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E1'), ('E2'); "
            "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN PERFORM pg_sleep(1); RETURN NULL; END $$; "
            "CREATE CONSTRAINT TRIGGER slow AFTER INSERT OR UPDATE OR DELETE ON \"Expenses\" "
            "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    const std::string uri =
        database.name() + "&answer_timeout=" + std::to_string(test.answer_timeout);
    auto db = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(uri));
    auto recordset = db->OpenRecordset(u"Expenses");

    bool stopped = false;
    postgres::SetCommitHookForTesting([&](CommitStep step, int socket) {
      if (step != test.step || stopped) return;
      stopped = true;
      if (test.at == AtStep::kCrashAfterCommitLostAnswer) {
        // The server commits (bounded wait), and its answer is lost on the way: read off the
        // socket before the engine sees it, as a cut network would lose it.
        for (int i = 0; i < 200 && QueryRaw(database.name(), change.stored) != "1"; ++i) {
          std::this_thread::sleep_for(milliseconds(25));
        }
        pollfd readable = {socket, POLLIN, 0};
        ::poll(&readable, 1, 5000);
        char discarded[4096];
        while (::recv(socket, discarded, sizeof discarded, MSG_DONTWAIT) > 0) {
        }
      }
      ControlServer("kill");
      if (test.at != AtStep::kCrashAndStayDown) ControlServer("start");
    });
    const auto started = std::chrono::steady_clock::now();
    const Raised raised = RaisedBy([&] { change.make(*recordset); });
    const auto took = std::chrono::steady_clock::now() - started;
    postgres::SetCommitHookForTesting(nullptr);
    ASSERT_TRUE(stopped) << "the hook's step never came";
    if (test.at == AtStep::kCrashAndStayDown) ControlServer("start");
    const std::string stored = QueryRaw(database.name(), change.stored);

    if (raised.number == 0) {
      EXPECT_EQ(stored, "1") << "success answered, but the change is not in the table";
      if (std::string(change.name) == "insert") {
        // The new id is the stored row's.
        recordset->SetBookmark(recordset->LastModified());
        EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"NEW");
      }
    } else if (raised.number == engine_error::kOutcomeUnknown) {
      EXPECT_NE(raised.description.find("may or may not have been stored"), std::string::npos)
          << raised.description;
      EXPECT_NE(raised.description.find("txid_status"), std::string::npos) << raised.description;
      EXPECT_LE(took, milliseconds(test.answer_timeout * 1100));
    } else {
      EXPECT_EQ(raised.number, engine_error::kConnectionLost) << raised.description;
      EXPECT_NE(raised.description.find("nothing of the change was stored"), std::string::npos)
          << raised.description;
      EXPECT_EQ(stored, "0") << "a failure answered, but the change is in the table: "
                             << raised.description;
    }
    // What each step must give, where the server leaves no choice.
    if (test.at == AtStep::kCrashAfterCommitLostAnswer ||
        test.step == CommitStep::kCommitAnswered) {
      EXPECT_EQ(raised.number, 0) << raised.description;
    } else if (test.at == AtStep::kCrashAndStayDown) {
      EXPECT_EQ(raised.number, engine_error::kOutcomeUnknown) << raised.description;
    } else if (test.step == CommitStep::kStatementAnswered) {
      // Stopped inside the second-long commit: rolled back, as the server then says.
      EXPECT_EQ(raised.number, engine_error::kConnectionLost) << raised.description;
      EXPECT_NE(raised.description.find("rolled back"), std::string::npos) << raised.description;
    }
    // The next action goes on, on a new connection.
    recordset->MoveFirst();
    EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(),
              stored == "1" && std::string(change.name) == "delete" ? u"E2" : u"E1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ServerLostCommitTest,
    ::testing::Values(
        Case{"StoppedOnceSent", CommitStep::kSent, AtStep::kCrashAndRestart, 20},
        Case{"StoppedBeforeTheCommitWasDone", CommitStep::kStatementAnswered,
             AtStep::kCrashAndRestart, 20},
        Case{"StoppedAfterTheCommitItsAnswerLost", CommitStep::kStatementAnswered,
             AtStep::kCrashAfterCommitLostAnswer, 20},
        Case{"StoppedAndStayingDown", CommitStep::kStatementAnswered, AtStep::kCrashAndStayDown, 3},
        Case{"StoppedAfterTheAnswer", CommitStep::kCommitAnswered, AtStep::kCrashAndRestart, 20}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace database_engine
