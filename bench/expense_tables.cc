#include "bench/expense_tables.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "automation/testing/temporary_directory.h"
#include "bench/paired.h"

namespace bench {
namespace {

// BENCH_DATA when given (kept, so that later runs reuse its tables), else a directory of this
// run's own, removed at exit.
struct RunDirectory {
  RunDirectory() {
    const char* shared = std::getenv("BENCH_DATA");
    if (shared != nullptr && *shared != '\0') {
      path = shared;
      std::filesystem::create_directories(path);
      return;
    }
    owned.emplace("expense-bench");
    path = owned->path();
  }
  std::optional<automation::testing::TemporaryDirectory> owned;
  std::string path;
};

// Writes the file's data out now. A copy just made sits in the page cache, and the first commit
// on it would flush the whole file (some 100 ms at a million rows), a cost of the benchmark's
// own setup that no file a person opens carries.
void FlushToDisk(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0 || ::fsync(descriptor) != 0) {
    const std::string reason = std::strerror(errno);
    if (descriptor >= 0) ::close(descriptor);
    throw std::runtime_error("cannot flush " + path + " to disk: " + reason);
  }
  ::close(descriptor);
}

}  // namespace

const std::string& DataDirectory() {
  static RunDirectory directory;  // removed at exit when it is the program's own
  return directory.path;
}

const std::string& ExpensedbPath() {
  static const std::string path = [] {
    const char* given = std::getenv("BENCH_EXPENSEDB");
    return std::string(given != nullptr && *given != '\0' ? given : EXPENSEDB_PATH);
  }();
  return path;
}

std::string RowsText(int64_t rows) {
  const std::string digits = std::to_string(rows);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') text += ',';
    text += digits[i];
  }
  return text + (rows == 1 ? " row" : " rows");
}

std::string DataFile(const std::string& name) {
  return DataDirectory() + "/" + name;
}

const std::string& TableOfRows(int64_t rows) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(rows);
  if (found != made.end()) return found->second;
  const std::string path = DataFile("expenses-" + std::to_string(rows) + ".db");
  if (!std::filesystem::exists(path)) {
    // Made under another name and renamed once complete, so that a run stopped halfway never
    // leaves a short table for the next run to take.
    const std::string partial = path + ".making";
    std::filesystem::remove(partial);
    std::fprintf(stderr, "making a table of %lld rows with expensedb create ...\n",
                 static_cast<long long>(rows));
    TimeCommand({ExpensedbPath(), "create", partial, "--rows", std::to_string(rows)});
    std::filesystem::rename(partial, path);
  }
  return made.emplace(rows, path).first->second;
}

std::string CopyOfTable(int64_t rows, const std::string& name) {
  const std::string& original = TableOfRows(rows);
  std::string copy = DataFile(name);
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
  FlushToDisk(copy);
  return copy;
}

}  // namespace bench
