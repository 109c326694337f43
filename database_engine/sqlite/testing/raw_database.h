// Test support for the engine: raw SQL on a file through a connection of
// its own (to plant values and schemas that the engine would never write, and to play "another
// program"), and snapshots of a directory to show that a failed open changed nothing.
#ifndef DATABASE_ENGINE_SQLITE_TESTING_RAW_DATABASE_H_
#define DATABASE_ENGINE_SQLITE_TESTING_RAW_DATABASE_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>

namespace database_engine::testing {

// A raw connection, as another program would hold one. Creates the file when missing.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs SQL; throws std::runtime_error with the store's message on failure.
  void Exec(const std::string& sql);
  // The first column of the first row as text: "NULL" for a Null, "" for no row; the storage
  // class is prefixed when `with_type` ("integer:125000", "text:2024-01-02 03:04:05").
  std::string Query(const std::string& sql, bool with_type = false);
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

// The engine's schema with `rows` rows of plain values (row i: EmployeeId "E<i>", amount i.5).
void MakeExpenseFile(const std::string& path, int rows);

// Every file in a directory with its size, modification time and content hash: equal
// snapshots mean that nothing was created, removed or written.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& directory);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_SQLITE_TESTING_RAW_DATABASE_H_
