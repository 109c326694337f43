/*
 * Gives tests direct access to a SQLite file and its directory, with SQL failures thrown as
 * std::runtime_error. Exec runs statements, Query reads one value back as text, and
 * MakeExpenseFile builds a filled table through them. SnapshotDirectory turns a directory into
 * comparable strings, using ReadFile for the contents of regular files.
 */
#include "database_engine/sqlite/testing/raw_database.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "database_engine/backends.h"

namespace database_engine::testing {

RawDatabase::RawDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(handle_));
  }
}

RawDatabase::~RawDatabase() {
  sqlite3_close_v2(handle_);
}

void RawDatabase::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, because the message belongs to SQLite and is freed before the throw.
    std::string text = message != nullptr ? message : "unknown failure";
    sqlite3_free(message);
    throw std::runtime_error(text + " in: " + sql);
  }
}

// Steps once, so the answer is the first column of the first row; no row gives an empty string.
std::string RawDatabase::Query(const std::string& sql, bool with_type) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(handle_)) + " in: " + sql);
  }
  std::string result;
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    // Read before the text, since sqlite3_column_text may convert the value and leave its type
    // undefined.
    const int type = sqlite3_column_type(statement, 0);
    if (type == SQLITE_NULL) {
      result = "NULL";
    } else {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      result = text != nullptr ? text : "";
      if (with_type) {
        // Indexed by SQLite's type codes 1 to 4: an integer 15000 becomes "integer:15000". NULL,
        // code 5, was handled above.
        const char* names[] = {"", "integer:", "real:", "text:", "blob:"};
        result = names[type] + result;
      }
    }
  } else if (code != SQLITE_DONE) {
    // Taken before finalizing, as later calls on the handle may replace the message.
    std::string message = sqlite3_errmsg(handle_);
    sqlite3_finalize(statement);
    throw std::runtime_error(message + " in: " + sql);
  }
  sqlite3_finalize(statement);
  return result;
}

void MakeExpenseFile(const std::string& path, int rows) {
  RawDatabase raw(path);
  raw.Exec(sqlite::CreateExpensesTable());
  // One transaction spares a commit per row.
  raw.Exec("BEGIN");
  for (int i = 1; i <= rows; ++i) {
    // Row 1 gets 'E1', 15000 and 'row 1'; row 2 gets 'E2', 25000 and 'row 2'.
    raw.Exec(
        "INSERT INTO Expenses (EmployeeId, ExpenseType, AmountSpent, Description, "
        "DatePurchased, DateSubmitted) VALUES ('E" +
        std::to_string(i) + "', 'MEALS', " + std::to_string(i * 10000 + 5000) + ", 'row " +
        std::to_string(i) + "', '2024-01-02 03:04:05', '2024-02-03 04:05:06')");
  }
  raw.Exec("COMMIT");
}

DirectorySnapshot SnapshotDirectory(const std::string& directory) {
  DirectorySnapshot snapshot;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // lstat describes a symbolic link itself, not its target.
    struct stat info;
    ::lstat(entry.path().c_str(), &info);
    std::string state = std::to_string(info.st_mode) + "/" + std::to_string(info.st_size) + "/" +
                        std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
      // The content hash shows a change that keeps size and modification time.
      state += "/" + std::to_string(std::hash<std::string>{}(ReadFile(entry.path())));
    }
    snapshot[entry.path().filename()] = state;
  }
  return snapshot;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace database_engine::testing
