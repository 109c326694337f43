// CSV text (RFC 4180) in and out. The parser is a pure function of its input: any bytes give
// either the records or one error naming the line, never a crash or a partial result.
#ifndef TOOLS_EXPENSEDB_CSV_H_
#define TOOLS_EXPENSEDB_CSV_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace expensedb {

struct CsvRecord {
  size_t line;  // 1-based line where the record starts
  std::vector<std::string> fields;
};

struct CsvError {
  size_t line;
  std::string message;
};

struct CsvParse {
  std::vector<CsvRecord> records;  // empty when `error` is set
  std::optional<CsvError> error;
};

// Fields separated by commas, records by LF or CRLF; a field in double quotes may hold commas,
// line breaks and doubled quotes. A UTF-8 byte order mark at the start is skipped; the last
// record may end without a line break. Refused: text that is not UTF-8, a zero byte, a quote
// inside an unquoted field, anything but a comma or line end after a closing quote, a carriage
// return outside quotes that does not end a line, and an unclosed quote.
CsvParse ParseCsv(std::string_view text);

// Appends one record, quoting the fields that need it, ended by CRLF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_CSV_H_
