// One open SQLite database file: the handle, the checks made before and while opening it, and
// the translation of SQLite's result codes into the engine's errors. The only files that include
// sqlite3.h sit in this folder.
#ifndef DATABASE_ENGINE_SQLITE_CONNECTION_H_
#define DATABASE_ENGINE_SQLITE_CONNECTION_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database_engine/row_count.h"
#include "database_engine/transaction_guard.h"

namespace database_engine::sqlite {

class Connection;

// A prepared statement, finalized with its owner. SQL text given here is always the engine's
// own: values travel only as bound parameters.
class Statement {
 public:
  // A failure to prepare (a schema of the file that SQLite cannot compile the statement
  // against, say) raises the engine's error with `doing` in its description.
  Statement(Connection& connection, std::string_view sql,
            std::string_view doing = "reading the database's schema");
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  Connection& connection() const { return connection_; }

 private:
  friend class Connection;
  Connection& connection_;
  sqlite3_stmt* statement_ = nullptr;
};

// One run of a statement. Resets it (and its bindings) when it goes out of scope, so that no
// statement holds a read lock on the file between two calls of the engine.
class StatementRun {
 public:
  explicit StatementRun(Statement& statement) : statement_(statement) {}
  // Inline: a read resets its statement as its last step, and every frame between that reset
  // and the caller costs a return the processor mispredicts (the file locks' system calls in
  // the reset leave its return predictions behind).
  ~StatementRun() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  sqlite3_stmt* get() const { return statement_.get(); }
  // Binding fails only on a fault of the engine's own statement; the failure is raised.
  void BindInt64(int index, int64_t value);
  void BindText(int index, const std::string& utf8);
  // True with a row to read, false when done; a failure raises the engine's error, with `doing`
  // ("reading the table Expenses") in its description.
  bool Step(std::string_view doing);
  // The bare result code of one step, for callers that tell some failures apart themselves.
  int StepCode() { return sqlite3_step(statement_.get()); }

 private:
  Statement& statement_;
};

class Connection {
 public:
  // Opens an existing expense database for reading and writing. Never creates a file and
  // writes nothing while checking: a file that fails a check is left exactly as it was.
  static std::shared_ptr<Connection> Open(const std::string& path);
  // Creates a new, empty database file (the caller adds the schema). Fails when the file exists.
  static std::shared_ptr<Connection> Create(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return handle_; }
  const std::string& path() const { return path_; }
  // The path in quotes: how descriptions name the file.
  const std::string& described_name() const { return described_name_; }
  bool closed() const { return handle_ == nullptr; }
  // Finalizes every statement made on this connection and closes the file. The statements'
  // owners (recordsets of a closed database) check closed() before any further use. A second
  // call does nothing.
  void Close();

  // Raises the engine's error for SQLite result `code`; `doing` says what was being done.
  [[noreturn]] void Fail(int code, std::string_view doing) const;
  // The longest text or blob (in bytes) and the largest row SQLite takes on this connection.
  int64_t LengthLimit() const;
  // How long a lock held by another program is waited for, as set when the file was opened.
  std::chrono::milliseconds lock_wait() const { return lock_wait_; }
  // Runs one of the engine's own fixed statements (BEGIN, COMMIT, ...).
  void Execute(const char* sql, std::string_view doing);
  // A transaction (Transaction below holds one for a scope): Begin takes the write lock at once
  // (BEGIN IMMEDIATE), or a read snapshot (BEGIN) when `write` is false. A Commit that fails
  // rolls back before it raises its error; Rollback never fails and does nothing when no
  // transaction is open (or the file is closed).
  void Begin(bool write);
  void Commit();
  void Rollback();

  // Raises 3031 when the file at the path is no longer the one this connection has open: it was
  // deleted, or another file (a restored copy, say) was put at its name. Every move and change
  // begins with it, so that no change is written to a file nobody else can see and no move goes
  // on reading one. A change always looks (one stat, beside a commit's flush to the disk); a
  // move looks when the last look is a millisecond old or more (coarse clock: a few at most), as
  // a stat costs about a sixth of a move: a loop of moves looks every few hundred. Once found,
  // the answer stays. Inside a transaction it does nothing: the transaction's start looked.
  enum class Before { kMove, kChange };
  void CheckStillTheFileAtItsPath(Before before) const;

  // The table's row count as this connection knows it; SQLite's data_version is its stamp
  // (it moves when another connection commits, never for this one's own commits).
  RowCount& row_count() { return row_count_; }

 private:
  Connection(std::string path, sqlite3* handle);
  // Opens the file at `path` for reading and writing, configured; never creates it. A failure
  // raises the engine's error with `doing` in its description.
  static std::shared_ptr<Connection> Connect(const std::string& path, std::string_view doing);
  void Configure();
  void CheckReadable();
  // Notes which file is open, for CheckStillTheFileAtItsPath.
  void NoteTheOpenFile();
  // SQLite's busy handler: retries the lock after short sleeps until the lock wait has passed.
  static int RetryLock(void* connection, int attempts_so_far);

  friend class Statement;
  std::string path_;
  std::string described_name_;
  sqlite3* handle_;
  std::vector<Statement*> statements_;  // the live statements made on this connection
  RowCount row_count_;
  std::chrono::milliseconds lock_wait_{0};
  std::chrono::steady_clock::time_point lock_wait_began_;  // of the wait in progress
  // The open file: its full path as SQLite resolved it (a later change of the working folder
  // does not move it), and its device and inode.
  std::string full_path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mutable bool file_replaced_ = false;
  mutable int64_t last_look_ns_ = 0;  // CLOCK_MONOTONIC_COARSE
};

// The description's way of naming a file: the path in single quotes, less any keyword-form
// password in it (server_name.h: a name meant as a connection string is a file name here).
std::string Quoted(std::string_view text);

// Rolls back on scope exit unless committed: a failed write leaves nothing half-done. Takes the
// write lock at once (BEGIN IMMEDIATE), or a read snapshot (BEGIN) when `write` is false:
// `Transaction transaction(connection, /*write=*/true)`.
using Transaction = TransactionGuard<Connection>;

}  // namespace database_engine::sqlite

#endif  // DATABASE_ENGINE_SQLITE_CONNECTION_H_
