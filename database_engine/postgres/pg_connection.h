// One connection to a PostgreSQL server: opened from a libpq connection URI, its statements
// prepared once, its transactions, and the translation of the server's errors into the engine's.
// The only files that include libpq-fe.h sit in this folder.
//
// Every wait on the server is bounded (session_options.h): the socket is non-blocking, and each
// operation waits on it with poll() up to its deadline. One that passes cancels what was sent
// (by a short-lived process of its own, since libpq's cancel blocks on the network), drops the
// connection and fails with "connection lost" saying that the network or the server did not
// answer in N s; the next operation connects again.
//
// A connection that drops (the server restarted, the network gone) fails the operation in
// progress with "connection lost": nothing of a change in progress is stored, since the server
// rolls an unfinished transaction back. A change whose commit had gone out when its answer was
// lost is the one case the client cannot know at once: its transaction id travels back with the
// change's own results, ahead of the commit's answer (one round trip still), and on a new
// connection within the deadline the server is asked what became of that transaction. Committed
// is the change's success, rolled back its failure with nothing stored, and no answer (or no id
// received) is "outcome unknown" (3030), with how to find out.
//
// A connection used in a process forked from the one that made it (a script's worker) never
// speaks on the parent's session, whose socket the child holds a copy of: it lets go of its copy
// without a word to the server and connects anew. A transaction or copy in progress at the fork
// is the parent's: the child's next step in it fails with "connection lost" and writes nothing.
#ifndef DATABASE_ENGINE_POSTGRES_PG_CONNECTION_H_
#define DATABASE_ENGINE_POSTGRES_PG_CONNECTION_H_

#include <libpq-fe.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_engine/postgres/session_options.h"
#include "database_engine/transaction_guard.h"

namespace database_engine::postgres {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement of the engine's own (its SQL names only the schema's identifiers, quoted; values
// travel as parameters), prepared on a connection the first time it runs there.
struct Query {
  std::string name;  // the prepared statement's name on the server
  std::string sql;
  int parameter_count;
};

// The steps of a change sent with its commit, at which a test may stop the server: the whole
// exchange sent, nothing read yet; the change's own results (and its transaction id) read; the
// commit's answer read.
enum class CommitStep { kSent, kStatementAnswered, kCommitAnswered };
// Called at each step with the session's socket; for tests only (none by default).
void SetCommitHookForTesting(std::function<void(CommitStep step, int socket)> hook);

class Connection {
 public:
  // Connects to the server of `uri` (a libpq connection URI) and sets the session up: UTF-8,
  // ISO dates, and `lock_wait` as the longest wait for a lock. A server that cannot be reached or
  // refuses the login fails with "no such database" and the server's message, less any password.
  static std::shared_ptr<Connection> Open(const std::string& uri,
                                          std::chrono::milliseconds lock_wait);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The URI with any password masked, in quotes: how descriptions name the database.
  const std::string& described_name() const { return described_name_; }
  bool closed() const { return !open_; }
  // Ends this object's use of its session: a healthy idle session is kept for the next
  // connection to the same URI (idle_connections.h), any other is ended.
  void Close();
  // Whether the present session was kept from an earlier connection rather than made for this
  // one: a failure of its first statement may be a session that died while it waited.
  bool reused() const { return reused_; }

  // How long an answer is waited for (the URI's answer_timeout).
  std::chrono::milliseconds answer_wait() const { return options_.answer_wait; }

  // Runs `query` with text parameters (nullopt is NULL) and gives its result; a failure raises
  // the engine's error with `doing` ("reading the table Expenses") in its description. One round
  // trip, also on the query's first use on the session (its prepare goes in the same exchange),
  // and also when it is the first statement of a transaction (the BEGIN goes with it).
  Result Run(const Query& query, const std::vector<std::optional<std::string>>& parameters,
             std::string_view doing);
  // Runs several queries in one exchange, in one snapshot when outside a transaction, and gives
  // their results in order. A failure of the first raises; one of a later query gives a null
  // result for it and those after it (the server skips them), for a caller whose later queries
  // are a guess it can do without.
  struct Statement {
    const Query* query;
    const std::vector<std::optional<std::string>>* parameters;
  };
  std::vector<Result> RunTogether(const std::vector<Statement>& statements, std::string_view doing);
  // Runs `query` as a transaction of its own, committed in the same exchange (one round trip),
  // outside any transaction. An answer lost after the commit went out is resolved as the header
  // says: the result as it came before the loss when the server committed, an error otherwise.
  Result RunCommitted(const Query& query, const std::vector<std::optional<std::string>>& parameters,
                      std::string_view doing);
  // Runs one of the engine's own fixed commands (SET ..., FETCH ...; no value of a caller's in
  // it) and gives its result.
  Result Execute(const std::string& sql, std::string_view doing);
  // A transaction (Transaction below holds one for a scope): Begin (`begin` is the BEGIN command,
  // with its isolation level if any; it goes out with the transaction's first statement), then
  // Commit (which ends the transaction even when it fails: the server rolls back a transaction
  // whose commit failed; an answer lost after it went out is resolved as for RunCommitted) or
  // Rollback (which never fails: a dropped connection has rolled back already).
  void Begin(const char* begin = "BEGIN");
  void Commit();
  void Rollback();

  // COPY ... FROM STDIN (`copy` is one of the engine's own commands, naming no value of a
  // caller's): BeginCopy starts it, PutCopyData sends rows in the server's text format (values
  // travel as data, never as SQL), EndCopy ends it and gives the number of rows stored; a
  // failure of the copy raises as Run does. A copy still open when the transaction rolls back is
  // abandoned first, so that the connection stays usable.
  void BeginCopy(const std::string& copy, std::string_view doing);
  void PutCopyData(std::string_view data, std::string_view doing);
  int64_t EndCopy(std::string_view doing);

  // For a reader that listens for notifications (its LISTEN runs by Execute): reads what the
  // server sent meanwhile without waiting, and gives the payloads of the notifications on
  // `channel` among it. A session that dropped raises "connection lost" (its LISTEN went with
  // it). `session()` tells sessions apart (0 with none), so that a listener sees when a
  // reconnection needs its LISTEN again.
  std::vector<std::string> TakeNotifications(std::string_view channel, std::string_view doing);
  int session() const;
  // Asks the server to cancel the statement that the connection's session runs, from any
  // thread, holding the caller for two forks at the most (libpq's own cancel connects to the
  // server anew and waits without a bound, for ever on a stalled network, so a process of its
  // own sends it). The cancel goes to the session of the latest exchange, whichever that is
  // after a reconnection. With no statement running it cancels nothing, or the next one if that
  // is just being sent: a caller cancels only what it no longer wants.
  void CancelFromAnotherThread();

 private:
  using Clock = std::chrono::steady_clock;
  struct Command;
  class Broken;

  Connection(std::string uri, std::chrono::milliseconds lock_wait);
  void Connect();
  // A new session for the URI within `deadline`; raises "no such file" when there is none.
  PGconn* NewSession(Clock::time_point deadline);
  // Ends the present session after a failure: nothing more is read or sent on it.
  void Drop();
  // Sends `commands` in one exchange (a pipeline when there are several) and reads one result
  // for each into `results`, in order, as they come; `commit` names the exchange's COMMIT and
  // transaction id query, for the test hook. Raises Broken when the connection fails or the
  // deadline passes.
  void Exchange(const std::vector<Command>& commands, std::vector<Result>& results,
                bool committing);
  // The commands that prepare `query` on the session first, when it is not prepared there yet.
  void AddPrepare(const Query& query, std::vector<Command>& commands);
  // Raises "connection lost" after `broken`, naming what was being done; a wait that ran out
  // says so with its length.
  [[noreturn]] void RaiseBroken(const Broken& broken, std::string_view doing);
  // After the answer to a commit was lost: whether the server committed `xid` (asked on a new
  // connection within the deadline); raises "outcome unknown" when that cannot be learnt.
  bool CommittedAfterLoss(const std::optional<std::string>& xid, const Broken& broken,
                          std::string_view doing);
  // The results of a committing exchange whose answer `broken` interrupted: raises unless the
  // server is found to have committed.
  void ResolveLostCommit(const std::vector<Result>& results, size_t xid_index, const Broken& broken,
                         std::string_view doing);
  // Connects again when the connection has dropped since the last operation; outside a
  // transaction only (inside one, what the transaction did is gone with the connection). The
  // cancel handle follows the session it leaves.
  void EnsureConnected(std::string_view doing);
  void EnsureSession(std::string_view doing);
  [[noreturn]] void Fail(const PGresult* result, std::string_view doing);
  // Ends a copy in progress without storing anything of it and reads the server's answer; false
  // (the session dropped) when that failed.
  bool AbandonCopy();
  // Rolls back the transaction that a failed statement left open on the server (a change sent
  // with its BEGIN and COMMIT stops at its failure); a session that fails meanwhile is dropped.
  void EndFailedTransaction();
  // The session's settings, when they could not go in its startup options.
  void SetUp();
  // Lets go of a session made by another process (the parent of a fork) without a word to the
  // server; true when a transaction or copy was in progress on it.
  bool LeaveInheritedSession();
  // The same, failing with "connection lost" when something was in progress on it: the
  // parent's, which this process must not continue.
  void EnsureOwnSession(std::string_view doing);

 public:
  // The SQLSTATE and the constraint named by the last failure that the server reported, so that
  // a caller can tell one constraint's failure (a duplicate id) from another's.
  struct ServerFailure {
    std::string state;
    std::string constraint;
  };
  const ServerFailure& last_failure() const { return last_failure_; }

 private:
  ServerFailure last_failure_;

  std::string uri_;
  std::string described_name_;
  std::chrono::milliseconds lock_wait_;
  SessionOptions options_;
  Clock::time_point deadline_;  // of the operation in progress
  // The BEGIN command of a transaction begun whose first statement has not gone out yet.
  std::string pending_begin_;
  bool open_ = false;         // from Connect to Close; handle_ may be none meanwhile
  PGconn* handle_ = nullptr;  // the present session, if any
  pid_t owner_ = 0;           // the process that made or took the present session
  bool in_transaction_ = false;
  bool read_only_ = false;  // the transaction in progress was begun READ ONLY
  // Whether the statement in progress may be storing a change, so that losing the connection is
  // told as the loss of that change, not of a read.
  bool changing_ = false;
  bool copying_ = false;  // a COPY FROM STDIN is in progress
  bool reused_ = false;
  // The statements prepared on the present session, name to SQL: a session kept from another
  // connection may have prepared a name with other SQL (a table made again in another case).
  std::map<std::string, std::string> prepared_;
  // The cancel handle of the session the latest exchange runs on, and that session's process
  // on the server (0: none); under cancel_mutex_, which CancelFromAnotherThread takes.
  std::mutex cancel_mutex_;
  PGcancel* canceller_ = nullptr;
  int canceller_session_ = 0;
};

// Rolls back on scope exit unless committed: `Transaction transaction(connection)`, or with the
// BEGIN command of an isolation level as a second argument.
using Transaction = TransactionGuard<Connection>;

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_PG_CONNECTION_H_
