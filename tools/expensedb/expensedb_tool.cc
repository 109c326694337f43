#include "tools/expensedb/expensedb_tool.h"

#include <charconv>
#include <optional>

#include "automation/error.h"
#include "tools/command_line/command_line.h"
#include "tools/expensedb/expensedb_commands.h"

namespace expensedb {

namespace {

using tool_command_line::CountOf;
using tool_command_line::ReportBadUsage;

constexpr char kUsage[] =
    "usage: expensedb create FILE [--rows N]   a new database, with N sample rows\n"
    "       expensedb import FILE CSV          add every row of the CSV file, all or none\n"
    "       expensedb export FILE CSV          write every row to the CSV file (- for standard\n"
    "                                          output)\n"
    "       expensedb help                     print this text\n"
    "options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
    "  --rows N        with create: how many sample rows (0 to 2147483647; default 0)\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n";

constexpr tool_command_line::ToolInfo kTool{"expensedb", kUsage};
constexpr tool_command_line::OptionSpec kOptions[] = {
    tool_command_line::kHelpOption, tool_command_line::kVersionOption, {"rows", 0, "N"}};

// The --rows value, or nullopt when it is no whole number from 0 to kMostSampleRows.
std::optional<uint64_t> ParseRowCount(const std::string& text) {
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count > kMostSampleRows)
    return std::nullopt;
  return count;
}

// Checks the operands of `command`; the problem for the usage message, else empty.
std::string OperandProblem(const std::string& command, size_t operands) {
  if (command == "create") return operands == 1 ? "" : "create takes FILE";
  if (command == "import" || command == "export")
    return operands == 2 ? "" : command + " takes FILE and CSV";
  return "unknown command " + tool_command_line::Quote(command);
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  tool_command_line::ParsedArguments arguments;
  try {
    arguments = tool_command_line::ParseArguments(args, kOptions);
  } catch (const tool_command_line::UsageError& error) {
    return ReportBadUsage(kTool, error.what(), err);
  }
  if (std::optional<int> done = tool_command_line::HandleHelpAndVersion(kTool, arguments, out))
    return *done;
  const std::vector<std::string>& operands = arguments.operands;
  if (operands.empty()) return ReportBadUsage(kTool, "no command given", err);
  const std::string& command = operands[0];
  if (const std::string problem = OperandProblem(command, operands.size() - 1); !problem.empty())
    return ReportBadUsage(kTool, problem, err);
  uint64_t rows = 0;
  if (std::optional<std::string> text = arguments.Value("rows")) {
    if (command != "create") return ReportBadUsage(kTool, "--rows goes with create only", err);
    std::optional<uint64_t> count = ParseRowCount(*text);
    if (!count) {
      return ReportBadUsage(
          kTool, "--rows needs a whole number from 0 to " + std::to_string(kMostSampleRows), err);
    }
    rows = *count;
  }

  try {
    if (command == "create") {
      CreateDatabase(operands[1], rows);
      out << "created " << operands[1] << " with " << CountOf(rows, "row", "rows") << "\n";
    } else if (command == "import") {
      const size_t imported = ImportCsv(operands[1], operands[2]);
      out << "imported " << CountOf(imported, "row", "rows") << "\n";
    } else {
      const size_t exported = ExportCsv(operands[1], operands[2]);
      // With the rows on standard output, what was done goes beside them, not among them.
      (operands[2] == "-" ? err : out) << "exported " << CountOf(exported, "row", "rows") << "\n";
    }
  } catch (const automation::ComError& error) {
    err << "expensedb: error " << error.number() << ": "
        << automation::Utf8FromUtf16(error.description()) << "\n";
    return tool_command_line::kFailure;
  }
  return tool_command_line::kSuccess;
}

}  // namespace expensedb
