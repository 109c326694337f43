/*
 * Feeds CSV texts to ParseCsv, and so through CsvReader, and checks the fields, line numbers and
 * error messages that come out. The small texts are run once per block size, and each run must
 * give the same result, since a quote pair or CRLF split between two blocks must not change what
 * is read. Larger texts probe both sides of the size and field limits, and a round trip sends
 * AppendCsvRecord's output back through the parser.
 */
#include "tools/expensedb/csv.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace expensedb {
namespace {

using Fields = std::vector<std::string>;

// The blocks each text is read in: so small that every place where a block may end is crossed,
// and all at once.
constexpr size_t kChunks[] = {1, 2, 3, 5, 1 << 20};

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
    for (size_t chunk : kChunks) {
      const CsvParse parsed = ParseCsv(c.text, chunk);
      ASSERT_FALSE(parsed.error) << c.name << ": " << parsed.error->message;
      ASSERT_EQ(parsed.records.size(), c.records.size()) << c.name;
      for (size_t i = 0; i < c.records.size(); ++i) {
        EXPECT_EQ(parsed.records[i].fields, c.records[i]) << c.name << ", blocks of " << chunk;
        EXPECT_EQ(parsed.records[i].line, c.lines[i]) << c.name << ", blocks of " << chunk;
      }
    }
  }
}

TEST(CsvTest, RefusesMalformedTextNamingTheLine) {
  const struct {
    // A std::string so that a text can hold a zero byte; those cases pass their length, as a bare
    // literal would end at the zero.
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
    for (size_t chunk : kChunks) {
      const CsvParse parsed = ParseCsv(c.text, chunk);
      ASSERT_TRUE(parsed.error) << c.message_part;
      EXPECT_EQ(parsed.error->line, c.line) << c.message_part << ", blocks of " << chunk;
      EXPECT_NE(parsed.error->message.find(c.message_part), std::string::npos)
          << parsed.error->message;
      // Records read before the error are dropped too, such as the "a" ahead of the open quote.
      EXPECT_TRUE(parsed.records.empty());
    }
  }
}

// What the reader holds stays bounded: a record beyond the limit (a file that is not CSV, say,
// with no line end for megabytes) is refused at its line, quoted or not, while one just under it
// is read whole.
TEST(CsvTest, ARecordBeyondTheLimitIsRefusedAtItsLine) {
  // With ",y" the record is 6 bytes under the limit, so it must pass.
  const std::string big(kMostCsvRecordBytes - 8, 'x');
  const CsvParse under = ParseCsv("a\n" + big + ",y\nz\n");
  ASSERT_FALSE(under.error) << under.error->message;
  ASSERT_EQ(under.records.size(), 3u);
  EXPECT_EQ(under.records[1].fields[0].size(), big.size());
  EXPECT_EQ(under.records[2].line, 3u);
  for (const std::string& over : {"a\nb\n" + big + big, "a\nb\n\"" + big + "\n" + big + "\""}) {
    const CsvParse parsed = ParseCsv(over);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, 3u);
    EXPECT_NE(parsed.error->message.find("longer than 4 MiB"), std::string::npos)
        << parsed.error->message;
  }
  const CsvParse many = ParseCsv("a\n" + std::string(kMostCsvFields - 1, ',') + "\n" +
                                 std::string(kMostCsvFields, ','));
  ASSERT_TRUE(many.error);
  EXPECT_EQ(many.error->line, 3u);
  EXPECT_NE(many.error->message.find("more than 4096 fields"), std::string::npos);
}

TEST(CsvTest, WrittenRecordsParseBackUnchanged) {
  const std::vector<Fields> records = {
      {"plain", "", "with,comma"}, {"quote \"q\"", "line\nbreak", "cr\r\nlf"}, {" ", ",", "\""}};
  std::string text;
  for (const Fields& fields : records) AppendCsvRecord(text, fields);
  // Twenty bytes reach just past the closing quote to the CR of the line end: the empty field is
  // written bare, the one with a comma in quotes.
  EXPECT_EQ(text.substr(0, 20), "plain,,\"with,comma\"\r");
  const CsvParse parsed = ParseCsv(text);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.records.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(parsed.records[i].fields, records[i]);

  // A field that starts with a byte order mark keeps it, also at the very start of the text.
  std::string marked;
  // The written text begins with a quote, so its first three bytes are not the mark and the reader
  // skips nothing.
  AppendCsvRecord(marked, {"\xEF\xBB\xBFx", "y"});
  const CsvParse marked_back = ParseCsv(marked);
  ASSERT_FALSE(marked_back.error);
  EXPECT_EQ(marked_back.records[0].fields, (Fields{"\xEF\xBB\xBFx", "y"}));
}

}  // namespace
}  // namespace expensedb
