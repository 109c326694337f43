#include "database_engine/postgres/pg_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/idle_connections.h"
#include "database_engine/server_name.h"

namespace database_engine::postgres {
namespace {

using namespace engine_error;

// The server's message on one line, with any password of the URI taken out.
std::string ServerMessage(std::string message, const std::string& uri) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  if (!uri.empty()) {
    for (size_t at = message.find(uri); at != std::string::npos; at = message.find(uri, at)) {
      message.replace(at, uri.size(), MaskedServerName(uri));
    }
  }
  return message;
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
  // The URI as given, with the session's text encoding fixed: every text crosses as UTF-8.
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {uri_.c_str(), "UTF8", nullptr};
  PGconn* handle = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (handle == nullptr) throw std::bad_alloc();
  if (PQstatus(handle) != CONNECTION_OK) {
    const std::string message = ServerMessage(PQerrorMessage(handle), uri_);
    PQfinish(handle);
    RaiseEngineError(kNoSuchFile,
                     "The database server " + described_name_ +
                         " could not be reached or refused the connection: " + message);
  }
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
                                          "; nothing of the change was stored.");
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
    RaiseEngineError(number, "The connection to the database server " + described_name_ +
                                 " was lost while " + std::string(doing) +
                                 "; nothing of the change was stored, and the next operation "
                                 "connects again (" +
                                 message + ").");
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
  EnsureConnected(doing);
  Result result(PQexec(handle_, sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.get(), doing);
  return result;
}

void Connection::Begin(const char* begin) {
  Execute(begin, "beginning a transaction");
  in_transaction_ = true;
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

PGcancel* Connection::NewCanceller() const {
  return handle_ != nullptr ? PQgetCancel(handle_) : nullptr;
}

}  // namespace database_engine::postgres
