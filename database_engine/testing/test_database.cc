/*
 * Makes throwaway expense databases on either backend and runs raw SQL on them beside the engine.
 * The database name alone picks the path: a server name goes through libpq, anything else is
 * opened as an SQLite file. ExecRaw and QueryRaw open a fresh connection for each call, so no
 * session state carries over, while OpenTransaction keeps its connection for as long as its
 * transaction lasts.
 */
#include "database_engine/testing/test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "database_engine/expense_file.h"
#include "database_engine/postgres/pg_store.h"
#include "database_engine/server_name.h"
#include "database_engine/sqlite/testing/raw_database.h"

namespace database_engine::testing {
namespace {

// These two let unique_ptr free libpq's objects, also when an exception leaves the function.
struct ServerConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ServerConnection = std::unique_ptr<PGconn, ServerConnectionCloser>;
using ServerResult = std::unique_ptr<PGresult, ResultClearer>;

ServerConnection ConnectRaw(const std::string& uri) {
  ServerConnection connection(PQconnectdb(uri.c_str()));
  // libpq hands back an object for a failed connection too; it holds the error text and still has
  // to be finished, which the owner does as the exception leaves.
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to " + MaskedServerName(uri) + ": " +
                             PQerrorMessage(connection.get()));
  }
  return connection;
}

// Runs `sql` (which may hold several statements) and gives the last statement's result.
ServerResult RunOnServer(const std::string& uri, const std::string& sql) {
  // Statements sent in one PQexec form a single transaction unless they contain their own BEGIN or
  // COMMIT, so a failure part way undoes the earlier ones. The result stays valid after the
  // connection closes on return.
  ServerConnection connection = ConnectRaw(uri);
  ServerResult result(PQexec(connection.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("SQL failed (" + sql + "): " + PQerrorMessage(connection.get()));
  }
  return result;
}

}  // namespace

const char* BackendName(Backend backend) {
  return backend == Backend::kFile ? "File" : "Server";
}

std::string TestServerUri() {
  const char* uri = std::getenv("EXPENSE_TEST_POSTGRES_URI");
  if (uri == nullptr || *uri == '\0') {
    throw std::runtime_error(
        "EXPENSE_TEST_POSTGRES_URI is not set: run the tests through scripts/with-postgres "
        "(./test does), which starts a throwaway server for them");
  }
  return uri;
}

std::string UriWithSearchPath(const std::string& uri, const std::string& schema) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         schema;
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  if (backend == Backend::kFile) {
    directory_.emplace("expense-test");
    name_ = directory_->File("expenses.db");
    CreateExpenseDatabase(name_);
    return;
  }
  // Unique among the processes of one test run (the pid) and the databases of one process.
  static std::atomic<int> databases{0};
  const std::string server = TestServerUri();
  // In process 4711 the first two server databases get test_4711_0 and test_4711_1.
  const std::string schema = "test_" + std::to_string(getpid()) + "_" + std::to_string(databases++);
  // The SET lasts only for this connection, and is there so that the table is created in the new
  // schema. Later connections find it through the search path in name_.
  RunOnServer(server, "CREATE SCHEMA " + schema + "; SET search_path = " + schema + "; " +
                          postgres::CreateExpensesTable() + "; " + postgres::kExpensesTableExtras);
  schema_ = schema;
  name_ = UriWithSearchPath(server, schema_);
}

// An exception must not leave a destructor, as it would end the test program. An empty schema_
// means a file database, which has nothing to drop on a server.
TestDatabase::~TestDatabase() {
  try {
    if (!schema_.empty())
      RunOnServer(TestServerUri(),
                  "SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // A server gone at the end of a test leaves its schema to go with the throwaway server.
  }
}

// A raw connection to a file that waits for another program's lock rather than failing at once,
// as the tests play a program beside the engine, not a lock test.
std::unique_ptr<RawDatabase> OpenRawFile(const std::string& path) {
  auto database = std::make_unique<RawDatabase>(path);
  // The time is in milliseconds: a lock held for longer than ten seconds still makes the statement
  // fail.
  sqlite3_busy_timeout(database->handle(), 10000);
  return database;
}

void ExecRaw(const std::string& name, const std::string& sql) {
  if (IsServerName(name)) {
    RunOnServer(name, sql);
    return;
  }
  OpenRawFile(name)->Exec(sql);
}

std::string QueryRaw(const std::string& name, const std::string& sql) {
  if (!IsServerName(name)) return OpenRawFile(name)->Query(sql);
  ServerResult result = RunOnServer(name, sql);
  if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return "";
  // Tested first because PQgetvalue gives an empty string for a Null, which would look like an
  // empty text.
  if (PQgetisnull(result.get(), 0, 0)) return "NULL";
  return PQgetvalue(result.get(), 0, 0);
}

// Exactly one of `file` and `server` is set, and Run chooses by `file`. It must use the held
// connection, as a new one would stand outside the transaction.
struct OpenTransaction::Connection {
  std::unique_ptr<RawDatabase> file;
  ServerConnection server;
  bool ended = false;

  void Run(const std::string& sql) {
    if (file) return file->Exec(sql);
    ServerResult result(PQexec(server.get(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error("SQL failed (" + sql + "): " + PQerrorMessage(server.get()));
  }
};

OpenTransaction::OpenTransaction(const std::string& name, const std::string& sql,
                                 bool lock_out_readers)
    : connection_(std::make_unique<Connection>()) {
  if (IsServerName(name)) {
    connection_->server = ConnectRaw(name);
    connection_->Run("BEGIN");
    // ACCESS EXCLUSIVE conflicts even with a plain SELECT. The lock must follow BEGIN, since
    // PostgreSQL holds it only until the transaction ends.
    if (lock_out_readers) connection_->Run("LOCK TABLE \"Expenses\" IN ACCESS EXCLUSIVE MODE");
  } else {
    connection_->file = OpenRawFile(name);
    connection_->Run(lock_out_readers ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
  }
  // If this or an earlier step throws, the destructor does not run, but the connection_ member is
  // still destroyed, and closing the connection drops the transaction.
  if (!sql.empty()) connection_->Run(sql);
}

OpenTransaction::~OpenTransaction() {
  try {
    End(/*commit=*/false);
  } catch (const std::exception&) {
    // Closing the connection rolls back what is left.
  }
}

void OpenTransaction::End(bool commit) {
  if (connection_->ended) return;
  // Set before the statement runs, so a COMMIT that throws is not followed by a ROLLBACK from the
  // destructor, and a second End does nothing.
  connection_->ended = true;
  connection_->Run(commit ? "COMMIT" : "ROLLBACK");
}

}  // namespace database_engine::testing
