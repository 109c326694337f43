#include "tools/expensedb/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

constexpr size_t kBufferBytes = size_t{1} << 16;

// Bytes that a field takes as they are, with nothing to check: ASCII other than the separators,
// quotes, line ends and the zero byte. A quoted field also takes commas and carriage returns.
bool IsPlainByte(char c) {
  return static_cast<uint8_t>(c) < 0x80 && c != ',' && c != '\n' && c != '\r' && c != '"' &&
         c != '\0';
}
bool IsPlainQuotedByte(char c) {
  return static_cast<uint8_t>(c) < 0x80 && c != '\n' && c != '"' && c != '\0';
}

}  // namespace

CsvReader::CsvReader(Source source) : source_(std::move(source)), buffer_(new char[kBufferBytes]) {}

CsvReader::~CsvReader() = default;

size_t CsvReader::Fill(size_t count) {
  while (end_ - pos_ < count && !input_done_) {
    if (pos_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      consumed_before_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    const size_t got = source_(buffer_.get() + end_, kBufferBytes - end_);
    if (got == 0) input_done_ = true;
    end_ += got;
    bytes_read_ += got;
  }
  return std::min(count, end_ - pos_);
}

bool CsvReader::Fail(size_t line, std::string message) {
  error_ = CsvError{line, std::move(message)};
  return false;
}

bool CsvReader::RecordTooLong() {
  if (consumed_before_ + pos_ - record_start_ <= kMostCsvRecordBytes) return false;
  Fail(record_line_, "the record is longer than " + std::to_string(kMostCsvRecordBytes >> 20) +
                         " MiB (is the file CSV?)");
  return true;
}

bool CsvReader::TakeSequence(std::string& field) {
  const size_t available = Fill(4);
  const size_t length = Utf8SequenceLength(std::string_view(buffer_.get() + pos_, available), 0);
  if (length == 0) return Fail(line_, "the text is not valid UTF-8");
  field.append(buffer_.get() + pos_, length);
  pos_ += length;
  return true;
}

template <typename Plain>
size_t CsvReader::TakeRun(std::string& field, Plain plain) {
  size_t run = pos_;
  while (run < end_ && plain(buffer_[run])) ++run;
  const size_t taken = run - pos_;
  field.append(buffer_.get() + pos_, taken);
  pos_ = run;
  return taken;
}

bool CsvReader::ReadQuotedField(std::string& field) {
  const size_t opened_on = line_;
  ++pos_;  // the opening quote
  for (;;) {
    if (Fill(1) == 0) return Fail(opened_on, "a quoted field is not closed");
    if (TakeRun(field, IsPlainQuotedByte) > 0) {
      if (RecordTooLong()) return false;
      continue;
    }
    const char c = buffer_[pos_];
    if (c == '"') {
      if (Fill(2) == 2 && buffer_[pos_ + 1] == '"') {
        field += '"';
        pos_ += 2;
        continue;
      }
      ++pos_;
      break;
    }
    if (c == '\0') return Fail(line_, "a zero byte is not allowed");
    if (c == '\n') {
      ++line_;
      field += c;
      ++pos_;
      continue;
    }
    if (!TakeSequence(field)) return false;
  }
  if (Fill(1) == 0) return true;
  const char after = buffer_[pos_];
  if (after == ',' || after == '\n' || (after == '\r' && Fill(2) == 2 && buffer_[pos_ + 1] == '\n'))
    return true;
  return Fail(line_, "only a comma or the end of the line may follow a closing quote");
}

bool CsvReader::ReadPlainField(std::string& field) {
  for (;;) {
    if (Fill(1) == 0) return true;
    if (TakeRun(field, IsPlainByte) > 0) {
      if (RecordTooLong()) return false;
      continue;
    }
    const char c = buffer_[pos_];
    if (c == ',' || c == '\n') return true;
    if (c == '\r') {
      if (Fill(2) == 2 && buffer_[pos_ + 1] == '\n') return true;
      return Fail(line_, "a carriage return outside quotes must end the line");
    }
    if (c == '"') return Fail(line_, "a quote inside a field that does not start with one");
    if (c == '\0') return Fail(line_, "a zero byte is not allowed");
    if (!TakeSequence(field)) return false;
  }
}

bool CsvReader::Next(CsvRecord& record) {
  if (error_) return false;
  if (!started_) {
    started_ = true;
    if (Fill(3) == 3 && std::string_view(buffer_.get() + pos_, 3) == kByteOrderMark) pos_ += 3;
  }
  if (Fill(1) == 0) return false;
  record.line = line_;
  record_line_ = line_;
  record_start_ = consumed_before_ + pos_;
  // The fields are read into the strings the record already has, so that a file of records of
  // one shape allocates nothing per record once the first is read.
  std::vector<std::string>& fields = record.fields;
  size_t count = 0;
  const auto next_field = [&fields, &count]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    return field;
  };
  for (;;) {
    std::string& field = next_field();
    const bool read = buffer_[pos_] == '"' ? ReadQuotedField(field) : ReadPlainField(field);
    if (!read) return false;
    // What ends the field: a comma (another field follows), a line end, or the input's end.
    if (Fill(1) == 0) break;
    if (buffer_[pos_] == ',') {
      ++pos_;
      if (RecordTooLong()) return false;
      if (count == kMostCsvFields) {
        return Fail(record_line_, "the record has more than " + std::to_string(kMostCsvFields) +
                                      " fields (is the file CSV?)");
      }
      if (Fill(1) == 0) {
        next_field();  // a comma at the very end: one more, empty, field
        break;
      }
      continue;
    }
    pos_ += buffer_[pos_] == '\r' ? 2 : 1;
    ++line_;
    break;
  }
  fields.resize(count);
  return true;
}

CsvParse ParseCsv(std::string_view text, size_t most_per_read) {
  CsvReader reader([&text, most_per_read](char* buffer, size_t capacity) {
    const size_t count = std::min({capacity, most_per_read, text.size()});
    std::memcpy(buffer, text.data(), count);
    text.remove_prefix(count);
    return count;
  });
  CsvParse result;
  CsvRecord record;
  while (reader.Next(record)) result.records.push_back(record);
  if (reader.error()) return CsvParse{{}, reader.error()};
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
