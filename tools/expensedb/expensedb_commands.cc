#include "tools/expensedb/expensedb_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/safe_file.h"
#include "database_engine/engine_errors.h"
#include "tools/expensedb/expense_csv.h"

namespace expensedb {
namespace {

using automation::Variant;

[[noreturn]] void RaiseToolError(int32_t number, const std::string& description) {
  throw automation::ComError(number, std::u16string(kToolSource),
                             automation::Utf16FromUtf8(description));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    RaiseToolError(kCsvFileError,
                   "The CSV file '" + path + "' cannot be read: " + std::strerror(errno) + ".");
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) RaiseToolError(kCsvFileError, "The CSV file '" + path + "' cannot be read.");
  return content.str();
}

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

void CreateDatabase(const std::string& database, uint64_t rows) {
  database_engine::CreateExpenseDatabase(database);
  try {
    uint64_t made = 0;
    database_engine::AppendExpenseRows(database, [&](database_engine::ExpenseRow& row) {
      if (made == rows) return false;
      row = SampleRow(made++);
      return true;
    });
  } catch (...) {
    ::unlink(database.c_str());
    ::unlink((database + "-journal").c_str());
    throw;
  }
}

size_t ImportCsv(const std::string& database, const std::string& csv_file) {
  const ImportPlan plan = PlanImport(ReadWholeFile(csv_file));
  if (plan.error) {
    RaiseToolError(kBadCsvLine, "Line " + std::to_string(plan.error->line) + " of '" + csv_file +
                                    "': " + plan.error->message + ". Nothing was imported.");
  }
  size_t next = 0;
  size_t failed = SIZE_MAX;
  try {
    database_engine::AppendExpenseRows(
        database,
        [&](database_engine::ExpenseRow& row) {
          if (next == plan.rows.size()) return false;
          row = plan.rows[next++].row;
          return true;
        },
        &failed);
  } catch (const automation::ComError& error) {
    // Only a row's own fault (its id taken, a value refused) is blamed on its line.
    if (failed == SIZE_MAX ||
        (error.number() != database_engine::engine_error::kDuplicateId &&
         error.number() != database_engine::engine_error::kValueNotStorable)) {
      throw;
    }
    RaiseToolError(kBadCsvLine,
                   "Line " + std::to_string(plan.rows[failed].line) + " of '" + csv_file + "': " +
                       automation::Utf8FromUtf16(error.description()) + " Nothing was imported.");
  }
  return plan.rows.size();
}

size_t ExportCsv(const std::string& database, const std::string& csv_file) {
  automation::FileWriteOptions options;
  options.error_number = kCsvFileError;
  options.error_source = kToolSource;
  options.what = "the CSV file";
  options.dash_is_standard_output = true;
  automation::SafeFileWriter out(csv_file, options);
  out.buffer() = HeaderCsv();
  size_t count = 0;
  database_engine::ForEachExpenseRow(database, [&](const database_engine::ExpenseRow& row) {
    AppendRowCsv(out.buffer(), row);
    out.MaybeFlush();
    ++count;
  });
  out.Commit();
  return count;
}

}  // namespace expensedb
