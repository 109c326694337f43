#include "tools/expensedb/expensedb_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <new>
#include <optional>

#include "automation/error.h"
#include "database_engine/server_name.h"
#include "tools/command_line/command_line.h"
#include "tools/expensedb/expensedb_commands.h"

namespace expensedb {

namespace {

using tool_command_line::CountOf;
using tool_command_line::ReportBadUsage;

constexpr char kUsage[] =
    "usage: expensedb create FILE [--rows N]   a new database, with N sample rows (FILE may\n"
    "                                          be a postgresql:// URI, in every command)\n"
    "       expensedb import FILE CSV          add every row of the CSV file (- for standard\n"
    "                                          input), all or none\n"
    "       expensedb export FILE CSV          write every row to the CSV file (- for standard\n"
    "                                          output)\n"
    "       expensedb help                     print this text\n"
    "options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
    "  --rows N        with create: how many sample rows (0 to 2147483647; default 0)\n"
    "  --any-type      with import: take every ExpenseType as it is, not only TRAVEL,\n"
    "                  MEALS, OFFICE, AUTO or TOLL/PARK\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n";

constexpr tool_command_line::ToolInfo kTool{"expensedb", kUsage};
constexpr tool_command_line::OptionSpec kOptions[] = {tool_command_line::kHelpOption,
                                                      tool_command_line::kVersionOption,
                                                      {"rows", 0, "N"},
                                                      {"any-type", 0, {}}};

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

// One line on a terminal that says how far a command has come, redrawn at most ten times a
// second and cleared at the end, so that what the command prints after it starts on a clean line.
class ProgressLine {
 public:
  ProgressLine(std::ostream* out, std::string doing) : out_(out), doing_(std::move(doing)) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Takes the line away (also when the command fails): called before what the command reports,
  // which goes to the same terminal.
  void Clear() {
    if (out_ != nullptr && shown_) *out_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

  // The callback for the commands, or none without a terminal.
  Progress callback() {
    if (out_ == nullptr) return {};
    return [this](uint64_t rows, double fraction) { Show(rows, fraction); };
  }

 private:
  void Show(uint64_t rows, double fraction) {
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    *out_ << "\r\033[K" << doing_ << ": " << GroupedCount(rows) << (rows == 1 ? " row" : " rows");
    if (fraction >= 0) *out_ << " (" << static_cast<int>(std::min(fraction, 1.0) * 100) << "%)";
    *out_ << std::flush;
  }
  // 1234567 as "1,234,567".
  static std::string GroupedCount(uint64_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  }

  std::ostream* out_;
  std::string doing_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

void ReportFailure(std::ostream& err, int32_t number, const std::string& description) {
  err << "expensedb: error " << number << ": " << description << "\n";
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            std::ostream* progress) {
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
  if (arguments.Has("any-type") && command != "import")
    return ReportBadUsage(kTool, "--any-type goes with import only", err);

  // A server's URI is shown with its password masked.
  const std::string shown = database_engine::MaskedServerName(operands[1]);
  try {
    if (command == "create") {
      ProgressLine line(progress, "creating " + shown);
      CreateDatabase(operands[1], rows, line.callback());
      line.Clear();
      out << "created " << shown << " with " << CountOf(rows, "row", "rows") << "\n";
    } else if (command == "import") {
      ImportOptions options;
      options.types = arguments.Has("any-type") ? ExpenseTypes::kAsTheyAre : ExpenseTypes::kRule;
      ProgressLine line(progress, "importing into " + shown);
      options.progress = line.callback();
      const size_t imported = ImportCsv(operands[1], operands[2], options);
      line.Clear();
      out << "imported " << CountOf(imported, "row", "rows") << "\n";
    } else {
      const size_t exported = ExportCsv(operands[1], operands[2]);
      // With the rows on standard output, what was done goes beside them, not among them.
      (operands[2] == "-" ? err : out) << "exported " << CountOf(exported, "row", "rows") << "\n";
    }
  } catch (const automation::ComError& error) {
    ReportFailure(err, error.number(), automation::Utf8FromUtf16(error.description()));
    return tool_command_line::kFailure;
  } catch (const std::bad_alloc&) {
    // Each command works in one transaction (or writes beside its target), which the unwinding
    // has rolled back (or removed): nothing was half done.
    ReportFailure(err, kOutOfMemory,
                  "There is not enough memory to " + command + "; nothing was " +
                      (command == "create" ? "made" : command + "ed") + ".");
    return tool_command_line::kFailure;
  } catch (const std::exception& error) {
    ReportFailure(err, kToolFailure,
                  std::string("The ") + command + " failed: " + error.what() + "; nothing was " +
                      (command == "create" ? "made" : command + "ed") + ".");
    return tool_command_line::kFailure;
  }
  return tool_command_line::kSuccess;
}

}  // namespace expensedb
