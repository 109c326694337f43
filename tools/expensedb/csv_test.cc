#include "tools/expensedb/csv.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace expensedb {
namespace {

using Fields = std::vector<std::string>;

struct GoodCase {
  const char* name;
  std::string text;
  std::vector<Fields> records;
  std::vector<size_t> lines;
};

TEST(CsvTest, ParsesWhatTheFormatAllows) {
  const GoodCase cases[] = {
      {"empty text", "", {}, {}},
      {"one field", "a", {{"a"}}, {1}},
      {"trailing line end", "a,b\n", {{"a", "b"}}, {1}},
      {"CRLF and LF", "a,b\r\nc,d\ne,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, {1, 2, 3}},
      {"empty fields", ",,\n", {{"", "", ""}}, {1}},
      {"empty line", "a\n\nb\n", {{"a"}, {""}, {"b"}}, {1, 2, 3}},
      {"quoted comma, quote and line breaks",
       "\"x,y\",\"say \"\"hi\"\"\",\"1\r\n2\n3\"\nz",
       {{"x,y", "say \"hi\"", "1\r\n2\n3"}, {"z"}},
       {1, 4}},
      {"empty quoted field", "\"\",a", {{"", "a"}}, {1}},
      {"byte order mark", "\xEF\xBB\xBFh\n", {{"h"}}, {1}},
      {"UTF-8 text", "caf\xC3\xA9,\xF0\x9F\x98\x80", {{"caf\xC3\xA9", "\xF0\x9F\x98\x80"}}, {1}},
      {"blanks are kept", " a , b ", {{" a ", " b "}}, {1}},
  };
  for (const GoodCase& c : cases) {
    const CsvParse parsed = ParseCsv(c.text);
    ASSERT_FALSE(parsed.error) << c.name << ": " << parsed.error->message;
    ASSERT_EQ(parsed.records.size(), c.records.size()) << c.name;
    for (size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(parsed.records[i].fields, c.records[i]) << c.name;
      EXPECT_EQ(parsed.records[i].line, c.lines[i]) << c.name;
    }
  }
}

TEST(CsvTest, RefusesMalformedTextNamingTheLine) {
  const struct {
    std::string text;
    size_t line;
    const char* message_part;
  } cases[] = {
      {"a\n\"open", 2, "not closed"},
      {"a\n\"multi\nline", 2, "not closed"},
      {"a\nb\"c\n", 2, "quote inside"},
      {"\"a\"b\n", 1, "closing quote"},
      {"\"a\"\r", 1, "closing quote"},
      {"a\rb\n", 1, "carriage return"},
      {"a\n\n\xFF\n", 3, "UTF-8"},
      {"\xC0\xAF", 1, "UTF-8"},      // an overlong '/'
      {"\xED\xA0\x80", 1, "UTF-8"},  // a surrogate
      {"\xE2\x82", 1, "UTF-8"},      // cut short
      {"\"x\xF5\x80\x80\x80\"", 1, "UTF-8"},
      {std::string("a\0b", 3), 1, "zero byte"},
      {std::string("\"a\0\"", 4), 1, "zero byte"},
  };
  for (const auto& c : cases) {
    const CsvParse parsed = ParseCsv(c.text);
    ASSERT_TRUE(parsed.error) << c.message_part;
    EXPECT_EQ(parsed.error->line, c.line) << c.message_part;
    EXPECT_NE(parsed.error->message.find(c.message_part), std::string::npos)
        << parsed.error->message;
    EXPECT_TRUE(parsed.records.empty());
  }
}

TEST(CsvTest, WrittenRecordsParseBackUnchanged) {
  const std::vector<Fields> records = {
      {"plain", "", "with,comma"}, {"quote \"q\"", "line\nbreak", "cr\r\nlf"}, {" ", ",", "\""}};
  std::string text;
  for (const Fields& fields : records) AppendCsvRecord(text, fields);
  EXPECT_EQ(text.substr(0, 20), "plain,,\"with,comma\"\r");
  const CsvParse parsed = ParseCsv(text);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.records.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(parsed.records[i].fields, records[i]);

  // A field that starts with a byte order mark keeps it, also at the very start of the text.
  std::string marked;
  AppendCsvRecord(marked, {"\xEF\xBB\xBFx", "y"});
  const CsvParse marked_back = ParseCsv(marked);
  ASSERT_FALSE(marked_back.error);
  EXPECT_EQ(marked_back.records[0].fields, (Fields{"\xEF\xBB\xBFx", "y"}));
}

}  // namespace
}  // namespace expensedb
