// Test support for every test that runs on both backends: a fresh expense database on a file or
// on the test run's PostgreSQL server (a schema of its own, so tests run side by side), and raw
// SQL on either by a connection of its own, to plant values and to play "another program".
#ifndef DATABASE_ENGINE_TESTING_TEST_DATABASE_H_
#define DATABASE_ENGINE_TESTING_TEST_DATABASE_H_

#include <memory>
#include <optional>
#include <string>

#include "automation/testing/temporary_directory.h"

namespace database_engine::testing {

enum class Backend { kFile, kServer };

// "File" or "Server", for the names of parametrized tests.
const char* BackendName(Backend backend);

// The URI of the test run's server over its Unix socket (EXPENSE_TEST_POSTGRES_URI, which
// scripts/with-postgres sets); throws std::runtime_error saying how to get one when unset.
std::string TestServerUri();

// `uri` with `schema` as its only search path: every unqualified name then resolves there.
std::string UriWithSearchPath(const std::string& uri, const std::string& schema);

// A fresh, empty table Expenses as the engine makes it: a new file in a temporary directory, or
// a new schema on the test server. Removed with everything in it on destruction.
class TestDatabase {
 public:
  explicit TestDatabase(Backend backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Backend backend() const { return backend_; }
  // What a component is given as its database name: the file path, or the server URI.
  const std::string& name() const { return name_; }
  // The server schema that holds the table (kServer).
  const std::string& schema() const { return schema_; }

 private:
  Backend backend_;
  std::optional<automation::testing::TemporaryDirectory> directory_;  // kFile
  std::string schema_;                                                // kServer
  std::string name_;
};

// Runs SQL on the database `name` (a file path or a server URI) by a raw connection of its own;
// throws std::runtime_error with the store's message on failure. Write identifiers in double
// quotes ("Expenses", "ExpenseID") so the same text serves both backends.
void ExecRaw(const std::string& name, const std::string& sql);
// The first column of the first row of a query as text: "NULL" for a Null, "" for no row.
std::string QueryRaw(const std::string& name, const std::string& sql);

// Another program's transaction, left open: begun on a connection of its own to the database
// `name` (a file path or a server URI), with `sql` run in it, and ended by End or, rolled back,
// on destruction. On a file it holds the write lock from the start (BEGIN IMMEDIATE); with
// `lock_out_readers` it keeps every reader of the table Expenses waiting until it ends too (an
// exclusive lock on a file, LOCK TABLE on a server). Throws std::runtime_error on failure.
class OpenTransaction {
 public:
  OpenTransaction(const std::string& name, const std::string& sql, bool lock_out_readers = false);
  ~OpenTransaction();
  OpenTransaction(const OpenTransaction&) = delete;
  OpenTransaction& operator=(const OpenTransaction&) = delete;

  // Commits or rolls back; from any one thread.
  void End(bool commit);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_TESTING_TEST_DATABASE_H_
