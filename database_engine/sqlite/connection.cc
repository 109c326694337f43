#include "database_engine/sqlite/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/server_name.h"
#include "database_engine/write_rules.h"

namespace database_engine::sqlite {
namespace {

using namespace engine_error;

constexpr size_t kHeaderSize = 100;
constexpr char kHeaderMagic[] = "SQLite format 3";  // followed by its terminating zero

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// SQLite reads a name that starts with "file:" as a URI with options of its own; a path given
// to the engine is always a plain path, so a relative one is anchored at the current directory.
std::string PathForSqlite(const std::string& path) {
  return path.front() == '/' ? path : "./" + path;
}

void CheckPathText(const std::string& path) {
  if (path.empty()) RaiseEngineError(kNoSuchFile, "No database file name was given.");
  if (path.find('\0') != std::string::npos) {
    RaiseEngineError(kNoSuchFile, "The database file name " + Quoted(path.c_str()) +
                                      "... contains a zero character; no such file can exist.");
  }
}

bool NonEmptyFileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// The checks that need no SQLite: the file is there, is a regular file, may be written, and
// starts like a database of its full length. Reads at most the 100-byte header.
void CheckFileBeforeOpening(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      RaiseEngineError(kNoSuchFile, "The database file " + Quoted(path) + " does not exist.");
    }
    RaiseEngineError(kNoSuchFile, "The database file " + Quoted(path) +
                                      " cannot be reached: " + std::strerror(error) + ".");
  }
  if (S_ISDIR(info.st_mode)) {
    RaiseEngineError(kNotAFile, Quoted(path) + " is a directory, not a database file.");
  }
  if (!S_ISREG(info.st_mode)) {
    RaiseEngineError(kNotAFile, Quoted(path) + " is not a regular file, so not a database file.");
  }
  // A file that nobody may write is refused even where the permissions would not stop this
  // process (as root): the components rely on a writable database.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
    RaiseEngineError(kReadOnly, "The database file " + Quoted(path) +
                                    " is read-only; make it writable (chmod u+w) to open it.");
  }
  if (info.st_size == 0) {
    RaiseEngineError(kNotADatabase,
                     "The file " + Quoted(path) + " is empty: it is not a database.");
  }

  unsigned char header[kHeaderSize];
  ssize_t got = 0;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      RaiseEngineError(kNoSuchFile, "The database file " + Quoted(path) +
                                        " cannot be opened: " + std::strerror(errno) + ".");
    }
    while (got < static_cast<ssize_t>(kHeaderSize)) {
      const ssize_t n = ::read(fd, header + got, kHeaderSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
  }
  if (got < static_cast<ssize_t>(kHeaderSize) ||
      std::memcmp(header, kHeaderMagic, sizeof kHeaderMagic) != 0) {
    RaiseEngineError(kNotADatabase, "The file " + Quoted(path) + " is not a database file.");
  }
  uint32_t page_size = (uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
    RaiseEngineError(kNotADatabase, "The database " + Quoted(path) +
                                        " is damaged: its header gives an impossible page size.");
  }
  // The page count in the header is trustworthy only when its validity stamp matches the change
  // counter, and the file's length only when no interrupted write awaits its rollback or a
  // write-ahead log holds pages of its own.
  const bool count_valid = BigEndian32(header + 92) == BigEndian32(header + 24);
  const uint64_t page_count = BigEndian32(header + 28);
  const bool write_ahead_log = header[18] == 2 || header[19] == 2;
  if (count_valid && page_count > 0 && !write_ahead_log && !NonEmptyFileExists(path + "-journal") &&
      !NonEmptyFileExists(path + "-wal") &&
      static_cast<uint64_t>(info.st_size) < page_count * page_size) {
    RaiseEngineError(kNotADatabase,
                     "The database " + Quoted(path) +
                         " is damaged: the file is shorter than its header says (truncated).");
  }
}

// How long a waiter sleeps before it tries another program's lock again. SQLite's own busy
// timeout sleeps longer the longer it has waited (up to 100 ms between tries); a lock that busy
// writers take and drop every few milliseconds is then almost never free at the moment such a
// sleeper looks, and with only two writers a few waits in 10,000 ran out. Here every waiter
// tries again within a millisecond, at a random moment so that waiters do not try in step, and
// the longer one has waited the sooner it tries: the writer that has waited longest is the one
// most likely to find the lock free.
std::chrono::microseconds LockRetryDelay(std::chrono::steady_clock::duration waited) {
  using std::chrono::microseconds;
  constexpr microseconds kShortest{50};
  constexpr microseconds kLongestAtFirst{1000};
  constexpr microseconds kLongestAfterAWhile{200};
  constexpr std::chrono::milliseconds kAWhile{100};
  const double aged = std::min(1.0, std::chrono::duration<double>(waited) / kAWhile);
  const auto longest = microseconds(static_cast<int64_t>(
      kLongestAtFirst.count() - aged * (kLongestAtFirst - kLongestAfterAWhile).count()));
  // Seeded again in a forked child, so that the processes of a fork never retry in step.
  thread_local pid_t seeded_in = 0;
  thread_local std::minstd_rand random;
  if (seeded_in != ::getpid()) {
    seeded_in = ::getpid();
    random.seed(std::random_device{}() ^ static_cast<unsigned>(seeded_in));
  }
  return microseconds(
      std::uniform_int_distribution<int64_t>(kShortest.count(), longest.count())(random));
}

}  // namespace

std::string Quoted(std::string_view text) {
  return "'" + MaskedServerName(text) + "'";
}

// ---- Statement

Statement::Statement(Connection& connection, std::string_view sql, std::string_view doing)
    : connection_(connection) {
  const int code = sqlite3_prepare_v3(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    connection.Fail(code, doing);
  }
  connection.statements_.push_back(this);
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
  std::erase(connection_.statements_, this);
}

void StatementRun::BindInt64(int index, int64_t value) {
  const int code = sqlite3_bind_int64(statement_.get(), index, value);
  if (code != SQLITE_OK) statement_.connection().Fail(code, "binding a value");
}

void StatementRun::BindText(int index, const std::string& utf8) {
  const int code = sqlite3_bind_text64(statement_.get(), index, utf8.data(), utf8.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) statement_.connection().Fail(code, "binding a value");
}

bool StatementRun::Step(std::string_view doing) {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  statement_.connection().Fail(code, doing);
}

// ---- Connection

Connection::Connection(std::string path, sqlite3* handle)
    : path_(std::move(path)), described_name_(Quoted(path_)), handle_(handle) {}

Connection::~Connection() {
  Close();
}

void Connection::Close() {
  if (handle_ == nullptr) return;
  for (Statement* statement : statements_) {
    sqlite3_finalize(statement->statement_);
    statement->statement_ = nullptr;
  }
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

std::shared_ptr<Connection> Connection::Open(const std::string& path) {
  CheckPathText(path);
  CheckFileBeforeOpening(path);
  std::shared_ptr<Connection> connection = Connect(path, "opening the file");
  connection->CheckReadable();
  if (sqlite3_db_readonly(connection->handle(), "main") == 1) {
    RaiseEngineError(kReadOnly, "The database file " + Quoted(path) +
                                    " can only be read (read-only file or medium).");
  }
  return connection;
}

std::shared_ptr<Connection> Connection::Create(const std::string& path) {
  CheckPathText(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) {
      RaiseEngineError(kFileExists, "The file " + Quoted(path) +
                                        " already exists; a new database needs a new name.");
    }
    RaiseEngineError(kCannotCreate, "The database file " + Quoted(path) +
                                        " cannot be created: " + std::strerror(error) + ".");
  }
  ::close(fd);
  try {
    return Connect(path, "creating the file");
  } catch (...) {
    ::unlink(path.c_str());  // the empty file made above, and nothing else
    throw;
  }
}

std::shared_ptr<Connection> Connection::Connect(const std::string& path, std::string_view doing) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(PathForSqlite(path).c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
  std::shared_ptr<Connection> connection(new Connection(path, handle));
  if (code != SQLITE_OK) connection->Fail(code, doing);
  connection->Configure();
  connection->NoteTheOpenFile();
  return connection;
}

void Connection::NoteTheOpenFile() {
  const char* full_path = sqlite3_db_filename(handle_, "main");
  full_path_ = full_path != nullptr ? full_path : path_;
  struct stat info;
  if (::stat(full_path_.c_str(), &info) != 0) return;  // gone already: the first look says so
  device_ = info.st_dev;
  inode_ = info.st_ino;
  // SQLite's own look at its open file: it is the one at the path now, so the file noted is
  // the one open (unless it moved in between, which the first move then reports).
  int moved = 0;
  sqlite3_file_control(handle_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (moved != 0) device_ = inode_ = 0;
}

void Connection::CheckStillTheFileAtItsPath(Before before) const {
  if (handle_ == nullptr || sqlite3_get_autocommit(handle_) == 0) return;
  if (!file_replaced_) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const int64_t now_ns = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    if (before == Before::kMove && now_ns - last_look_ns_ < 1'000'000) return;
    last_look_ns_ = now_ns;
    struct stat info;
    if (::stat(full_path_.c_str(), &info) == 0) {
      if (info.st_dev == device_ && info.st_ino == inode_) return;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return;  // the path cannot be looked at just now (a folder's permission): SQLite will say
    }
    file_replaced_ = true;
  }
  RaiseEngineError(kFileReplaced, "The database file " + described_name_ +
                                      " was deleted or replaced while it was open; open it "
                                      "again (nothing was read from or written to the file "
                                      "that was open).");
}

void Connection::Configure() {
  sqlite3_extended_result_codes(handle_, 1);
  lock_wait_ = LockWait();
  sqlite3_busy_handler(handle_, &Connection::RetryLock, this);
  // A database file may come from anywhere: its schema may not run functions with side effects
  // (in triggers or views), and no statement may alter the file's structure behind SQLite.
  sqlite3_db_config(handle_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(handle_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Every commit is on the disk before Update returns. The journal mode stays what the file
  // has (a rollback journal for the files the engine makes), so that opening adds no files.
  Execute("PRAGMA synchronous = FULL", "configuring the connection");
}

int Connection::RetryLock(void* context, int attempts_so_far) {
  Connection& connection = *static_cast<Connection*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (attempts_so_far == 0) connection.lock_wait_began_ = now;
  const auto deadline = connection.lock_wait_began_ + connection.lock_wait_;
  if (now >= deadline) return 0;  // SQLite reports the lock, and the engine "locked" (3007)
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      LockRetryDelay(now - connection.lock_wait_began_), deadline - now));
  return 1;
}

// Preparing a statement that names sqlite_master reads and parses every entry of the schema
// (a file that is not a database, or whose schema is damaged, fails here); running it would
// only read the same pages again, in a read transaction of its own.
void Connection::CheckReadable() {
  Statement schema(*this, "SELECT count(*) FROM sqlite_master");
}

void Connection::Execute(const char* sql, std::string_view doing) {
  const int code = sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Fail(code, doing);
}

void Connection::Fail(int code, std::string_view doing) const {
  const std::string message = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
  const std::string& file = described_name_;
  const std::string while_doing = " while " + std::string(doing);
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      RaiseEngineError(kLocked, "The database " + file + " is locked by another program" +
                                    while_doing + " (waited " + std::to_string(lock_wait_.count()) +
                                    " ms); try again when the other program has finished.");
    case SQLITE_READONLY:
      RaiseEngineError(kReadOnly, "The database " + file + " cannot be written" + while_doing +
                                      ": " + message + ".");
    case SQLITE_NOTADB:
      RaiseEngineError(kNotADatabase, "The file " + file + " is not a database file.");
    case SQLITE_CORRUPT:
      RaiseEngineError(kNotADatabase, "The database " + file + " is damaged (" + message + ")" +
                                          while_doing + "; restore it from a copy.");
    case SQLITE_FULL:
      RaiseEngineError(kIoError, "The disk holding the database " + file + " is full" +
                                     while_doing +
                                     "; nothing was stored. Make room, then try "
                                     "again.");
    case SQLITE_IOERR:
      if (code == SQLITE_IOERR_NOMEM) throw std::bad_alloc();
      [[fallthrough]];
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_PERM:
      RaiseEngineError(kIoError, "The database " + file + " could not be read or written" +
                                     while_doing + ": " + message + " (code " +
                                     std::to_string(code) + ").");
    case SQLITE_CONSTRAINT:
      RaiseChangeRefused(file, std::string(doing), message);
    case SQLITE_TOOBIG:
      RaiseEngineError(kValueTooLarge, "The database " + file + " cannot hold a value that large" +
                                           while_doing + " (at most " +
                                           std::to_string(LengthLimit()) +
                                           " bytes); nothing was stored.");
    case SQLITE_NOMEM:
      throw std::bad_alloc();
    default:
      RaiseEngineError(kStoreFailure, "The database " + file + " failed" + while_doing + ": " +
                                          message + " (code " + std::to_string(code) + ").");
  }
}

int64_t Connection::LengthLimit() const {
  return handle_ != nullptr ? sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH, -1) : 0;
}

// ---- Transactions

void Connection::Begin(bool write) {
  Execute(write ? "BEGIN IMMEDIATE" : "BEGIN", "starting a transaction");
}

void Connection::Commit() {
  try {
    Execute("COMMIT", "committing");
  } catch (...) {
    Rollback();  // a commit that could not take its lock leaves the transaction open
    throw;
  }
}

void Connection::Rollback() {
  if (!closed() && sqlite3_get_autocommit(handle_) == 0) {
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    row_count_.Forget();  // what the changes rolled back did to it is undone
  }
}

}  // namespace database_engine::sqlite
