// What every command-line tool here shares, so that they all follow the conventions people know
// from other tools: options anywhere on the line, "--name=value" or "--name value", "--" to end
// the options, "-" an operand of its own (standard input or output where a tool allows it),
// "--help", "-h" and "help" printing the usage to standard output, "--version", counts as
// "1 row" / "2 rows", aligned columns and one quoting style for names in messages.
#ifndef TOOLS_COMMAND_LINE_COMMAND_LINE_H_
#define TOOLS_COMMAND_LINE_COMMAND_LINE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tool_command_line {

// Exit statuses shared by the tools.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;   // the command ran and something failed
constexpr int kBadUsage = 2;  // the command line itself is wrong

// One option a tool accepts. An option without `value_name` is a flag.
struct OptionSpec {
  std::string_view name;        // "rows" for --rows
  char short_name = 0;          // 'h' for -h; 0 for none
  std::string_view value_name;  // "N" for --rows N; empty for a flag
};

// The options every tool accepts: --help (-h) and --version.
inline constexpr OptionSpec kHelpOption{"help", 'h', {}};
inline constexpr OptionSpec kVersionOption{"version", 0, {}};

// A command line that does not follow the tool's rules; what() says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParsedArguments {
  std::vector<std::string> operands;                        // in the order given
  std::map<std::string, std::string, std::less<>> options;  // name -> value ("" for a flag)

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  // The value of an option that takes one; nullopt when it was not given.
  std::optional<std::string> Value(std::string_view name) const;
};

// Splits `args` (without the program name) into options and operands. An option given twice
// keeps its last value. Throws UsageError for an unknown option, a missing or empty value, or a
// value given to a flag.
ParsedArguments ParseArguments(std::span<const std::string> args,
                               std::span<const OptionSpec> options);

// What a tool says about itself for --help, help and --version.
struct ToolInfo {
  std::string_view name;   // "regcomp"
  std::string_view usage;  // the whole usage text, ending in a line break
};

// Handles --help, -h, "help" as the first operand, and --version: prints to `out` and returns
// kSuccess. Returns nullopt when the command line asks for none of them.
std::optional<int> HandleHelpAndVersion(const ToolInfo& tool, const ParsedArguments& arguments,
                                        std::ostream& out);

// Prints "<tool>: <problem>" and the usage to `err`; returns kBadUsage.
int ReportBadUsage(const ToolInfo& tool, std::string_view problem, std::ostream& err);

// The version of the suite the tools belong to ("1.0.0").
std::string_view SuiteVersion();

// "1 row", "2 rows", "0 rows".
std::string CountOf(uint64_t count, std::string_view singular, std::string_view plural);

// A name in a message: in double quotes, as every message of the tools writes one.
std::string Quote(std::string_view text);

// Rows as columns, each column as wide as its widest cell and two spaces apart; the last
// column is not padded. Every row ends in a line break.
std::string FormatColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace tool_command_line

#endif  // TOOLS_COMMAND_LINE_COMMAND_LINE_H_
