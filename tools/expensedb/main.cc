// expensedb: makes expense databases and moves their rows in and out as CSV.
//
//   expensedb create FILE [--rows N]   a new database, with N sample rows
//   expensedb import FILE CSV          adds the CSV file's rows, all or none
//   expensedb export FILE CSV          writes every row to the CSV file
#include <cstdio>
#include <cstring>
#include <string>

#include "automation/error.h"
#include "tools/expensedb/expensedb_commands.h"

namespace {

constexpr char kUsage[] =
    "usage: expensedb create FILE [--rows N]\n"
    "       expensedb import FILE CSV\n"
    "       expensedb export FILE CSV\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "expensedb: %s\n%s", problem, kUsage);
  return 2;
}

bool ParseCount(const char* text, uint64_t& count) {
  if (*text == '\0' || std::strlen(text) > 12) return false;
  count = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    count = count * 10 + static_cast<uint64_t>(*c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  try {
    if (command == "create") {
      uint64_t rows = 0;
      if (argc == 5 && std::strcmp(argv[3], "--rows") == 0) {
        if (!ParseCount(argv[4], rows)) return Usage("--rows needs a whole number");
      } else if (argc != 3) {
        return Usage("create takes FILE and optionally --rows N");
      }
      expensedb::CreateDatabase(argv[2], rows);
      std::printf("created %s with %llu rows\n", argv[2], static_cast<unsigned long long>(rows));
    } else if (command == "import" || command == "export") {
      if (argc != 4) return Usage((command + " takes FILE and CSV").c_str());
      const size_t rows = command == "import" ? expensedb::ImportCsv(argv[2], argv[3])
                                              : expensedb::ExportCsv(argv[2], argv[3]);
      std::printf("%s %zu rows\n", command == "import" ? "imported" : "exported", rows);
    } else {
      return Usage(("unknown command '" + command + "'").c_str());
    }
  } catch (const automation::ComError& error) {
    std::fprintf(stderr, "expensedb: error %d: %s\n", error.number(),
                 automation::Utf8FromUtf16(error.description()).c_str());
    return 1;
  }
  return 0;
}
