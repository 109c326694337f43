#include "tools/expensedb/csv.h"

#include <cstdint>

#include "automation/utf8.h"

namespace expensedb {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The length of the well-formed UTF-8 sequence at `text[pos]`, or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
  const automation::Utf8Sequence sequence = automation::DecodeUtf8Sequence(text.substr(pos));
  return sequence.well_formed ? sequence.length : 0;
}

CsvParse Fail(size_t line, std::string message) {
  return CsvParse{{}, CsvError{line, std::move(message)}};
}

}  // namespace

CsvParse ParseCsv(std::string_view text) {
  if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  CsvParse result;
  size_t line = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    CsvRecord record{line, {}};
    std::string field;
    bool record_done = false;
    while (!record_done) {
      // One field, starting at `pos`.
      field.clear();
      if (pos < text.size() && text[pos] == '"') {
        const size_t opened_on = line;
        ++pos;
        for (;;) {
          if (pos >= text.size()) return Fail(opened_on, "a quoted field is not closed");
          const char c = text[pos];
          if (c == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              field += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          if (c == '\0') return Fail(line, "a zero byte is not allowed");
          const size_t length = Utf8SequenceLength(text, pos);
          if (length == 0) return Fail(line, "the text is not valid UTF-8");
          if (c == '\n') ++line;
          field.append(text.substr(pos, length));
          pos += length;
        }
        if (pos < text.size() && text[pos] != ',' && text[pos] != '\n' &&
            !(text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')) {
          return Fail(line, "only a comma or the end of the line may follow a closing quote");
        }
      } else {
        while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') {
          const char c = text[pos];
          if (c == '\r') {
            if (pos + 1 < text.size() && text[pos + 1] == '\n') break;
            return Fail(line, "a carriage return outside quotes must end the line");
          }
          if (c == '"') return Fail(line, "a quote inside a field that does not start with one");
          if (c == '\0') return Fail(line, "a zero byte is not allowed");
          const size_t length = Utf8SequenceLength(text, pos);
          if (length == 0) return Fail(line, "the text is not valid UTF-8");
          field.append(text.substr(pos, length));
          pos += length;
        }
      }
      record.fields.push_back(field);
      // What ends the field: a comma (another field follows), a line end, or the text's end.
      if (pos >= text.size()) {
        record_done = true;
      } else if (text[pos] == ',') {
        ++pos;
      } else {
        pos += text[pos] == '\r' ? 2 : 1;
        ++line;
        record_done = true;
      }
    }
    result.records.push_back(std::move(record));
  }
  return result;
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    // A leading byte order mark is quoted too: unquoted at the start of a file, a reader would
    // take it for the file's own mark and drop it.
    if (field.find_first_of(",\"\r\n") == std::string::npos &&
        std::string_view(field).substr(0, 3) != kByteOrderMark) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

}  // namespace expensedb
