// expensedb import at scale: its time beside the sqlite3 shell's .import of the same rows into
// the same schema (each a program run for real, in the same rounds), and its peak memory for a
// million rows and for a file of 300 MB. The rows are the sample rows of `expensedb create`,
// exported by `expensedb export`.
//
//   import_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/expense_tables.h"
#include "bench/paired.h"

namespace {

using bench::Goal;

constexpr int64_t kRows = 1000000;
constexpr uint64_t kLargeFileBytes = uint64_t{300} << 20;
constexpr char kShell[] = "/usr/bin/sqlite3";

// The CSV of the sample table of `rows` rows, as export writes it (made once per run).
const std::string& ExportedCsv(int64_t rows) {
  static const std::string path = [rows] {
    std::string csv = bench::DataFile("expenses-" + std::to_string(rows) + ".csv");
    if (!std::filesystem::exists(csv)) {
      bench::TimeCommand({bench::ExpensedbPath(), "export", bench::TableOfRows(rows), csv});
    }
    return csv;
  }();
  return path;
}

// A CSV of at least kLargeFileBytes: the exported rows written again and again with their ids
// left empty, so that the database gives each a new one.
const std::string& LargeCsv() {
  static const std::string path = [] {
    std::string csv = bench::DataFile("expenses-300MB.csv");
    if (std::filesystem::exists(csv) && std::filesystem::file_size(csv) >= kLargeFileBytes) {
      return csv;
    }
    std::ifstream in(ExportedCsv(kRows), std::ios::binary);
    std::string header;
    std::getline(in, header);
    std::string rows;
    for (std::string line; std::getline(in, line);) rows += line.substr(line.find(',')) + "\n";
    std::ofstream out(csv + ".making", std::ios::binary);
    out << header << "\n";
    for (uint64_t written = 0; written < kLargeFileBytes; written += rows.size()) out << rows;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + csv);
    std::filesystem::rename(csv + ".making", csv);
    return csv;
  }();
  return path;
}

// An empty expense database at `name`, made fresh (untimed) before each import.
std::string FreshDatabase(const std::string& name) {
  std::string path = bench::DataFile(name);
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  bench::TimeCommand({bench::ExpensedbPath(), "create", path});
  return path;
}

std::vector<std::string> ImportCommand(const std::string& database, const std::string& csv) {
  return {bench::ExpensedbPath(), "import", database, csv};
}

}  // namespace

int main(int argc, char** argv) {
  bench::Suite suite("import_bench", argc, argv);

  suite.AddPair(
      "Import / sqlite3 shell .import, 1,000,000 rows", Goal::RatioAtMost(1.3),
      [] {
        const std::string& csv = ExportedCsv(kRows);
        auto ours = std::make_shared<std::string>();
        auto theirs = std::make_shared<std::string>();
        return std::pair(bench::TimedWithSetup(
                             "`expensedb import`, 1,000,000 rows",
                             [ours] { *ours = FreshDatabase("import-ours.db"); },
                             [ours, &csv] { bench::TimeCommand(ImportCommand(*ours, csv)); }),
                         bench::TimedWithSetup(
                             "sqlite3 shell `.import`, same rows and schema",
                             [theirs] { *theirs = FreshDatabase("import-shell.db"); },
                             [theirs, &csv] {
                               bench::TimeCommand({kShell, *theirs, "-cmd", ".mode csv",
                                                   ".import --skip 1 " + csv + " Expenses"});
                             }));
      },
      bench::Options{.rounds = 5, .round_ms = 1});

  suite.AddFigure("Peak memory of importing 1,000,000 rows", "MiB", Goal::AtMost(32), [] {
    const std::string& csv = ExportedCsv(kRows);
    return bench::PeakMemoryOfCommandMiB(ImportCommand(FreshDatabase("import-memory.db"), csv));
  });
  suite.AddFigure("Peak memory of importing a 300 MB file", "MiB", Goal::AtMost(32), [] {
    const std::string& csv = LargeCsv();
    return bench::PeakMemoryOfCommandMiB(ImportCommand(FreshDatabase("import-memory.db"), csv));
  });

  return suite.Run();
}
