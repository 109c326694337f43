#include "database_engine/postgres/pg_connection.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/client_uri_reading.h"
#include "database_engine/postgres/idle_connections.h"
#include "database_engine/server_name.h"
#include "database_engine/server_wait.h"

namespace database_engine::postgres {
namespace {

using namespace engine_error;

// The client library's or the server's message on one line, with every trace of a password of
// the URI taken out.
std::string ServerMessage(std::string message, const std::string& uri) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  return MaskedMessage(message, uri);
}

// What the server says outside any error (a notice of a statement, a warning that it is about to
// end the session): a warning or anything graver goes to standard error on one line, worded as
// the engine's and with every trace of the session's password taken out; notices and the lesser
// levels are the server's chatter about statements of the engine's own, which nobody can act
// on, and are dropped. The receiver's argument is the session itself, which outlives any one
// Connection (idle_connections.h).
void ReceiveNotice(void* session, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
  const std::string level = severity != nullptr ? severity : "WARNING";
  if (level == "NOTICE" || level == "INFO" || level == "LOG" || level == "DEBUG") return;
  auto* handle = static_cast<PGconn*>(session);
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  const char* detail = PQresultErrorField(notice, PG_DIAG_MESSAGE_DETAIL);
  std::string said = primary != nullptr ? primary : PQresultErrorMessage(notice);
  if (detail != nullptr) said += std::string(" (") + detail + ")";
  std::string server = PQhost(handle) != nullptr ? PQhost(handle) : "";
  if (const char* port = PQport(handle); port != nullptr && *port != '\0') {
    server += std::string(":") + port;
  }
  const char* password = PQpass(handle);
  std::string line = "Database engine: the database server '" + server + "' warns: " + said;
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (password != nullptr) line = MaskedMessageOfPassword(line, password);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The engine's number for a server error of SQLSTATE `state`.
int32_t NumberOfState(std::string_view state) {
  // Exact states must be tested before their two-character class. "22001" gives kValueTooLarge
  // here, while "22003" matches no exact state and falls to the class "22" as kValueNotStorable;
  // "23505" goes by its class to kChangeRefused.
  if (state == "55P03" || state == "40P01" || state == "40001") return kLocked;
  if (state == "2200H") return kNoMoreIds;  // the id sequence is used up
  if (state == "22001" || state == "54000") return kValueTooLarge;
  if (state.substr(0, 2) == "23") return kChangeRefused;  // a constraint of the table
  if (state.substr(0, 2) == "22") return kValueNotStorable;
  if (state == "53100" || state == "58030") return kIoError;
  if (state == "42P01") return kNoSuchTable;
  if (state == "42P07") return kFileExists;  // CREATE TABLE of a table that is there
  if (state == "25006" || state == "42501") return kReadOnly;
  if (state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03") {
    return kConnectionLost;
  }
  return kStoreFailure;
}

using Clock = std::chrono::steady_clock;

// Whether one of the engine's statements may store something: any but a query, and a query whose
// WITH holds a data-changing statement (the delete that reads the row after it).
bool ChangesData(std::string_view sql) {
  if (sql.starts_with("SELECT ")) return false;
  if (!sql.starts_with("WITH ")) return true;
  for (std::string_view verb : {"(DELETE ", "(UPDATE ", "(INSERT "}) {
    if (sql.find(verb) != std::string_view::npos) return true;
  }
  return false;
}

bool Failed(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

std::function<void(CommitStep, int)>& CommitHook() {
  static std::function<void(CommitStep, int)> hook;
  return hook;
}

// "30 s", "2.5 s".
std::string SecondsText(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  std::string text = std::to_string(wait.count() / 1000) + "." +
                     std::to_string(1000 + wait.count() % 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text + " s";
}

// The operation under way on this thread, for the host's hook (server_wait.h): the server's name
// as shown, and whether the host said to stop waiting, after which every wait of the operation
// ends at once, as at its deadline, and its error says whose word it was. Begun anew by each
// operation (BeginWaits in Connection::EnsureConnected and Connection::Commit).
thread_local std::string t_waiting_for;
thread_local bool t_stopped_waiting = false;

void BeginWaits(const std::string& server) {
  t_waiting_for = server;
  t_stopped_waiting = false;
}

// The host's hook, looked up once: null when the process exports none.
ExpenseServerWaitHookFunction HostWaitHook() {
  static const ExpenseServerWaitHookFunction hook =
      reinterpret_cast<ExpenseServerWaitHookFunction>(::dlsym(RTLD_DEFAULT, kServerWaitHookName));
  return hook;
}

// Waits until the session's socket is ready for `events` (or has failed) or `deadline` passes;
// false when it passed, or when the host said to stop waiting.
bool AwaitSocket(PGconn* handle, short events, Clock::time_point deadline) {
  const ExpenseServerWaitHookFunction hook = HostWaitHook();
  const Clock::time_point began = Clock::now();
  for (;;) {
    if (t_stopped_waiting) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (hook != nullptr) left = std::min(left, kServerWaitSlice);
    pollfd socket = {PQsocket(handle), events, 0};
    if (socket.fd < 0) return true;  // libpq finds the failure itself
    const int ready =
        ::poll(&socket, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (hook != nullptr) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
      if (hook(t_waiting_for.c_str(),
               static_cast<int>(std::min<int64_t>(waited.count(), INT_MAX))) != 0)
        t_stopped_waiting = true;
    }
  }
}

// How a wait that ended without an answer is told: at the person's word, or at the deadline.
std::string NoAnswerText(const std::string& server, std::chrono::milliseconds deadline) {
  if (t_stopped_waiting) {
    return "The database server " + server + " had not answered when you stopped waiting for it";
  }
  return "The network or the database server " + server + " did not answer in " +
         SecondsText(deadline);
}

// Asks the server to cancel what the session of `cancel` runs. libpq's cancel connects to the
// server anew and waits for it without a bound, forever on a stalled network, so it runs in a
// process of its own that ends itself after `life`: the child of a child, which holds no
// descriptor of this process and is reaped by the system; its parent ends at once and is waited
// for here. Nothing is left behind in this process, and the wait here is the two forks.
void CancelFromAfar(PGcancel* cancel, std::chrono::milliseconds life) {
  if (cancel == nullptr) return;
  const pid_t child = ::fork();
  if (child == 0) {
    // _Fork: no fork handlers run in a child of a process that may have had other threads.
    if (::_Fork() == 0) {
      // Only async-signal-safe calls from here: this process may have had other threads.
      ::close_range(3, ~0U, 0);
      ::signal(SIGALRM, SIG_DFL);
      sigset_t alarm;
      ::sigemptyset(&alarm);
      ::sigaddset(&alarm, SIGALRM);
      ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
      ::alarm(static_cast<unsigned>(std::max<int64_t>(1, life.count() / 1000)));
      char message[256];
      PQcancel(cancel, message, sizeof message);
    }
    ::_exit(0);
  }
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Cancels what the session of `handle` runs (see CancelFromAfar).
void CancelSessionOf(PGconn* handle, std::chrono::milliseconds life) {
  PGcancel* cancel = PQgetCancel(handle);
  if (cancel == nullptr) return;
  CancelFromAfar(cancel, life);
  PQfreeCancel(cancel);
}

}  // namespace

void SetCommitHookForTesting(std::function<void(CommitStep step, int socket)> hook) {
  CommitHook() = std::move(hook);
}

// One command of an exchange: a statement without parameters of its own (BEGIN, COMMIT, the
// transaction id query), a prepare, an execution of a prepared statement, or a request that the
// server send what it has answered so far (a flush: no result of its own).
struct Connection::Command {
  enum class Kind { kQuery, kPrepare, kExecute, kFlush };
  using Parameters = std::vector<std::optional<std::string>>;
  Kind kind;
  std::string text;  // the SQL (kQuery, kPrepare), or the statement's name (kExecute)
  std::string name;  // kPrepare
  int parameter_count = 0;
  const Parameters* parameters = nullptr;  // kExecute, kQuery

  static Command Query(std::string sql, const Parameters* parameters = nullptr) {
    return {Kind::kQuery, std::move(sql), "", 0, parameters};
  }
  static Command Prepare(const postgres::Query& query) {
    return {Kind::kPrepare, query.sql, query.name, query.parameter_count, nullptr};
  }
  static Command Execute(const std::string& name, const Parameters& parameters) {
    return {Kind::kExecute, name, "", 0, &parameters};
  }
  static Command Flush() { return {Kind::kFlush, "", "", 0, nullptr}; }
};

// Why an exchange stopped: the connection failed, or the deadline passed.
class Connection::Broken {
 public:
  bool timed_out = false;
  std::string message;  // libpq's, when the connection failed
};

std::shared_ptr<Connection> Connection::Open(const std::string& uri,
                                             std::chrono::milliseconds lock_wait) {
  // The constructor is private, so make_shared cannot be used. If Connect raises, the shared_ptr
  // destroys the object, and its Close finds no handle to end.
  std::shared_ptr<Connection> connection(new Connection(uri, lock_wait));
  connection->Connect();
  return connection;
}

Connection::Connection(std::string uri, std::chrono::milliseconds lock_wait)
    : uri_(std::move(uri)),
      described_name_("'" + MaskedServerName(uri_) + "'"),
      lock_wait_(lock_wait),
      options_(ReadSessionOptions(uri_, lock_wait)) {}

Connection::~Connection() {
  Close();
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  if (canceller_ != nullptr) PQfreeCancel(canceller_);
}

void Connection::Close() {
  LeaveInheritedSession();
  if (handle_ != nullptr) {
    if (IdleConnections* idle = IdleConnections::Shared(); idle != nullptr && !copying_) {
      idle->Give(uri_, lock_wait_, {handle_, std::move(prepared_)});
    } else {
      PQfinish(handle_);
    }
  }
  handle_ = nullptr;
  open_ = false;
  copying_ = false;
  pending_begin_.clear();
  prepared_.clear();
}

void Connection::Drop() {
  if (handle_ != nullptr) PQfinish(handle_);  // non-blocking: a goodbye that cannot go is dropped
  handle_ = nullptr;
  in_transaction_ = false;
  copying_ = false;
  pending_begin_.clear();
  prepared_.clear();
  // Sessions kept idle for the same server are as likely to have gone with this one.
  if (IdleConnections* idle = IdleConnections::Shared()) idle->Forget(uri_);
}

bool Connection::LeaveInheritedSession() {
  if (handle_ == nullptr || owner_ == ::getpid()) return false;
  const bool busy = (in_transaction_ && pending_begin_.empty()) || copying_;
  FinishInheritedSession(handle_);
  handle_ = nullptr;
  in_transaction_ = false;
  copying_ = false;
  pending_begin_.clear();
  prepared_.clear();
  return busy;
}

void Connection::EnsureOwnSession(std::string_view doing) {
  // An inherited session with nothing in progress is dropped silently; handle_ is then null, which
  // makes EnsureConnected connect.
  if (!LeaveInheritedSession()) return;
  RaiseEngineError(kConnectionLost,
                   "The connection to the database server " + described_name_ +
                       " came from the process that this one was forked from, in the middle of "
                       "that process's change, which this one must not continue: nothing was "
                       "stored while " +
                       std::string(doing) + ", and the next operation connects anew.");
}

PGconn* Connection::NewSession(Clock::time_point deadline) {
  // The URI as given (less the engine's own parameter), then the engine's settings for the
  // session and its defaults for what the URI leaves unset: later keys override the URI's.
  std::vector<const char*> keys = {"dbname"};
  std::vector<const char*> values = {options_.libpq_uri.c_str()};
  for (const auto& [key, value] : options_.parameters) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* handle = PQconnectStartParams(keys.data(), values.data(), /*expand_dbname=*/1);
  if (handle == nullptr) throw std::bad_alloc();
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  bool timed_out = false;
  while (PQstatus(handle) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    if (!AwaitSocket(handle, polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      timed_out = true;
      break;
    }
    polling = PQconnectPoll(handle);
  }
  if (!timed_out && polling == PGRES_POLLING_OK && PQstatus(handle) == CONNECTION_OK &&
      PQsetnonblocking(handle, 1) == 0) {
    // The server's notices go through the engine's message path, not raw to standard error.
    PQsetNoticeReceiver(handle, ReceiveNotice, handle);
    return handle;
  }
  const std::string message = ServerMessage(PQerrorMessage(handle), uri_);
  PQfinish(handle);
  if (timed_out && t_stopped_waiting) {
    RaiseEngineError(kNoSuchFile, NoAnswerText(described_name_, options_.connect_wait) +
                                      ", so no connection was made; try again when the network "
                                      "or the server is back.");
  }
  if (timed_out) {
    RaiseEngineError(kNoSuchFile, "The database server " + described_name_ +
                                      " could not be reached: the network or the server did not "
                                      "answer in " +
                                      SecondsText(options_.connect_wait) +
                                      " (connect_timeout in the address sets how long to wait).");
  }
  // A server whose certificate fails the check the URI asks for (sslmode=verify-full) may be
  // another machine posing as it: nothing was sent to it, not even the login.
  if (message.find("certificate") != std::string::npos) {
    RaiseEngineError(kNoSuchFile,
                     "The database server " + described_name_ +
                         " could not be trusted, so no connection was made: " + message +
                         ". Its certificate must name the host as the URI does and be signed "
                         "by the certificate authority given as sslrootcert.");
  }
  RaiseEngineError(kNoSuchFile, "The database server " + described_name_ +
                                    " could not be reached or refused the connection: " + message);
}

void Connection::Connect() {
  if (IdleConnections* idle = IdleConnections::Shared()) {
    IdleSession kept = idle->Take(uri_, lock_wait_);
    if (kept.handle != nullptr) {
      Close();
      handle_ = kept.handle;
      owner_ = ::getpid();
      open_ = true;
      prepared_ = std::move(kept.prepared);
      in_transaction_ = false;
      reused_ = true;
      return;
    }
  }
  // A URI that the client library would misread or refuse is refused here, in words of our own:
  // the client library's own message would quote the part it could not read. What it reads is
  // the URI less the engine's own parameter (session_options.h).
  if (const std::string problem = ServerNameProblem(options_.libpq_uri); !problem.empty()) {
    RaiseEngineError(kNoSuchFile, "The database server name " + described_name_ +
                                      " is not a connection URI that can be used: " + problem +
                                      ".");
  }
  PGconn* handle = NewSession(Clock::now() + options_.connect_wait);
  Close();
  handle_ = handle;
  owner_ = ::getpid();
  open_ = true;
  in_transaction_ = false;
  reused_ = false;
  try {
    SetUp();
  } catch (const Broken& broken) {
    Drop();
    RaiseBroken(broken, "setting up the session");
  }
}

void Connection::SetUp() {
  if (!options_.set_up_by_statement) return;
  deadline_ = Clock::now() + options_.answer_wait;
  std::vector<Command> commands;
  for (const std::string& setting : options_.set_up) commands.push_back(Command::Query(setting));
  std::vector<Result> results;
  Exchange(commands, results, /*committing=*/false);
  for (const Result& result : results) {
    if (Failed(result.get())) Fail(result.get(), "setting up the session");
  }
}

void Connection::EnsureConnected(std::string_view doing) {
  EnsureSession(doing);
  const int session = PQbackendPID(handle_);
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  if (session == canceller_session_ && canceller_ != nullptr) return;
  if (canceller_ != nullptr) PQfreeCancel(canceller_);
  canceller_ = PQgetCancel(handle_);
  canceller_session_ = session;
}

void Connection::EnsureSession(std::string_view doing) {
  if (!open_) RaiseEngineError(kClosed, "The database " + described_name_ + " is closed.");
  BeginWaits(described_name_);
  EnsureOwnSession(doing);
  const bool mid_transaction = in_transaction_ && pending_begin_.empty();
  // A transaction whose BEGIN is still to go has sent nothing: it can start on a new session.
  const std::string begin = pending_begin_;
  const bool was_in_transaction = in_transaction_;
  if (handle_ != nullptr && PQstatus(handle_) == CONNECTION_OK) {
    // Between two statements of a transaction the session is busy by definition; between
    // operations a look at the socket finds a session the server has ended (a restart, say)
    // before anything is sent on it, so that nothing is sent into a closed connection.
    if (mid_transaction || OwnSessionStillOpen(handle_)) return;
    Drop();
  }
  if (mid_transaction) {
    in_transaction_ = false;
    RaiseEngineError(kConnectionLost, "The connection to the database server " + described_name_ +
                                          " was lost while " + std::string(doing) +
                                          (changing_ ? "; nothing of the change was stored."
                                                     : "; nothing was changed."));
  }
  try {
    Connect();
  } catch (const automation::ComError& error) {
    in_transaction_ = false;
    pending_begin_.clear();
    // The dropped session's own message says why it dropped; with none (a session let go of
    // after a fork, or found ended), the failed connect's says why there is no new one.
    RaiseEngineError(kConnectionLost,
                     "The connection to the database server " + described_name_ +
                         " was lost, and connecting again failed while " + std::string(doing) +
                         ": " +
                         (handle_ != nullptr ? ServerMessage(PQerrorMessage(handle_), uri_)
                                             : automation::Utf8FromUtf16(error.description())));
  }
  in_transaction_ = was_in_transaction;
  pending_begin_ = begin;
}

void Connection::Fail(const PGresult* result, std::string_view doing) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string message =
      ServerMessage(result ? PQresultErrorMessage(result) : PQerrorMessage(handle_), uri_);
  const char* constraint = result ? PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  last_failure_ = {state ? state : "", constraint ? constraint : ""};
  const bool dropped = handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK;
  const int32_t number = dropped ? kConnectionLost : state ? NumberOfState(state) : kStoreFailure;
  if (dropped) {
    Drop();
    RaiseEngineError(number, "The connection to the database server " + described_name_ +
                                 " was lost while " + std::string(doing) +
                                 (changing_ ? "; nothing of the change was stored, and the next "
                                              "operation connects again ("
                                            : "; the next operation connects again (") +
                                 message + ").");
  }
  if (number == kReadOnly && changing_ && state != nullptr && std::string_view(state) == "42501") {
    // A right missing (INSERT, UPDATE or DELETE on the table) or a row-level security policy's
    // check that the new row fails: the server looked at nothing else.
    RaiseEngineError(kNoRights, "You may not change expenses on this server: " + described_name_ +
                                    " refused " + std::string(doing) +
                                    " for want of rights; nothing was stored (" + message +
                                    "; SQLSTATE 42501).");
  }
  if (number == kLocked) {
    RaiseEngineError(number, "The database " + described_name_ +
                                 " is locked by another program: " + std::string(doing) +
                                 " waited " + std::to_string(lock_wait_.count()) +
                                 " ms for its lock (" + message + ").");
  }
  RaiseEngineError(number, "The database server " + described_name_ + " failed " +
                               std::string(doing) + ": " + message);
}

void Connection::RaiseBroken(const Broken& broken, std::string_view doing) {
  if (broken.timed_out) {
    RaiseEngineError(kConnectionLost,
                     NoAnswerText(described_name_, options_.answer_wait) + " while " +
                         std::string(doing) + ": the engine " +
                         (t_stopped_waiting ? "dropped the connection; "
                                            : "stopped waiting and "
                                              "dropped the "
                                              "connection; ") +
                         (changing_ ? "nothing of the change was stored, and " : "") +
                         "the next operation connects again" +
                         (t_stopped_waiting ? "."
                                            : " (answer_timeout in the address sets how long to "
                                              "wait)."));
  }
  // A read says nothing of storing: a move or an export changes nothing.
  RaiseEngineError(kConnectionLost, "The connection to the database server " + described_name_ +
                                        " was lost while " + std::string(doing) +
                                        (changing_ ? "; nothing of the change was stored, and the "
                                                     "next operation connects again ("
                                                   : "; the next operation connects again (") +
                                        broken.message + ").");
}

// ---- Exchanges

namespace {

// Sends what libpq holds for the server, reading what the server says meanwhile so that neither
// side waits on the other; false when the connection failed or `deadline` passed.
enum class Sent { kAll, kFailed, kTimedOut };
Sent SendQueued(PGconn* handle, Clock::time_point deadline) {
  for (;;) {
    const int flushed = PQflush(handle);
    if (flushed == 0) return Sent::kAll;
    if (flushed < 0) return Sent::kFailed;
    if (!AwaitSocket(handle, POLLOUT | POLLIN, deadline)) return Sent::kTimedOut;
    if (PQconsumeInput(handle) == 0) return Sent::kFailed;
  }
}

// The next result of the session, waited for up to `deadline`; nullptr at the end of a
// command's results. False in `ok` when the connection failed or the deadline passed (`timed_out`).
PGresult* NextResult(PGconn* handle, Clock::time_point deadline, bool& ok, bool& timed_out) {
  ok = true;
  while (PQisBusy(handle)) {
    // A failure shows as a bad connection here, once what came before it has been parsed.
    if (PQstatus(handle) == CONNECTION_BAD) {
      ok = false;
      return nullptr;
    }
    if (!AwaitSocket(handle, POLLIN, deadline)) {
      ok = false;
      timed_out = true;
      return nullptr;
    }
    PQconsumeInput(handle);
  }
  return PQgetResult(handle);
}

}  // namespace

void Connection::Exchange(const std::vector<Command>& commands, std::vector<Result>& results,
                          bool committing) {
  PGconn* handle = handle_;
  const auto broken = [&](bool timed_out) {
    if (timed_out) CancelSessionOf(handle, options_.connect_wait);
    return Broken{timed_out, ServerMessage(PQerrorMessage(handle), uri_)};
  };
  const bool pipeline = commands.size() > 1;
  if (pipeline && PQenterPipelineMode(handle) != 1) throw broken(false);
  size_t expected = 0;
  for (const Command& command : commands) {
    std::vector<const char*> values;
    if (command.parameters != nullptr) {
      for (const auto& parameter : *command.parameters) {
        values.push_back(parameter ? parameter->c_str() : nullptr);
      }
    }
    int sent = 1;
    switch (command.kind) {
      case Command::Kind::kQuery:
        sent = PQsendQueryParams(handle, command.text.c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), nullptr, nullptr, 0);
        ++expected;
        break;
      case Command::Kind::kPrepare:
        sent = PQsendPrepare(handle, command.name.c_str(), command.text.c_str(),
                             command.parameter_count, nullptr);
        ++expected;
        break;
      case Command::Kind::kExecute:
        sent = PQsendQueryPrepared(handle, command.text.c_str(), static_cast<int>(values.size()),
                                   values.data(), nullptr, nullptr, 0);
        ++expected;
        break;
      case Command::Kind::kFlush:
        sent = PQsendFlushRequest(handle);
        break;
    }
    if (sent != 1) throw broken(false);
  }
  if (pipeline && PQpipelineSync(handle) != 1) throw broken(false);
  if (const Sent sent = SendQueued(handle, deadline_); sent != Sent::kAll) {
    throw broken(sent == Sent::kTimedOut);
  }
  const std::function<void(CommitStep, int)> hook = committing ? CommitHook() : nullptr;
  if (hook) hook(CommitStep::kSent, PQsocket(handle));
  results.clear();
  bool ok = true;
  bool timed_out = false;
  for (size_t i = 0; i < expected; ++i) {
    PGresult* result = NextResult(handle, deadline_, ok, timed_out);
    if (!ok || result == nullptr) throw broken(timed_out);
    results.emplace_back(result);
    // Each command's results end with a null one.
    PGresult* end = NextResult(handle, deadline_, ok, timed_out);
    if (!ok) throw broken(timed_out);
    if (end != nullptr) {
      PQclear(end);
      throw broken(false);  // never: the engine's commands give one result each
    }
    if (hook && i + 2 == expected) hook(CommitStep::kStatementAnswered, PQsocket(handle));
  }
  if (pipeline) {
    Result sync(NextResult(handle, deadline_, ok, timed_out));
    if (!ok || sync == nullptr || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC ||
        PQexitPipelineMode(handle) != 1) {
      throw broken(timed_out);
    }
  }
  if (hook) hook(CommitStep::kCommitAnswered, PQsocket(handle));
}

void Connection::AddPrepare(const Query& query, std::vector<Command>& commands) {
  auto prepared_as = prepared_.find(query.name);
  if (prepared_as != prepared_.end() && prepared_as->second == query.sql) return;
  if (prepared_as != prepared_.end()) {
    // The name is the engine's own, as is the statement it replaces.
    commands.push_back(Command::Query("DEALLOCATE " + query.name));
    prepared_.erase(prepared_as);
  }
  commands.push_back(Command::Prepare(query));
}

Result Connection::Run(const Query& query,
                       const std::vector<std::optional<std::string>>& parameters,
                       std::string_view doing) {
  std::vector<Result> results = RunTogether({{&query, &parameters}}, doing);
  return std::move(results.front());
}

std::vector<Result> Connection::RunTogether(const std::vector<Statement>& statements,
                                            std::string_view doing) {
  // The engine's reads are queries; one outside a writing transaction changes nothing.
  changing_ = in_transaction_ && !read_only_;
  for (const Statement& statement : statements) {
    if (ChangesData(statement.query->sql)) changing_ = true;
  }
  EnsureConnected(doing);
  deadline_ = Clock::now() + options_.answer_wait;
  std::vector<Command> commands;
  if (!pending_begin_.empty()) commands.push_back(Command::Query(pending_begin_));
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> prepares;
  std::vector<size_t> executes;
  for (const Statement& statement : statements) {
    const size_t before = commands.size();
    AddPrepare(*statement.query, commands);
    prepares.push_back(commands.size() > before && commands.back().kind == Command::Kind::kPrepare
                           ? commands.size() - 1
                           : kNone);
    executes.push_back(commands.size());
    commands.push_back(Command::Execute(statement.query->name, *statement.parameters));
  }
  std::vector<Result> results;
  try {
    Exchange(commands, results, /*committing=*/false);
  } catch (const Broken& broken) {
    Drop();
    RaiseBroken(broken, doing);
  }
  pending_begin_.clear();
  for (size_t i = 0; i < statements.size(); ++i) {
    if (prepares[i] != kNone && !Failed(results[prepares[i]].get())) {
      prepared_.emplace(statements[i].query->name, statements[i].query->sql);
    }
  }
  std::vector<Result> given;
  for (size_t i = 0, command = 0; i < statements.size(); ++i) {
    for (; command <= executes[i]; ++command) {
      if (!Failed(results[command].get())) continue;
      // The first query's failure (or that of what went before it) is the caller's error; a
      // later one ends what the caller gets.
      if (i == 0) {
        if (!in_transaction_) EndFailedTransaction();
        Fail(results[command].get(), doing);
      }
      given.resize(statements.size());
      return given;
    }
    given.push_back(std::move(results[executes[i]]));
  }
  return given;
}

Result Connection::RunCommitted(const Query& query,
                                const std::vector<std::optional<std::string>>& parameters,
                                std::string_view doing) {
  changing_ = true;
  EnsureConnected(doing);
  deadline_ = Clock::now() + options_.answer_wait;
  std::vector<Command> commands = {Command::Query("BEGIN")};
  AddPrepare(query, commands);
  const bool preparing = commands.back().kind == Command::Kind::kPrepare;
  const size_t statement = commands.size();
  commands.push_back(Command::Execute(query.name, parameters));
  // The transaction's id comes back ahead of the commit's answer: the server sends what it has
  // answered so far before it commits.
  commands.push_back(Command::Query("SELECT txid_current_if_assigned()"));
  commands.push_back(Command::Flush());
  commands.push_back(Command::Query("COMMIT"));
  const size_t xid = statement + 1;  // results: one per command but the flush
  std::vector<Result> results;
  try {
    Exchange(commands, results, /*committing=*/true);
  } catch (const Broken& broken) {
    Drop();
    ResolveLostCommit(results, xid, broken, doing);
    return std::move(results[statement]);
  }
  if (preparing && !Failed(results[statement - 1].get())) prepared_.emplace(query.name, query.sql);
  for (size_t i = 0; i < results.size(); ++i) {
    if (Failed(results[i].get())) {
      EndFailedTransaction();
      // The first failure is the one to report; those after it only say the pipeline stopped.
      Fail(results[i].get(), doing);
    }
  }
  return std::move(results[statement]);
}

void Connection::EndFailedTransaction() {
  if (handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK ||
      PQtransactionStatus(handle_) == PQTRANS_IDLE) {
    return;
  }
  deadline_ = Clock::now() + options_.answer_wait;
  std::vector<Result> results;
  try {
    Exchange({Command::Query("ROLLBACK")}, results, /*committing=*/false);
  } catch (const Broken&) {
    Drop();
  }
}

void Connection::ResolveLostCommit(const std::vector<Result>& results, size_t xid_index,
                                   const Broken& broken, std::string_view doing) {
  std::optional<std::string> xid;
  if (results.size() > xid_index && !Failed(results[xid_index].get()) &&
      PQntuples(results[xid_index].get()) == 1) {
    // A change that wrote nothing has no transaction id, and nothing to lose.
    if (PQgetisnull(results[xid_index].get(), 0, 0)) return;
    xid = PQgetvalue(results[xid_index].get(), 0, 0);
  } else {
    // A statement that the server refused ended the transaction: nothing was stored.
    for (const Result& result : results) {
      if (Failed(result.get())) RaiseBroken(broken, doing);
    }
  }
  // Without the id (it never came back) this raises "outcome unknown".
  if (CommittedAfterLoss(xid, broken, doing)) return;
  RaiseEngineError(kConnectionLost,
                   "The connection to the database server " + described_name_ + " was lost while " +
                       std::string(doing) +
                       ", after the change had been sent; asked on a new connection, the server "
                       "says that its transaction " +
                       *xid +
                       " was rolled back: nothing of the change was stored, and the next "
                       "operation goes on on the new connection.");
}

bool Connection::CommittedAfterLoss(const std::optional<std::string>& xid, const Broken& broken,
                                    std::string_view doing) {
  // Asked again and again until the deadline: a server that restarts takes a moment, and a
  // transaction whose session the server has not yet found gone is still "in progress".
  std::string status;
  while (xid && Clock::now() < deadline_) {
    try {
      if (handle_ == nullptr) {
        PGconn* session = NewSession(std::min(deadline_, Clock::now() + options_.connect_wait));
        handle_ = session;
        owner_ = ::getpid();
        reused_ = false;
        prepared_.clear();
        SetUp();
      }
      const std::vector<std::optional<std::string>> parameters = {*xid};
      const Command ask = Command::Query("SELECT txid_status($1)", &parameters);
      std::vector<Result> results;
      Exchange({ask}, results, /*committing=*/false);
      if (!Failed(results[0].get()) && PQntuples(results[0].get()) == 1 &&
          !PQgetisnull(results[0].get(), 0, 0)) {
        status = PQgetvalue(results[0].get(), 0, 0);
        if (status == "committed") return true;
        if (status == "aborted") return false;
      } else {
        // An id "in the future" of a server that has restarted: no trace of the transaction
        // outlived the stop, which a commit would have left (its record is written before the
        // commit answers), so it never committed.
        const char* state = PQresultErrorField(results[0].get(), PG_DIAG_SQLSTATE);
        if (state != nullptr && std::string_view(state) == "22023") return false;
        break;  // an id too old for the server to know: nothing more to learn
      }
    } catch (const automation::ComError&) {
      // The server cannot be reached yet: try again shortly.
    } catch (const Broken&) {
      Drop();
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(100), std::max<Clock::duration>(deadline_ - Clock::now(), {})));
  }
  RaiseEngineError(
      kOutcomeUnknown,
      std::string(broken.timed_out
                      ? NoAnswerText(described_name_, options_.answer_wait)
                      : "The connection to the database server " + described_name_ + " was lost") +
          " after the change had gone out with its commit, while " + std::string(doing) +
          ", and whether the server stored it could not be learnt in that time: the change may "
          "or may not have been stored. Read the row again (move to it, or open the table "
          "anew) before repeating the change" +
          (xid ? "; on the server, SELECT txid_status(" + *xid +
                     ") says whether its transaction committed."
               : "; its transaction id never came back, so only the table can tell."));
}

Result Connection::Execute(const std::string& sql, std::string_view doing) {
  // The fixed commands change something only as part of a writing transaction.
  changing_ = in_transaction_ && !read_only_;
  EnsureConnected(doing);
  deadline_ = Clock::now() + options_.answer_wait;
  const std::string text = pending_begin_.empty() ? sql : pending_begin_ + "; " + sql;
  Result last;
  Result failed;
  try {
    if (PQsendQuery(handle_, text.c_str()) != 1) {
      throw Broken{false, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
    if (const Sent sent = SendQueued(handle_, deadline_); sent != Sent::kAll) {
      if (sent == Sent::kTimedOut) CancelSessionOf(handle_, options_.connect_wait);
      throw Broken{sent == Sent::kTimedOut, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
    bool ok = true;
    bool timed_out = false;
    while (PGresult* result = NextResult(handle_, deadline_, ok, timed_out)) {
      Result held(result);
      if (Failed(result)) {
        if (!failed) failed = std::move(held);
      } else {
        last = std::move(held);
      }
    }
    if (!ok) {
      if (timed_out) CancelSessionOf(handle_, options_.connect_wait);
      throw Broken{timed_out, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
  } catch (const Broken& broken) {
    Drop();
    RaiseBroken(broken, doing);
  }
  pending_begin_.clear();
  if (failed) {
    if (!in_transaction_) EndFailedTransaction();
    Fail(failed.get(), doing);
  }
  return last;
}

void Connection::Begin(const char* begin) {
  EnsureConnected("beginning a transaction");
  pending_begin_ = begin;
  in_transaction_ = true;
  read_only_ = std::string_view(begin).ends_with("READ ONLY");
}

void Connection::Commit() {
  BeginWaits(described_name_);
  in_transaction_ = false;
  if (!pending_begin_.empty()) {
    pending_begin_.clear();  // nothing went out: there is nothing to commit
    return;
  }
  changing_ = !read_only_;
  const char* doing = changing_ ? "committing the change" : "ending the read";
  EnsureOwnSession(doing);
  if (handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK) {
    Drop();
    RaiseEngineError(kConnectionLost, "The connection to the database server " + described_name_ +
                                          " was lost while " + doing +
                                          (changing_ ? "; nothing of the change was stored."
                                                     : "; the next operation connects again."));
  }
  deadline_ = Clock::now() + options_.answer_wait;
  if (!changing_) {
    // A read-only transaction has stored nothing and its reads are all in hand: a lost answer to
    // its COMMIT loses nothing, and the next operation connects again.
    std::vector<Result> results;
    try {
      Exchange({Command::Query("COMMIT")}, results, /*committing=*/false);
    } catch (const Broken&) {
      Drop();
      return;
    }
    if (Failed(results[0].get())) Fail(results[0].get(), doing);
    return;
  }
  const std::vector<Command> commands = {Command::Query("SELECT txid_current_if_assigned()"),
                                         Command::Flush(), Command::Query("COMMIT")};
  std::vector<Result> results;
  try {
    Exchange(commands, results, /*committing=*/true);
  } catch (const Broken& broken) {
    Drop();
    ResolveLostCommit(results, 0, broken, doing);
    return;
  }
  for (const Result& result : results) {
    if (Failed(result.get())) {
      EndFailedTransaction();
      Fail(result.get(), doing);
    }
  }
}

void Connection::Rollback() {
  LeaveInheritedSession();  // the parent's transaction: not this process's to end
  const bool begun = in_transaction_ && pending_begin_.empty();
  in_transaction_ = false;
  pending_begin_.clear();
  if (handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK) return;
  deadline_ = Clock::now() + options_.answer_wait;
  if (copying_ && !AbandonCopy()) return;
  if (begun || PQtransactionStatus(handle_) != PQTRANS_IDLE) {
    std::vector<Result> results;
    try {
      Exchange({Command::Query("ROLLBACK")}, results, /*committing=*/false);
    } catch (const Broken&) {
      Drop();  // the server rolls back a transaction whose session is gone
    }
  }
}

void Connection::BeginCopy(const std::string& copy, std::string_view doing) {
  changing_ = true;
  EnsureConnected(doing);
  deadline_ = Clock::now() + options_.answer_wait;
  const std::string text = pending_begin_.empty() ? copy : pending_begin_ + "; " + copy;
  Result started;
  try {
    if (PQsendQuery(handle_, text.c_str()) != 1) {
      throw Broken{false, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
    if (const Sent sent = SendQueued(handle_, deadline_); sent != Sent::kAll) {
      throw Broken{sent == Sent::kTimedOut, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
    bool ok = true;
    bool timed_out = false;
    // BEGIN's answer first when it went with the copy, then the copy's own.
    while (PGresult* result = NextResult(handle_, deadline_, ok, timed_out)) {
      started.reset(result);
      if (PQresultStatus(result) != PGRES_COMMAND_OK) break;
    }
    if (!ok) throw Broken{timed_out, ServerMessage(PQerrorMessage(handle_), uri_)};
  } catch (const Broken& broken) {
    if (broken.timed_out) CancelSessionOf(handle_, options_.connect_wait);
    Drop();
    RaiseBroken(broken, doing);
  }
  pending_begin_.clear();
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
    // A copy refused: the rest of its answer follows.
    bool ok = true;
    bool timed_out = false;
    while (PGresult* more = NextResult(handle_, deadline_, ok, timed_out)) PQclear(more);
    if (!ok) Drop();
    Fail(started.get(), doing);
  }
  copying_ = true;
}

void Connection::PutCopyData(std::string_view data, std::string_view doing) {
  changing_ = true;
  EnsureOwnSession(doing);
  deadline_ = Clock::now() + options_.answer_wait;
  Sent sent = Sent::kAll;
  for (;;) {
    const int put = PQputCopyData(handle_, data.data(), static_cast<int>(data.size()));
    if (put == 1) {
      sent = SendQueued(handle_, deadline_);
      break;
    }
    if (put < 0) {
      sent = Sent::kFailed;
      break;
    }
    // libpq's buffer is full: wait for the server to take some.
    if (!AwaitSocket(handle_, POLLOUT, deadline_)) {
      sent = Sent::kTimedOut;
      break;
    }
    if (PQflush(handle_) < 0) {
      sent = Sent::kFailed;
      break;
    }
  }
  if (sent == Sent::kAll) return;
  const Broken broken{sent == Sent::kTimedOut, ServerMessage(PQerrorMessage(handle_), uri_)};
  if (broken.timed_out) CancelSessionOf(handle_, options_.connect_wait);
  Drop();
  RaiseBroken(broken, doing);
}

int64_t Connection::EndCopy(std::string_view doing) {
  changing_ = true;
  EnsureOwnSession(doing);
  copying_ = false;
  deadline_ = Clock::now() + options_.answer_wait;
  Result result;
  try {
    for (;;) {
      const int ended = PQputCopyEnd(handle_, nullptr);
      if (ended == 1) break;
      if (ended < 0 || !AwaitSocket(handle_, POLLOUT, deadline_)) {
        throw Broken{ended >= 0, ServerMessage(PQerrorMessage(handle_), uri_)};
      }
    }
    if (const Sent sent = SendQueued(handle_, deadline_); sent != Sent::kAll) {
      throw Broken{sent == Sent::kTimedOut, ServerMessage(PQerrorMessage(handle_), uri_)};
    }
    bool ok = true;
    bool timed_out = false;
    result.reset(NextResult(handle_, deadline_, ok, timed_out));
    while (ok) {
      PGresult* more = NextResult(handle_, deadline_, ok, timed_out);
      if (more == nullptr) break;
      PQclear(more);
    }
    if (!ok) throw Broken{timed_out, ServerMessage(PQerrorMessage(handle_), uri_)};
  } catch (const Broken& broken) {
    if (broken.timed_out) CancelSessionOf(handle_, options_.connect_wait);
    Drop();
    RaiseBroken(broken, doing);
  }
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) Fail(result.get(), doing);
  return std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
}

bool Connection::AbandonCopy() {
  if (!copying_) return true;
  copying_ = false;
  // The server answers an abandoned copy with an error, which is the point: nothing of it stays.
  bool ok = PQputCopyEnd(handle_, "abandoned by the engine") == 1 &&
            SendQueued(handle_, deadline_) == Sent::kAll;
  bool timed_out = false;
  while (ok) {
    PGresult* result = NextResult(handle_, deadline_, ok, timed_out);
    if (result == nullptr) break;
    PQclear(result);
  }
  if (!ok) Drop();
  return ok;
}

std::vector<std::string> Connection::TakeNotifications(std::string_view channel,
                                                       std::string_view doing) {
  std::vector<std::string> payloads;
  if (handle_ == nullptr || PQconsumeInput(handle_) == 0 || PQstatus(handle_) != CONNECTION_OK) {
    RaiseEngineError(kConnectionLost, "The connection to the database server " + described_name_ +
                                          " was lost while " + std::string(doing) + ".");
  }
  while (PGnotify* notice = PQnotifies(handle_)) {
    if (channel == notice->relname) payloads.emplace_back(notice->extra);
    PQfreemem(notice);
  }
  return payloads;
}

int Connection::session() const {
  return handle_ != nullptr ? PQbackendPID(handle_) : 0;
}

void Connection::CancelFromAnotherThread() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  if (canceller_ != nullptr) CancelFromAfar(canceller_, options_.connect_wait);
}

}  // namespace database_engine::postgres
