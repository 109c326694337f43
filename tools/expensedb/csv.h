// CSV text (RFC 4180) in and out. The reader takes its bytes from any source a block at a time
// and gives one record at a time, so that what it holds does not grow with the input; any bytes
// give either records or one error naming the line, never a crash or a partial record.
#ifndef TOOLS_EXPENSEDB_CSV_H_
#define TOOLS_EXPENSEDB_CSV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace expensedb {

struct CsvRecord {
  size_t line = 0;  // 1-based line where the record starts
  std::vector<std::string> fields;
};

struct CsvError {
  size_t line;
  std::string message;
};

// The longest record the reader takes (its bytes as written, quotes included): far beyond any
// expense, and small enough that a reader's memory stays bounded whatever file it is given.
constexpr size_t kMostCsvRecordBytes = size_t{4} << 20;
// The most fields a record may have, for the same reason (each costs memory even when empty).
constexpr size_t kMostCsvFields = 4096;

// Fields separated by commas, records by LF or CRLF; a field in double quotes may hold commas,
// line breaks and doubled quotes. A UTF-8 byte order mark at the start is skipped; the last
// record may end without a line break. Refused: text that is not UTF-8, a zero byte, a quote
// inside an unquoted field, anything but a comma or line end after a closing quote, a carriage
// return outside quotes that does not end a line, an unclosed quote, and a record longer than
// kMostCsvRecordBytes.
class CsvReader {
 public:
  // Fills `buffer` with up to `capacity` bytes and returns how many; 0 at the end of the input.
  // A source that cannot read throws; the exception passes through Next to its caller.
  using Source = std::function<size_t(char* buffer, size_t capacity)>;

  explicit CsvReader(Source source);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record into `record` (its fields replaced). False at the end of the input or on
  // an error; error() tells which, and every later call answers false.
  bool Next(CsvRecord& record);
  const std::optional<CsvError>& error() const { return error_; }
  // How many bytes the source has given so far.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  // Makes `count` bytes available at pos_ unless the input ends first; returns how many are.
  size_t Fill(size_t count);
  bool Fail(size_t line, std::string message);
  // True (with the error set) once the current record has grown beyond kMostCsvRecordBytes.
  bool RecordTooLong();
  // Reads one field into `field` from pos_; false on an error.
  bool ReadQuotedField(std::string& field);
  bool ReadPlainField(std::string& field);
  // Checks the UTF-8 sequence at pos_ and appends it to `field`; false when it is not one.
  bool TakeSequence(std::string& field);
  // Appends to `field` the bytes from pos_ on that `plain` accepts, as far as the buffer holds
  // them; gives how many it took.
  template <typename Plain>
  size_t TakeRun(std::string& field, Plain plain);

  Source source_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;  // the next byte to read
  size_t end_ = 0;  // the end of what the buffer holds
  bool input_done_ = false;
  bool started_ = false;  // the byte order mark has been looked for
  size_t line_ = 1;
  size_t record_line_ = 1;        // where the current record began: its line
  uint64_t record_start_ = 0;     // and its offset in the input
  uint64_t consumed_before_ = 0;  // bytes dropped from the buffer's front so far
  uint64_t bytes_read_ = 0;
  std::optional<CsvError> error_;
};

// The whole of `text` at once, for callers that hold it anyway. It is read as a file is: through
// CsvReader, handed over at most `most_per_read` bytes at a time (a test's small blocks cross
// every place where a block may end: inside a quote pair, a CRLF, a UTF-8 sequence).
struct CsvParse {
  std::vector<CsvRecord> records;  // empty when `error` is set
  std::optional<CsvError> error;
};
CsvParse ParseCsv(std::string_view text, size_t most_per_read = SIZE_MAX);

// Appends one record, quoting the fields that need it, ended by CRLF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_CSV_H_
