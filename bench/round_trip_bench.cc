// Round trips per action of the expense class on a PostgreSQL server, and what they cost on a
// server far away. The class (Ledgerkit, late-bound as a script reaches it) talks to the test
// run's server through a loopback relay of the benchmark's own, which counts the round trips it
// carries and holds each direction's bytes for half a round trip:
//
//   - each action's round trips, printed beside its goal (one; an open on a new connection: what
//     the login needs, plus one);
//   - each action's time at 20 ms and 50 ms round trip, paired with a raw libpq round trip
//     ("SELECT 1") through the same relay, as a multiple of it (goal: 1.2 at most).
//
//   round_trip_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// Needs a server: run it through scripts/with-postgres (scripts/bench does).
#include <libpq-fe.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/com_ptr.h"
#include "automation/host/client.h"
#include "automation/testing/temporary_directory.h"
#include "bench/ledgerkit_late_bound.h"
#include "bench/paired.h"
#include "database_engine/testing/tcp_relay.h"
#include "database_engine/testing/test_database.h"

namespace {

using automation::ComPtr;
using automation::IDispatch;
using bench::Goal;
using bench::RequireOk;
using bench::Side;
using database_engine::testing::Backend;
using database_engine::testing::ExecRaw;
using database_engine::testing::TcpRelay;
using database_engine::testing::TestDatabase;

constexpr int kRows = 20000;

// The benchmark's table, its relays and the URIs that reach it through them.
struct Setup {
  TestDatabase table{Backend::kServer};
  // To the server's socket, where logins need no password: the actions.
  TcpRelay relay{database_engine::testing::TestServerSocketTarget()};
  // To its TCP port, with a password login (SCRAM), as on a server elsewhere: a new connection.
  TcpRelay password_relay{database_engine::testing::TestServerTcpTarget()};
  automation::testing::TemporaryDirectory directory{"round-trip-bench"};
  std::string passfile;

  Setup() {
    ExecRaw(table.name(),
            "INSERT INTO \"Expenses\" (\"EmployeeId\", \"ExpenseType\", \"AmountSpent\", "
            "\"Description\", \"DatePurchased\", \"DateSubmitted\") SELECT 'E' || g, 'MEALS', "
            "125000, 'Expense ' || g, timestamp '2024-01-01', timestamp '2024-01-02' FROM "
            "generate_series(1, " +
                std::to_string(kRows) + ") AS g");
    // The run's password file names the server's own port; the relay's differs.
    const char* given = std::getenv("PGPASSFILE");
    std::ifstream in(given != nullptr ? given : "");
    std::string line;
    std::getline(in, line);
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      throw std::runtime_error("no password file of the test server (PGPASSFILE)");
    }
    passfile = directory.File("pgpass");
    std::ofstream(passfile) << line.substr(0, first) << ":*" << line.substr(second) << "\n";
    ::chmod(passfile.c_str(), 0600);
  }

  std::string Uri(const char* extra = "sslmode=disable") const {
    return "postgresql://expense@127.0.0.1:" + std::to_string(relay.port()) + "/expense_test?" +
           extra + "&options=-csearch_path%3D" + table.schema();
  }
  std::string PasswordUri(const char* extra) const {
    return "postgresql://expense@127.0.0.1:" + std::to_string(password_relay.port()) +
           "/expense_test?" + extra + "&passfile=" + passfile + "&options=-csearch_path%3D" +
           table.schema();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

automation::DISPID Dispid(IDispatch* detail, const char16_t* name) {
  return automation::DispidOfName(detail, name);
}

// ---- Counts

double RoundTripsOf(TcpRelay& relay, const std::function<void()>& action) {
  relay.ResetCount();
  action();
  return static_cast<double>(relay.round_trips());
}

// ---- Times

// A raw libpq session through the relay that makes one round trip per call.
class RawRoundTrip {
 public:
  explicit RawRoundTrip(const std::string& uri) : handle_(PQconnectdb(uri.c_str())) {
    if (PQstatus(handle_) != CONNECTION_OK) {
      throw std::runtime_error(std::string("raw connection: ") + PQerrorMessage(handle_));
    }
  }
  ~RawRoundTrip() { PQfinish(handle_); }
  void Once() { PQclear(PQexec(handle_, "SELECT 1")); }

 private:
  PGconn* handle_;
};

// An action of the class at a round trip of `round_trip_ms`, paired with a raw round trip.
std::pair<Side, Side> AtRoundTrip(
    int round_trip_ms, const char* label,
    const std::function<std::function<void()>(ComPtr<IDispatch>)>& make) {
  Setup& setup = TheSetup();
  setup.relay.SetOneWayDelay(std::chrono::microseconds(round_trip_ms * 500));
  auto detail = std::make_shared<ComPtr<IDispatch>>(bench::DetailOn(setup.Uri()));
  auto raw = std::make_shared<RawRoundTrip>(setup.Uri());
  std::function<void()> action = make(*detail);
  action();  // each statement's first use on the session is behind it
  return {bench::Timed(label, [action, detail] { action(); }),
          bench::Timed("one raw round trip", [raw] { raw->Once(); })};
}

std::function<void()> Invoking(IDispatch* detail, const char16_t* method, const char* what) {
  const automation::DISPID id = Dispid(detail, method);
  return [detail, id, what] { RequireOk(detail, id, what); };
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("EXPENSE_TEST_POSTGRES_URI") == nullptr) {
    std::cerr << "round_trip_bench: no server; run it through scripts/with-postgres "
                 "(scripts/bench does), which starts a throwaway one\n";
    return 1;
  }
  bench::Suite suite("round_trip_bench", argc, argv);

  // Round trips, on a session that has used no statement yet where the action allows it.
  const auto count = [&](const std::string& name, double goal,
                         const std::function<double(Setup&)>& measure) {
    suite.AddFigure("Round trips: " + name, "round trips", Goal::AtMost(goal),
                    [measure] { return measure(TheSetup()); });
  };
  // A new connection to a database this process has opened before (the first still holds its
  // session, so no kept one serves): the login, then the check and the first row together.
  const auto second_connection = [](Setup& s, const char* ssl) {
    ComPtr<IDispatch> first = bench::DetailOn(s.PasswordUri(ssl));
    return RoundTripsOf(s.password_relay, [&] { bench::DetailOn(s.PasswordUri(ssl)); });
  };
  count("open on a new connection, password login (3), sslmode=disable", 4,
        [&](Setup& s) { return second_connection(s, "sslmode=disable"); });
  count("open on a new connection, password login (3), sslmode left open (prefer)", 5,
        [&](Setup& s) { return second_connection(s, "sslmode=prefer"); });
  suite.AddFigure(
      "Round trips: open on a new connection, first open of the database in the "
      "process, password login (3), sslmode=disable",
      "round trips", Goal::Stated(), [] {
        Setup& s = TheSetup();
        return RoundTripsOf(s.password_relay, [&] {
          bench::DetailOn(s.PasswordUri("sslmode=disable&application_name=first"));
        });
      });
  count("open on a kept session", 1, [](Setup& s) {
    bench::DetailOn(s.Uri("sslmode=disable&application_name=kept"));  // leaves its session kept
    return RoundTripsOf(s.relay,
                        [&] { bench::DetailOn(s.Uri("sslmode=disable&application_name=kept")); });
  });
  const auto per_action = [&](const std::string& name, const char16_t* method) {
    count(name + ", first use on a session", 1, [method](Setup& s) {
      ComPtr<IDispatch> detail = bench::DetailOn(s.Uri());
      return RoundTripsOf(s.relay, Invoking(detail.get(), method, "the action"));
    });
    count(name, 1, [method](Setup& s) {
      ComPtr<IDispatch> detail = bench::DetailOn(s.Uri());
      const std::function<void()> action = Invoking(detail.get(), method, "the action");
      action();
      return RoundTripsOf(s.relay, action);
    });
  };
  per_action("MoveNext", u"MoveNext");
  per_action("Insert", u"Insert");
  per_action("Update", u"Update");
  per_action("Delete and the move after it", u"Delete");
  count("Delete of the last row", 1, [](Setup& s) {
    ComPtr<IDispatch> detail = bench::DetailOn(s.Uri());
    RequireOk(detail.get(), Dispid(detail.get(), u"MoveLast"), "MoveLast");
    return RoundTripsOf(s.relay, Invoking(detail.get(), u"Delete", "Delete"));
  });

  for (int round_trip_ms : {20, 50}) {
    const std::string at = " at " + std::to_string(round_trip_ms) + " ms / one round trip";
    const auto timed = [&](const std::string& name, const char16_t* method) {
      suite.AddPair(
          name + at, Goal::RatioAtMost(1.2),
          [round_trip_ms, name, method] {
            return AtRoundTrip(round_trip_ms, name.c_str(),
                               [method](const ComPtr<IDispatch>& detail) {
                                 return Invoking(detail.get(), method, "the action");
                               });
          },
          bench::Options{.rounds = 9, .round_ms = round_trip_ms * 3});
    };
    timed("MoveNext", u"MoveNext");
    timed("Insert", u"Insert");
    timed("Update", u"Update");
    timed("Delete and the move after it", u"Delete");
  }
  return suite.Run();
}
