// A file system under SQLite that fails on purpose, for the tests of what the engine answers
// when the disk or the medium lets it down: from a chosen call on, reads, writes or syncs of the
// database and its journal answer with the error a full disk or a failing medium gives, or
// reads come back damaged. Everything else goes to the system's own file system unchanged.
//
// It can also play another program that commits between any two reads: an action run each time a
// connection's transaction on the database ends.
//
// While an instance lives it is SQLite's default file system, so every connection opened in the
// meantime (the engine's and a test's raw ones) goes through it; each must be closed before the
// instance goes. One at a time; called on the test's thread only, but for AfterEachTransaction,
// whose action may run on any thread that reads.
#ifndef DATABASE_ENGINE_SQLITE_TESTING_FAULTY_FILE_SYSTEM_H_
#define DATABASE_ENGINE_SQLITE_TESTING_FAULTY_FILE_SYSTEM_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace database_engine::testing {

class FaultyFileSystem {
 public:
  enum class Call { kRead, kWrite, kSync, kLock };

  // What a call that fails does.
  struct Fault {
    Call call;
    // The extended result the call answers (SQLITE_FULL, SQLITE_IOERR_READ, ...); for kRead,
    // SQLITE_CORRUPT stands for "the read succeeds but its bytes are damaged".
    int code;
    int64_t skip = 0;           // calls of that kind that still succeed first
    bool sticky = true;         // every later call fails too (a full disk stays full)
    bool journal_only = false;  // only calls on the rollback journal count and fail
  };

  FaultyFileSystem();
  ~FaultyFileSystem();
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // From now on, calls fail as `fault` says (replacing any fault set before); the call counts
  // start again at 0.
  void Arm(const Fault& fault);
  // No more failures: the disk has room again, the medium is sound.
  void Heal();
  // How many calls of the armed kind (on the files the fault concerns) were made, and how many
  // of them failed, since Arm.
  int64_t calls() const { return calls_; }
  int64_t failures() const { return failures_; }

  // From now on `action` runs each time a connection's lock on a database file drops to none (a
  // read or a write has ended), on that connection's thread, once the lock is released; an empty
  // `action` stops it. Runs of it on different threads take turns, and what `action` does itself
  // (a commit of another connection) does not run it again. It runs inside SQLite: a failure
  // ends the process with its message.
  void AfterEachTransaction(std::function<void()> action);

  // For the file methods: the answer for a call of `kind` on a journal (or not); SQLITE_OK to
  // pass it on.
  int Decide(Call kind, bool journal);
  // For the file methods: a transaction on a database file has ended.
  void TransactionEnded();

 private:
  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  bool armed_ = false;
  Fault fault_{Call::kWrite, SQLITE_OK};
  // Counted on whichever thread's connection makes the call; read on the test's.
  std::atomic<int64_t> calls_{0};
  std::atomic<int64_t> failures_{0};
  std::mutex after_transaction_mutex_;  // held while the action runs, and to replace it
  std::function<void()> after_transaction_;
};

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_SQLITE_TESTING_FAULTY_FILE_SYSTEM_H_
