// Network faults between the engine and its server, for real: the engine reaches the test run's
// server through a loopback TCP relay of the test's own, which stalls (every socket left open,
// no byte moving) or cuts every connection. Each case times the failure against the deadline the
// URI gives (2 s), checks that a failed change stored nothing, that the next action connects
// anew, and that neither a thread nor a connection is left behind. Every wait of the test itself
// is bounded: an engine that waited without a deadline fails the test, and the relay's cut then
// frees it.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_reader.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/session_options.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/tcp_relay.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using std::chrono::milliseconds;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::Raised;
using testing::RaisedBy;
using testing::TcpRelay;
using testing::TestDatabase;

constexpr milliseconds kDeadline{2000};
// What the test waits at most for one action: well past the deadline and its margin.
constexpr milliseconds kTestBound{8000};

int ThreadCount() {
  int threads = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) threads += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return threads;
}

struct Timed {
  Raised raised;
  milliseconds took{0};
};

// Runs `action` on a thread of its own and waits at most kTestBound for it; one that has not
// returned by then fails the test and is freed by cutting the relay's connections.
Timed RunBounded(TcpRelay& relay, const std::function<void()>& action) {
  const auto started = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] { return RaisedBy(action); });
  if (running.wait_for(kTestBound) != std::future_status::ready) {
    ADD_FAILURE() << "the action had not returned after " << kTestBound.count() << " ms";
    relay.Forward();
    relay.CutAll();
  }
  Timed timed;
  timed.raised = running.get();
  timed.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  return timed;
}

// Waits (bounded) until the relay carries `connections` client connections.
void ExpectOpenConnectionsBecome(const TcpRelay& relay, int connections) {
  for (int i = 0; i < 100 && relay.open_connections() != connections; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(relay.open_connections(), connections);
}

// Drops every packet to and from one loopback port, as a cut cable or a firewall that drops does
// (no reset, no answer: the kernel retransmits until it gives up), with a table of packet filter
// rules of the test's own, removed by the destructor. Only loopback traffic on that port is
// touched. Needs root and nft (the nftables package).
class DroppedPort {
 public:
  explicit DroppedPort(uint16_t port)
      : table_("expense_test_" + std::to_string(::getpid()) + "_" + std::to_string(port)) {
    const std::string p = std::to_string(port);
    ok_ = Nft("add table inet " + table_ + "\nadd chain inet " + table_ +
              " out { type filter hook output priority 0; }\nadd rule inet " + table_ +
              " out oifname \"lo\" tcp dport " + p + " drop\nadd rule inet " + table_ +
              " out oifname \"lo\" tcp sport " + p + " drop\n");
  }
  ~DroppedPort() {
    if (ok_) Nft("delete table inet " + table_ + "\n");
  }
  DroppedPort(const DroppedPort&) = delete;
  DroppedPort& operator=(const DroppedPort&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool Nft(const std::string& rules) {
    FILE* nft = ::popen("nft -f - 2>&1", "w");
    if (nft == nullptr) return false;
    const bool written = std::fwrite(rules.data(), 1, rules.size(), nft) == rules.size();
    return ::pclose(nft) == 0 && written;
  }

  std::string table_;
  bool ok_ = false;
};

class ServerNetworkFaultTest : public ::testing::Test {
 protected:
  ServerNetworkFaultTest() : relay_(testing::TestServerSocketTarget()) {
    for (const char* employee : {"E1", "E2", "E3"}) {
      ExecRaw(database_.name(),
              std::string("INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('") + employee + "')");
    }
  }

  // The table through the relay, with the test's short deadlines.
  std::u16string RelayedName() const {
    return Utf16FromUtf8("postgresql://expense@127.0.0.1:" + std::to_string(relay_.port()) +
                         "/expense_test?answer_timeout=2&connect_timeout=2&sslmode=disable&"
                         "options=-csearch_path%3D" +
                         database_.schema());
  }

  // A failure of the deadline's kind, in time: not before the deadline, and within it + 10%.
  static void ExpectTimedOut(const Timed& timed, int32_t number) {
    EXPECT_EQ(timed.raised.number, number) << timed.raised.description;
    EXPECT_NE(timed.raised.description.find("did not answer in 2 s"), std::string::npos)
        << timed.raised.description;
    EXPECT_NE(timed.raised.description.find("127.0.0.1"), std::string::npos)
        << timed.raised.description;
    EXPECT_GE(timed.took, kDeadline - milliseconds(50));
    EXPECT_LE(timed.took, kDeadline * 11 / 10);
  }

  TestDatabase database_{Backend::kServer};
  TcpRelay relay_;
};

TEST_F(ServerNetworkFaultTest, AStallAfterAnAnsweredMoveEndsTheNextMoveAtTheDeadline) {
  const int threads = ThreadCount();
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  recordset->MoveFirst();
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
  relay_.Stall();
  const Timed move = RunBounded(relay_, [&] { recordset->MoveNext(); });
  ExpectTimedOut(move, engine_error::kConnectionLost);
  // A move stores nothing, so its failure says nothing of a change.
  EXPECT_EQ(move.raised.description.find("change"), std::string::npos) << move.raised.description;
  // The cursor still stands where it stood.
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
  // While the network stays stalled, the next action's connect is bounded too.
  const Timed again = RunBounded(relay_, [&] { recordset->MoveNext(); });
  EXPECT_EQ(again.raised.number, engine_error::kConnectionLost) << again.raised.description;
  EXPECT_LE(again.took, kDeadline * 11 / 10);

  relay_.Forward();
  recordset->MoveNext();  // a new connection
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E2");
  // The stalled sessions and the cancel's connection are all gone; only the new one is left.
  ExpectOpenConnectionsBecome(relay_, 1);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(ServerNetworkFaultTest, PacketsDroppedOnTheWayEndAMoveAndAChangeAtTheDeadline) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping packets takes root (nftables)";
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  recordset->MoveFirst();
  ASSERT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
  {
    DroppedPort dropped(relay_.port());
    ASSERT_TRUE(dropped.ok()) << "nft could not add the test's rules";
    const Timed move = RunBounded(relay_, [&] { recordset->MoveNext(); });
    EXPECT_EQ(move.raised.number, engine_error::kConnectionLost) << move.raised.description;
    EXPECT_LE(move.took, kDeadline * 11 / 10);
    EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
    // A change whose packets never arrive: its outcome cannot be learnt on the dropped network,
    // so the engine says it is unknown, never that it was stored.
    const Timed change = RunBounded(relay_, [&] {
      recordset->Edit();
      recordset->SetCollect(u"Description", Variant::String(u"dropped"));
      recordset->Update();
    });
    EXPECT_NE(change.raised.number, 0) << "a change over a dropped network answered success";
    EXPECT_LE(change.took, kDeadline * 2 * 11 / 10);  // the connect, then the answer
  }
  // Nothing of it reached the server, and the next action connects anew.
  EXPECT_EQ(QueryRaw(database_.name(),
                     "SELECT count(*) FROM \"Expenses\" WHERE \"Description\" = 'dropped'"),
            "0");
  recordset->MoveFirst();
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E1");
}

TEST_F(ServerNetworkFaultTest, OpeningThroughAStalledNetworkFailsAtTheConnectDeadline) {
  relay_.Stall();
  const Timed opening =
      RunBounded(relay_, [&] { SharedEngine().Workspaces(0).OpenDatabase(RelayedName()); });
  ExpectTimedOut(opening, engine_error::kNoSuchFile);
  relay_.Forward();
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  EXPECT_EQ(db->OpenRecordset(u"Expenses")->FieldValue(u"EmployeeId").ToString(), u"E1");
}

TEST_F(ServerNetworkFaultTest, AStallWhileAChangeAwaitsItsCommitSaysTheOutcomeIsUnknown) {
  // Table of cases: the change, and what the table holds when it was stored.
  struct Case {
    const char* name;
    std::function<void(Recordset&)> change;
    const char* stored_query;  // 1 when the change is in the table
  };
  const Case cases[] = {
      {"insert",
       [](Recordset& recordset) {
         recordset.AddNew();
         recordset.SetCollect(u"EmployeeId", Variant::String(u"NEW"));
         recordset.Update();
       },
       "SELECT count(*) FROM \"Expenses\" WHERE \"EmployeeId\" = 'NEW'"},
      {"update",
       [](Recordset& recordset) {
         recordset.MoveFirst();
         recordset.Edit();
         recordset.SetCollect(u"Description", Variant::String(u"changed"));
         recordset.Update();
       },
       "SELECT count(*) FROM \"Expenses\" WHERE \"Description\" = 'changed'"},
      {"delete",
       [](Recordset& recordset) {
         recordset.MoveLast();
         recordset.Delete();
       },
       "SELECT 1 - count(*) FROM \"Expenses\" WHERE \"EmployeeId\" = 'E3'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
    auto recordset = db->OpenRecordset(u"Expenses");
    // The change's statements go out, then the network stalls before any answer comes back. The
    // server cannot answer before the stall: a session of the test's own (not through the
    // relay) holds a lock that the change waits for, and lets it go once the relay stalls.
    PGconn* blocker = PQconnectdb(database_.name().c_str());
    ASSERT_EQ(PQstatus(blocker), CONNECTION_OK) << PQerrorMessage(blocker);
    PGresult* locked = PQexec(blocker, "BEGIN; LOCK TABLE \"Expenses\" IN SHARE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(blocker);
    PQclear(locked);
    postgres::SetCommitHookForTesting([&](postgres::CommitStep step, int) {
      if (step != postgres::CommitStep::kSent) return;
      relay_.Stall();
      PQclear(PQexec(blocker, "COMMIT"));
    });
    const Timed changing = RunBounded(relay_, [&] { test.change(*recordset); });
    postgres::SetCommitHookForTesting(nullptr);
    PQfinish(blocker);
    ExpectTimedOut(changing, engine_error::kOutcomeUnknown);
    EXPECT_NE(changing.raised.description.find("may or may not have been stored"),
              std::string::npos)
        << changing.raised.description;
    EXPECT_NE(changing.raised.description.find("Read the row again"), std::string::npos);
    relay_.Forward();
    // Whatever the server did, a new read tells it, on a new connection.
    recordset->MoveFirst();
    const std::string stored = QueryRaw(database_.name(), test.stored_query);
    EXPECT_TRUE(stored == "0" || stored == "1") << stored;
    recordset->Close();
    db->Close();
    ExecRaw(database_.name(),
            "DELETE FROM \"Expenses\"; INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E1'), "
            "('E2'), ('E3')");
  }
}

TEST_F(ServerNetworkFaultTest, AServerThatStopsAnsweringMidCommitIsCancelledAndLeftAtTheDeadline) {
  // A commit that would take 30 s: the server is busy, the network fine.
  ExecRaw(database_.name(),
          "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN PERFORM pg_sleep(30); RETURN NULL; END $$; "
          "CREATE CONSTRAINT TRIGGER slow AFTER UPDATE ON \"Expenses\" DEFERRABLE INITIALLY "
          "DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  recordset->Edit();
  recordset->SetCollect(u"Description", Variant::String(u"changed"));
  const Timed changing = RunBounded(relay_, [&] { recordset->Update(); });
  ExpectTimedOut(changing, engine_error::kOutcomeUnknown);
  // The engine cancelled the commit it gave up on: the server ends it without storing, and
  // its session goes (bounded wait).
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COMMIT%' AND state = 'active'";
  std::string left = "?";
  for (int i = 0; i < 100 && (left = QueryRaw(database_.name(), sleeping)) != "0"; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(left, "0");
  EXPECT_EQ(QueryRaw(database_.name(),
                     "SELECT count(*) FROM \"Expenses\" WHERE \"Description\" = 'changed'"),
            "0");
  ExpectOpenConnectionsBecome(relay_, 0);
  // The next action connects anew and reads what the table holds.
  recordset->MoveLast();
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E3");
}

TEST_F(ServerNetworkFaultTest, ACutConnectionFailsAtOnceAndTheNextActionConnectsAnew) {
  auto db = SharedEngine().Workspaces(0).OpenDatabase(RelayedName());
  auto recordset = db->OpenRecordset(u"Expenses");
  // Cut while idle: found before anything is sent, so the move simply goes on a new session.
  relay_.CutAll();
  recordset->MoveNext();
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E2");
  // Cut while a read waits for its answer: the failure comes at once, not at the deadline.
  relay_.Stall();
  std::thread cutter([&] {
    std::this_thread::sleep_for(milliseconds(300));
    relay_.CutAll();
    relay_.Forward();
  });
  const Timed move = RunBounded(relay_, [&] { recordset->MoveNext(); });
  cutter.join();
  EXPECT_EQ(move.raised.number, engine_error::kConnectionLost) << move.raised.description;
  EXPECT_EQ(move.raised.description.find("change"), std::string::npos) << move.raised.description;
  EXPECT_LT(move.took, kDeadline);
  recordset->MoveNext();
  EXPECT_EQ(recordset->FieldValue(u"EmployeeId").ToString(), u"E3");
}

// The ledger's reader is interrupted from the window's thread, which must never wait on the
// network: through a stalled one, the cancel goes from a process of its own and the call
// returns at once.
TEST_F(ServerNetworkFaultTest, AReadersInterruptThroughAStalledNetworkReturnsAtOnce) {
  std::unique_ptr<ExpenseReader> reader =
      ExpenseReader::Open(automation::Utf8FromUtf16(RelayedName()));
  ASSERT_EQ(reader->Total({}).count, 3);
  relay_.Stall();
  const Timed interrupt = RunBounded(relay_, [&] { reader->Interrupt(); });
  EXPECT_EQ(interrupt.raised.number, 0) << interrupt.raised.description;
  EXPECT_LT(interrupt.took, kDeadline);
  // Nothing of the cancel is left to reach the server later. The reader goes on anew: at once,
  // or after one read that finds its session cut, as any action after a cut.
  relay_.CutAll();
  relay_.Forward();
  const Raised after_cut = RaisedBy([&] { (void)reader->Total({}); });
  if (after_cut.number != 0) {
    EXPECT_EQ(after_cut.number, engine_error::kConnectionLost) << after_cut.description;
  }
  EXPECT_EQ(reader->Total({}).count, 3);
}

// After a reconnection the cancel reaches the session the reader's question runs on now, not
// the one that was cut.
TEST_F(ServerNetworkFaultTest, AReadersInterruptAfterAReconnectionStopsTheQuestionOnTheNewSession) {
  // An answer deadline and a lock wait past the test's bound: only the cancel can end the
  // question in time.
  std::string name = automation::Utf8FromUtf16(RelayedName());
  name.replace(name.find("answer_timeout=2"), 16, "answer_timeout=60");
  const milliseconds lock_wait = LockWait();
  SetLockWait(std::chrono::minutes(1));
  std::unique_ptr<ExpenseReader> reader = ExpenseReader::Open(name);
  SetLockWait(lock_wait);
  ASSERT_EQ(reader->Total({}).count, 3);
  relay_.CutAll();
  ExpectOpenConnectionsBecome(relay_, 0);
  // Another program holds the table; the reader's next question connects anew and waits there.
  testing::OpenTransaction other(database_.name(), "", /*lock_out_readers=*/true);
  auto waiting = [&] {
    return QueryRaw(database_.name(),
                    "SELECT count(*) FROM pg_locks WHERE relation = '\"Expenses\"'::regclass "
                    "AND NOT granted");
  };
  auto question =
      std::async(std::launch::async, [&] { return RaisedBy([&] { (void)reader->Total({}); }); });
  for (int i = 0; i < 160 && waiting() != "1"; ++i) std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(waiting(), "1");
  reader->Interrupt();
  const bool stopped = question.wait_for(kTestBound) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the question was still waiting for the lock";
  other.End(/*commit=*/false);
  const Raised raised = question.get();
  if (stopped) {
    EXPECT_NE(raised.number, 0);
  }
}

TEST(ServerSessionOptions, TheUriSetsTheWaitsAndKeepsItsOwnOptions) {
  const postgres::SessionOptions plain =
      postgres::ReadSessionOptions("postgresql://clerk@db/ledger", milliseconds(5000));
  EXPECT_EQ(plain.libpq_uri, "postgresql://clerk@db/ledger");
  EXPECT_EQ(plain.connect_wait, milliseconds(10000));
  EXPECT_EQ(plain.answer_wait, milliseconds(30000));
  EXPECT_FALSE(plain.set_up_by_statement);

  const postgres::SessionOptions given = postgres::ReadSessionOptions(
      "postgresql://clerk@db/ledger?answer_timeout=7&connect_timeout=3&"
      "options=-csearch_path%3Dteam_a&keepalives_idle=60",
      milliseconds(5000));
  EXPECT_EQ(given.libpq_uri,
            "postgresql://clerk@db/ledger?connect_timeout=3&options=-csearch_path%3Dteam_a&"
            "keepalives_idle=60");
  EXPECT_EQ(given.connect_wait, milliseconds(3000));
  EXPECT_EQ(given.answer_wait, milliseconds(7000));
  std::string options;
  bool keepalives_idle_default = false;
  for (const auto& [key, value] : given.parameters) {
    if (key == "options") options = value;
    if (key == "keepalives_idle") keepalives_idle_default = true;
  }
  EXPECT_EQ(options, "-csearch_path=team_a -c DateStyle=ISO,YMD -c lock_timeout=5000");
  EXPECT_FALSE(keepalives_idle_default);  // the URI's own stays

  EXPECT_TRUE(postgres::ReadSessionOptions("postgresql:///?service=ledger", milliseconds(5000))
                  .set_up_by_statement);
  for (const char* bad :
       {"postgresql://db/l?answer_timeout=0", "postgresql://db/l?answer_timeout=",
        "postgresql://db/l?answer_timeout=2.5", "postgresql://db/l?connect_timeout=x"}) {
    const Raised raised = RaisedBy([&] { postgres::ReadSessionOptions(bad, milliseconds(5000)); });
    EXPECT_EQ(raised.number, engine_error::kNoSuchFile) << bad;
    EXPECT_NE(raised.description.find("whole number of seconds"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace database_engine
