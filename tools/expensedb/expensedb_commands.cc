#include "tools/expensedb/expensedb_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/registry/safe_file.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/server_name.h"
#include "tools/command_line/command_line.h"
#include "tools/expensedb/csv.h"
#include "tools/expensedb/expense_csv.h"
#include "tools/expensedb/pause_for_tests.h"
#include "tools/expensedb/removed_if_interrupted.h"

namespace expensedb {
namespace {

using automation::Variant;

[[noreturn]] void RaiseToolError(int32_t number, const std::string& description) {
  throw automation::ComError(number, std::u16string(kToolSource),
                             automation::Utf16FromUtf8(description));
}

// The CSV file as a source of blocks for CsvReader; "-" is standard input.
class CsvInput {
 public:
  explicit CsvInput(const std::string& path) : path_(path) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
    } else {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) Fail(errno);
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) Fail(errno);
    if (S_ISDIR(status.st_mode)) Fail(EISDIR);
    regular_ = S_ISREG(status.st_mode);
    if (regular_) size_ = static_cast<uint64_t>(status.st_size);
  }
  ~CsvInput() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  CsvInput(const CsvInput&) = delete;
  CsvInput& operator=(const CsvInput&) = delete;

  size_t Read(char* buffer, size_t capacity) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) Fail(errno);
    }
  }
  // The file's size, or 0 when it has none to tell (a pipe).
  uint64_t size() const { return size_; }
  // Back to the start, to be read again: true for a regular file (never for a pipe, whose
  // bytes are gone).
  bool Rewind() { return regular_ && ::lseek(fd_, 0, SEEK_SET) == 0; }

 private:
  [[noreturn]] void Fail(int error) const {
    RaiseToolError(kCsvFileError, "The CSV file " + Named(path_) +
                                      " cannot be read: " + std::strerror(error) + ".");
  }
  static std::string Named(const std::string& path) {
    return path == "-" ? std::string("on standard input") : tool_command_line::Quote(path);
  }

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool regular_ = false;
};

// How often a long command says how far it has come.
constexpr uint64_t kProgressEvery = 8192;

constexpr std::array<const char*, 8> kEmployees = {"E1001", "E1002", "E1017", "E2040",
                                                   "E2041", "E3100", "E3377", "E4002"};
constexpr std::array<const char*, 5> kTypes = {"MEALS", "TRAVEL", "OFFICE", "AUTO", "TOLL/PARK"};
constexpr std::array<std::array<const char*, 3>, 5> kDescriptions = {{
    {"Lunch with client", "Team dinner", "Breakfast meeting"},
    {"Flight to Chicago", "Train to Boston", "Hotel, two nights"},
    {"Printer paper", "Toner cartridge", "Desk lamp"},
    {"Mileage, site visit", "Fuel", "Car rental"},
    {"Airport parking", "Bridge toll", "Garage, downtown"},
}};

}  // namespace

database_engine::ExpenseRow SampleRow(uint64_t n) {
  // A fixed mixing of the row number: varied values without a random source.
  uint64_t x = n * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  const auto next = [&x](uint64_t range) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return x % range;
  };
  const size_t type = next(kTypes.size());
  database_engine::ExpenseRow row;
  row.columns[0] = Variant::Utf8String(kEmployees[next(kEmployees.size())]);
  row.columns[1] = Variant::Utf8String(kTypes[type]);
  // 1.00 to 500.00 in whole cents.
  row.columns[2] =
      Variant::FromCurrency(automation::Currency{static_cast<int64_t>(100 + next(49901)) * 100});
  row.columns[3] = Variant::Utf8String(kDescriptions[type][next(3)]);
  // Purchased on some day of 2023 or 2024 during office hours; submitted 1 to 14 days later.
  const double day = *automation::DateFromParts({2023, 1, 1}) + static_cast<double>(next(730));
  const double purchased = day + static_cast<double>(8 * 3600 + next(10 * 3600)) / 86400.0;
  const double submitted =
      purchased + 1 + static_cast<double>(next(13)) + static_cast<double>(next(3600)) / 86400.0;
  row.columns[4] = Variant::Date(purchased);
  row.columns[5] = Variant::Date(submitted);
  return row;
}

namespace {

// Puts the finished database `made` in place at `target` unless something is there by now (made
// meanwhile by another program: never replaced), and flushes the folder so that the new name
// outlives a crash.
void PlaceWithoutReplacing(const std::string& made, const std::string& target) {
  int placed = ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a new link fails just as surely on a name
    // that is taken.
    placed = ::link(made.c_str(), target.c_str());
    if (placed == 0) ::unlink(made.c_str());
  }
  if (placed != 0) {
    const int error = errno;
    if (error == EEXIST) {
      database_engine::RaiseEngineError(
          database_engine::engine_error::kFileExists,
          "The file " + tool_command_line::Quote(target) +
              " was made by another program while this one was being created; it is left as "
              "it is, and nothing was made.");
    }
    database_engine::RaiseEngineError(database_engine::engine_error::kCannotCreate,
                                      "The database file " + tool_command_line::Quote(target) +
                                          " cannot be put in place: " + std::strerror(error) +
                                          "; nothing was made.");
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void CreateDatabase(const std::string& database, uint64_t rows, const Progress& progress) {
  uint64_t made = 0;
  const auto sample_rows = [&](database_engine::ExpenseRow& row) {
    if (progress && made % kProgressEvery == 0) {
      progress(made, rows == 0 ? 1.0 : static_cast<double>(made) / static_cast<double>(rows));
    }
    if (made == rows) return false;
    if (made == rows / 2) PauseHereForTests("create-rows");
    row = SampleRow(made++);
    return true;
  };
  if (database_engine::IsServerName(database)) {
    // The table and its rows are one transaction on the server: a failure, or an interrupt or a
    // kill that ends the process, leaves nothing of them, and nothing local needs removing.
    database_engine::CreateExpenseDatabase(database, sample_rows);
    return;
  }
  // The database is made whole under a temporary name beside the target and then renamed into
  // place, so that not even a kill leaves a half-made database at the name; a temporary file a
  // killed create left is removed here, by the next create of the same name.
  struct stat existing;
  if (::lstat(database.c_str(), &existing) == 0) {
    database_engine::RaiseEngineError(database_engine::engine_error::kFileExists,
                                      "The file '" + database_engine::MaskedServerName(database) +
                                          "' already exists; a new database needs a new name.");
  }
  const std::string temporary = automation::FreshTemporaryPathBeside(database, {"-journal"});
  RemovedIfInterrupted interrupted;
  try {
    database_engine::CreateExpenseDatabase(temporary);
    interrupted.Arm(temporary);
    database_engine::AppendExpenseRows(temporary, sample_rows);
    PlaceWithoutReplacing(temporary, database);
  } catch (const automation::ComError& error) {
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    // The messages name the file the user asked for, not the temporary one.
    std::string description = automation::Utf8FromUtf16(error.description());
    for (size_t at = description.find(temporary); at != std::string::npos;
         at = description.find(temporary, at + database.size())) {
      description.replace(at, temporary.size(), database);
    }
    throw automation::ComError(error.number(), error.source(),
                               automation::Utf16FromUtf8(description));
  } catch (...) {
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    throw;
  }
}

namespace {

// The first line of `input` (read again from its start) before `before` whose row gives the id
// `id`, or nothing (none does, or `input` cannot be read again).
std::optional<size_t> EarlierLineGivingId(CsvInput& input, ExpenseTypes types, int64_t id,
                                          size_t before) {
  if (!input.Rewind()) return std::nullopt;
  CsvReader csv([&input](char* buffer, size_t capacity) { return input.Read(buffer, capacity); });
  ImportReader reader(csv, types);
  for (ImportRow row; reader.Next(row) && row.line < before;) {
    if (row.row.expense_id == id) return row.line;
  }
  return std::nullopt;
}

}  // namespace

size_t ImportCsv(const std::string& database, const std::string& csv_file,
                 const ImportOptions& options) {
  const std::string named =
      csv_file == "-" ? std::string("standard input") : tool_command_line::Quote(csv_file);
  const auto bad_line = [&](size_t line, const std::string& why) {
    RaiseToolError(kBadCsvLine, "Line " + std::to_string(line) + " of " + named + ": " + why +
                                    " Nothing was imported.");
  };
  CsvInput input(csv_file);
  CsvReader csv([&input](char* buffer, size_t capacity) { return input.Read(buffer, capacity); });
  // The header is read before the database is touched: a file that is no expense CSV at all is
  // refused without opening it.
  ImportReader reader(csv, options.types);
  if (reader.error()) bad_line(reader.error()->line, reader.error()->message + ".");
  const auto fraction = [&] {
    return input.size() == 0
               ? -1.0
               : static_cast<double>(csv.bytes_read()) / static_cast<double>(input.size());
  };

  ImportRow current;
  size_t given = 0;
  size_t failed = SIZE_MAX;
  // The line of each row still in flight: the engine blames one of the last rows it was given,
  // not always the last.
  std::vector<size_t> line_of(database_engine::kAppendRowsInFlight);
  // And its id, if it gives one (0 if not): a duplicate id is most often a near one.
  std::vector<int64_t> id_of(database_engine::kAppendRowsInFlight);
  try {
    database_engine::AppendExpenseRows(
        database,
        [&](database_engine::ExpenseRow& row) {
          if (options.progress && given % kProgressEvery == 0) options.progress(given, fraction());
          if (!reader.Next(current)) {
            if (reader.error()) bad_line(reader.error()->line, reader.error()->message + ".");
            return false;
          }
          row = std::move(current.row);
          line_of[given % line_of.size()] = current.line;
          id_of[given % id_of.size()] = current.row.expense_id.value_or(0);
          ++given;
          return true;
        },
        &failed);
  } catch (const automation::ComError& error) {
    // Only a row's own fault (its id taken, a value refused) is blamed on its line.
    if (failed == SIZE_MAX || failed >= given || given - failed > line_of.size() ||
        (error.number() != database_engine::engine_error::kDuplicateId &&
         error.number() != database_engine::engine_error::kValueNotStorable)) {
      throw;
    }
    const size_t line = line_of[failed % line_of.size()];
    if (error.number() == database_engine::engine_error::kDuplicateId) {
      // The row blamed is the first to give an id twice, so when an earlier line of this file
      // gives it, the table did not hold it: that line is the one to name.
      const int64_t id = id_of[failed % id_of.size()];
      std::optional<size_t> earlier;
      // The ring holds the rows given - id_of.size() .. given - 1.
      for (size_t back = 1;
           back <= failed && given - 1 - (failed - back) < id_of.size() && !earlier; ++back) {
        if (id_of[(failed - back) % id_of.size()] == id) {
          earlier = line_of[(failed - back) % line_of.size()];
        }
      }
      if (!earlier) earlier = EarlierLineGivingId(input, options.types, id, line);
      if (earlier) {
        bad_line(line, "the ExpenseID " + std::to_string(id) + " is given on line " +
                           std::to_string(*earlier) + " as well; an id may be given once.");
      }
      if (!input.Rewind() && given > id_of.size()) {
        bad_line(line, "the ExpenseID " + std::to_string(id) +
                           " is held by the table already or given again on a line more than " +
                           std::to_string(id_of.size()) + " rows before (" +
                           automation::Utf8FromUtf16(error.description()) + ")");
      }
    }
    bad_line(line, automation::Utf8FromUtf16(error.description()));
  }
  if (options.progress) options.progress(given, 1.0);
  return given;
}

size_t ExportCsv(const std::string& database, const std::string& csv_file) {
  automation::FileWriteOptions options;
  options.error_number = kCsvFileError;
  options.error_source = kToolSource;
  options.what = "the CSV file";
  options.dash_is_standard_output = true;
  // An interrupt removes the temporary file that the rows go to (signals are held back until
  // it is known), so that an interrupted export leaves the target as it was and nothing beside
  // it; a file written directly (standard output, a FIFO) has nothing to remove.
  std::optional<RemovedIfInterrupted> interrupted(std::in_place);
  automation::SafeFileWriter out(csv_file, options);
  if (out.temporary_path().empty()) {
    interrupted.reset();
  } else {
    interrupted->Arm(out.temporary_path());
  }
  out.buffer() = HeaderCsv();
  size_t count = 0;
  database_engine::ForEachExpenseRow(database, [&](const database_engine::ExpenseRow& row) {
    AppendRowCsv(out.buffer(), row);
    out.MaybeFlush();
    if (++count == 1) PauseHereForTests("export-rows");
  });
  out.Commit();
  return count;
}

}  // namespace expensedb
