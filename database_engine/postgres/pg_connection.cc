#include "database_engine/postgres/pg_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/client_uri_reading.h"
#include "database_engine/postgres/idle_connections.h"
#include "database_engine/server_name.h"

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

}  // namespace

std::shared_ptr<Connection> Connection::Open(const std::string& uri,
                                             std::chrono::milliseconds lock_wait) {
  std::shared_ptr<Connection> connection(new Connection(uri, lock_wait));
  connection->Connect();
  return connection;
}

Connection::Connection(std::string uri, std::chrono::milliseconds lock_wait)
    : uri_(std::move(uri)),
      described_name_("'" + MaskedServerName(uri_) + "'"),
      lock_wait_(lock_wait) {}

Connection::~Connection() {
  Close();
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
  prepared_.clear();
}

bool Connection::LeaveInheritedSession() {
  if (handle_ == nullptr || owner_ == ::getpid()) return false;
  const bool busy = in_transaction_ || copying_;
  FinishInheritedSession(handle_);
  handle_ = nullptr;
  in_transaction_ = false;
  copying_ = false;
  prepared_.clear();
  return busy;
}

void Connection::EnsureOwnSession(std::string_view doing) {
  if (!LeaveInheritedSession()) return;
  RaiseEngineError(kConnectionLost,
                   "The connection to the database server " + described_name_ +
                       " came from the process that this one was forked from, in the middle of "
                       "that process's change, which this one must not continue: nothing was "
                       "stored while " +
                       std::string(doing) + ", and the next operation connects anew.");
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
  // the client library's own message would quote the part it could not read.
  if (const std::string problem = ServerNameProblem(uri_); !problem.empty()) {
    RaiseEngineError(kNoSuchFile, "The database server name " + described_name_ +
                                      " is not a connection URI that can be used: " + problem +
                                      ".");
  }
  // The URI as given, with the session's text encoding fixed: every text crosses as UTF-8.
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  const std::string client_form = ClientFormOf(uri_);
  const char* values[] = {client_form.c_str(), "UTF8", nullptr};
  PGconn* handle = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (handle == nullptr) throw std::bad_alloc();
  if (PQstatus(handle) != CONNECTION_OK) {
    const std::string message = ServerMessage(PQerrorMessage(handle), uri_);
    PQfinish(handle);
    // A server whose certificate fails the check the URI asks for (sslmode=verify-full) may be
    // another machine posing as it: nothing was sent to it, not even the login.
    if (message.find("certificate") != std::string::npos) {
      RaiseEngineError(kNoSuchFile,
                       "The database server " + described_name_ +
                           " could not be trusted, so no connection was made: " + message +
                           ". Its certificate must name the host as the URI does and be signed "
                           "by the certificate authority given as sslrootcert.");
    }
    RaiseEngineError(kNoSuchFile,
                     "The database server " + described_name_ +
                         " could not be reached or refused the connection: " + message);
  }
  PQsetNoticeReceiver(handle, ReceiveNotice, handle);
  Close();
  handle_ = handle;
  owner_ = ::getpid();
  open_ = true;
  in_transaction_ = false;
  reused_ = false;
  // Both settings in one round trip.
  Execute("SET DateStyle = 'ISO, YMD'; SET lock_timeout = " +
              std::to_string(std::max<int64_t>(1, lock_wait_.count())),
          "setting up the session");
}

void Connection::EnsureConnected(std::string_view doing) {
  if (!open_) RaiseEngineError(kClosed, "The database " + described_name_ + " is closed.");
  EnsureOwnSession(doing);
  if (handle_ != nullptr && PQstatus(handle_) == CONNECTION_OK) return;
  if (in_transaction_) {
    RaiseEngineError(kConnectionLost, "The connection to the database server " + described_name_ +
                                          " was lost while " + std::string(doing) +
                                          (changing_ ? "; nothing of the change was stored."
                                                     : "; nothing was changed."));
  }
  try {
    Connect();
  } catch (const automation::ComError& error) {
    // The dropped session's own message says why it dropped; with none (a session let go of
    // after a fork), the failed connect's says why there is no new one.
    RaiseEngineError(kConnectionLost,
                     "The connection to the database server " + described_name_ +
                         " was lost, and connecting again failed while " + std::string(doing) +
                         ": " +
                         (handle_ != nullptr ? ServerMessage(PQerrorMessage(handle_), uri_)
                                             : automation::Utf8FromUtf16(error.description())));
  }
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
    in_transaction_ = false;
    prepared_.clear();
    // Sessions kept idle for the same server are as likely to have gone with this one.
    if (IdleConnections* idle = IdleConnections::Shared()) idle->Forget(uri_);
    // A read says nothing of storing: a move or an export changes nothing.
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

Result Connection::Run(const Query& query,
                       const std::vector<std::optional<std::string>>& parameters,
                       std::string_view doing) {
  // The engine's reads are queries; one outside a writing transaction changes nothing.
  const std::string_view sql = query.sql;
  const bool changing =
      (in_transaction_ && !read_only_) || !(sql.starts_with("SELECT ") || sql.starts_with("WITH "));
  changing_ = changing;
  EnsureConnected(doing);
  auto prepared_as = prepared_.find(query.name);
  if (prepared_as == prepared_.end() || prepared_as->second != query.sql) {
    if (prepared_as != prepared_.end()) {
      // The name is the engine's own, as is the statement it replaces.
      Execute("DEALLOCATE " + query.name, doing);
      prepared_.erase(prepared_as);
    }
    Result prepared(
        PQprepare(handle_, query.name.c_str(), query.sql.c_str(), query.parameter_count, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(prepared.get(), doing);
    prepared_.emplace(query.name, query.sql);
  }
  changing_ = changing;  // a DEALLOCATE above was a command of its own
  std::vector<const char*> values(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    values[i] = parameters[i] ? parameters[i]->c_str() : nullptr;
  }
  Result result(PQexecPrepared(handle_, query.name.c_str(), static_cast<int>(values.size()),
                               values.data(), nullptr, nullptr, /*resultFormat=*/0));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result.get(), doing);
  return result;
}

Result Connection::Execute(const std::string& sql, std::string_view doing) {
  // The fixed commands change something only as part of a writing transaction.
  changing_ = in_transaction_ && !read_only_;
  EnsureConnected(doing);
  Result result(PQexec(handle_, sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.get(), doing);
  return result;
}

void Connection::Begin(const char* begin) {
  Execute(begin, "beginning a transaction");
  in_transaction_ = true;
  read_only_ = std::string_view(begin).ends_with("READ ONLY");
}

void Connection::Commit() {
  try {
    Execute("COMMIT", "committing the change");
  } catch (...) {
    in_transaction_ = false;
    throw;
  }
  in_transaction_ = false;
}

void Connection::Rollback() {
  LeaveInheritedSession();  // the parent's transaction: not this process's to end
  in_transaction_ = false;
  if (handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK) return;
  AbandonCopy();
  Result result(PQexec(handle_, "ROLLBACK"));
}

void Connection::BeginCopy(const std::string& copy, std::string_view doing) {
  changing_ = true;
  EnsureConnected(doing);
  Result result(PQexec(handle_, copy.c_str()));
  if (PQresultStatus(result.get()) != PGRES_COPY_IN) Fail(result.get(), doing);
  copying_ = true;
}

void Connection::PutCopyData(std::string_view data, std::string_view doing) {
  EnsureOwnSession(doing);
  if (PQputCopyData(handle_, data.data(), static_cast<int>(data.size())) != 1) {
    // Only a connection that failed refuses data on a blocking connection.
    copying_ = false;
    Fail(nullptr, doing);
  }
}

int64_t Connection::EndCopy(std::string_view doing) {
  EnsureOwnSession(doing);
  copying_ = false;
  if (PQputCopyEnd(handle_, nullptr) != 1) Fail(nullptr, doing);
  Result result(PQgetResult(handle_));
  while (PGresult* more = PQgetResult(handle_)) PQclear(more);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) Fail(result.get(), doing);
  return std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
}

void Connection::AbandonCopy() {
  if (!copying_) return;
  copying_ = false;
  // The server answers an abandoned copy with an error, which is the point: nothing of it stays.
  if (PQputCopyEnd(handle_, "abandoned by the engine") == 1) {
    while (PGresult* result = PQgetResult(handle_)) PQclear(result);
  }
}

}  // namespace database_engine::postgres
