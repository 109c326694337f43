/*
 * Pins down the parser's spellings and error messages, the help and version output, and the text
 * helpers. The parser tests run tables of command lines through Parse, which supplies one shared
 * option table; the other tests compare whole output strings, so a changed space or line break
 * fails them.
 */
#include "tools/command_line/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tool_command_line {
namespace {

// Covers the kinds the parser tells apart: a flag with a short name, flags without one, and
// "rows", which takes a value.
constexpr OptionSpec kOptions[] = {kHelpOption, kVersionOption, {"rows", 0, "N"}, {"force", 0, {}}};

// The result owns copies of its strings, so it outlives the by-value args.
ParsedArguments Parse(std::vector<std::string> args) {
  return ParseArguments(args, kOptions);
}

TEST(ParseArgumentsTest, OptionsGoAnywhereInEitherSpelling) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> operands;
    // nullopt expects that --rows was not parsed as an option, as when it follows "--" and becomes
    // an operand.
    std::optional<std::string> rows;
  } cases[] = {
      {{"create", "a.db", "--rows", "5"}, {"create", "a.db"}, "5"},
      {{"--rows=5", "create", "a.db"}, {"create", "a.db"}, "5"},
      {{"create", "--rows", "7", "a.db", "--rows=9"}, {"create", "a.db"}, "9"},  // last wins
      {{"export", "a.db", "-"}, {"export", "a.db", "-"}, std::nullopt},
      {{"create", "--", "--rows", "x"}, {"create", "--rows", "x"}, std::nullopt},
      {{"--rows", "-", "x"}, {"x"}, "-"},
  };
  for (const auto& c : cases) {
    const ParsedArguments parsed = Parse(c.args);
    EXPECT_EQ(parsed.operands, c.operands) << c.args[0];
    EXPECT_EQ(parsed.Value("rows"), c.rows) << c.args[0];
  }
  // The short spelling must be found under the long name.
  EXPECT_TRUE(Parse({"-h"}).Has("help"));
  EXPECT_TRUE(Parse({"x", "--force"}).Has("force"));
  EXPECT_FALSE(Parse({"x"}).Has("force"));
}

TEST(ParseArgumentsTest, WrongOptionsAreNamed) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"-hh"}, "unknown option \"-hh\""},
      {{"create", "--rows"}, "--rows needs a value (N)"},
      {{"create", "--rows="}, "--rows needs a value (N)"},
      {{"--force=yes"}, "--force takes no value"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.args);
      // Reached only when Parse accepts a bad line; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.says;
    } catch (const UsageError& error) {
      // The std::string makes this compare text, not pointers.
      EXPECT_EQ(std::string(error.what()), c.says);
    }
  }
}

TEST(HandleHelpAndVersionTest, HelpAndVersionGoToStandardOutput) {
  const ToolInfo tool{"sometool", "usage: sometool THING\n"};
  // The last case puts the option after an operand, where it must still be found.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"list", "-h"}}) {
    std::ostringstream out;
    EXPECT_EQ(HandleHelpAndVersion(tool, Parse(args), out), kSuccess) << args[0];
    EXPECT_EQ(out.str(), "usage: sometool THING\n");
  }
  std::ostringstream out;
  EXPECT_EQ(HandleHelpAndVersion(tool, Parse({"--version"}), out), kSuccess);
  EXPECT_EQ(out.str(), "sometool " + std::string(SuiteVersion()) + "\n");
  // "help" counts only as the first operand; here it is the second, so the answer is nullopt.
  EXPECT_FALSE(HandleHelpAndVersion(tool, Parse({"list", "help"}), out));

  std::ostringstream err;
  EXPECT_EQ(ReportBadUsage(tool, "no command given", err), kBadUsage);
  EXPECT_EQ(err.str(), "sometool: no command given\nusage: sometool THING\n");
}

TEST(TextTest, CountsColumnsAndQuotes) {
  EXPECT_EQ(CountOf(0, "row", "rows"), "0 rows");
  EXPECT_EQ(CountOf(1, "row", "rows"), "1 row");
  EXPECT_EQ(CountOf(2, "entry", "entries"), "2 entries");
  EXPECT_EQ(Quote("a b"), "\"a b\"");
  // The first column is 11 wide, from "A.Long.Name", so "ProgID" is followed by 5 + 2 spaces. The
  // lone "B" is the last cell of its row and gets none.
  EXPECT_EQ(FormatColumns({{"ProgID", "Kind", "Library"}, {"A.Long.Name", "class", "/x"}, {"B"}}),
            "ProgID       Kind   Library\n"
            "A.Long.Name  class  /x\n"
            "B\n");
}

}  // namespace
}  // namespace tool_command_line
