/*
 * Turns a tool's argument list into operands and named options, and produces the help, version,
 * error and table texts that go with it. ParseArguments makes one pass, looks options up in the
 * caller's table and throws UsageError at the first mistake. HandleHelpAndVersion then reads the
 * parsed result, so it needs a table that holds the help and version options. No state is kept
 * between calls.
 */
#include "tools/command_line/command_line.h"

#include <algorithm>

namespace tool_command_line {

namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> options, std::string_view name) {
  for (const OptionSpec& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

// The test for 0 keeps an option without a short name from matching a NUL character.
const OptionSpec* FindShort(std::span<const OptionSpec> options, char name) {
  for (const OptionSpec& option : options)
    if (option.short_name != 0 && option.short_name == name) return &option;
  return nullptr;
}

std::string Spelling(const OptionSpec& option) {
  return "--" + std::string(option.name);
}

}  // namespace

// A flag that was given answers an empty string, not nullopt.
std::optional<std::string> ParsedArguments::Value(std::string_view name) const {
  auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

ParsedArguments ParseArguments(std::span<const std::string> args,
                               std::span<const OptionSpec> options) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // After "--" everything is an operand, even a second "--".
    if (options_ended || argument == "-" || argument.empty() || argument[0] != '-') {
      parsed.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> inline_value;
    if (argument.starts_with("--")) {
      std::string_view name = std::string_view(argument).substr(2);
      // Cut at the first "=", so "--name=a=b" looks up "name" and keeps "a=b" as the value.
      if (const size_t equals = name.find('='); equals != std::string_view::npos) {
        inline_value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      option = FindLong(options, name);
      if (option == nullptr) throw UsageError("unknown option " + Quote("--" + std::string(name)));
    } else {
      // Short options are neither bundled nor joined to a value: "-hh" is looked up as a whole and
      // is unknown.
      option = argument.size() == 2 ? FindShort(options, argument[1]) : nullptr;
      if (option == nullptr) throw UsageError("unknown option " + Quote(argument));
    }
    std::string value;
    if (option->value_name.empty()) {
      if (inline_value) throw UsageError(Spelling(*option) + " takes no value");
    } else {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--rows --force" gives rows the
        // value "--force". Advancing i keeps the loop from parsing it again.
        value = args[++i];
      } else {
        throw UsageError(Spelling(*option) + " needs a value (" + std::string(option->value_name) +
                         ")");
      }
      // Catches both "--rows=" and "--rows" followed by an empty argument.
      if (value.empty())
        throw UsageError(Spelling(*option) + " needs a value (" + std::string(option->value_name) +
                         ")");
    }
    // Stored under the long name, so "-h" is found as "help"; assigning lets a repeated option
    // replace its earlier value.
    parsed.options[std::string(option->name)] = std::move(value);
  }
  return parsed;
}

std::optional<int> HandleHelpAndVersion(const ToolInfo& tool, const ParsedArguments& arguments,
                                        std::ostream& out) {
  // Help is tested first, so it wins when both are asked for.
  if (arguments.Has(kHelpOption.name) ||
      (!arguments.operands.empty() && arguments.operands[0] == "help")) {
    out << tool.usage;
    return kSuccess;
  }
  if (arguments.Has(kVersionOption.name)) {
    out << tool.name << " " << SuiteVersion() << "\n";
    return kSuccess;
  }
  return std::nullopt;
}

int ReportBadUsage(const ToolInfo& tool, std::string_view problem, std::ostream& err) {
  err << tool.name << ": " << problem << "\n" << tool.usage;
  return kBadUsage;
}

std::string_view SuiteVersion() {
  return SUITE_VERSION;
}

std::string CountOf(uint64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string Quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string FormatColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (size_t column = 0; column < row.size(); ++column)
      widths[column] = std::max(widths[column], row[column].size());
  }
  std::string text;
  for (const auto& row : rows) {
    for (size_t column = 0; column < row.size(); ++column) {
      text += row[column];
      // The width is the column's maximum, so the subtraction cannot wrap: a 6-character cell in a
      // column of 11 gets 7 spaces. The row's own length decides which cell is last, so short rows
      // get no trailing spaces.
      if (column + 1 < row.size()) text.append(widths[column] - row[column].size() + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace tool_command_line
