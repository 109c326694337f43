/*
 * Turns a FormDocument into line-based text and back, and moves that text to and from disk.
 * Reading pulls trimmed lines from one LineReader; the Take helpers then eat words, quoted texts
 * and numbers off the front of a line, so the order of their calls is the order of the fields in
 * the file. The reader also counts lines, so that an error can name the file and the line. The
 * writer and the parser must stay in step: a new keyword or field needs a change in both.
 */
#include "container/form_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "automation/registry/safe_file.h"
#include "container/container_errors.h"
#include "site_core/names.h"
#include "site_core/value_text.h"

namespace container {
namespace {

// Positions and sizes beyond this are no form anybody drew; refusing them keeps every later
// conversion to pixels in range.
constexpr float kLargestTwips = kLargestFormTwips;

// A form of a few hundred controls is some tens of kilobytes; beyond this a name given for a
// form is no form (a device that never ends), and reading it would fill memory.
constexpr uint64_t kMostFormFileBytes = 16 << 20;

// Without a precision, to_chars gives the shortest text that reads back as the same float,
// whatever the locale: 9600.5f becomes 9600.5, and kLargestTwips becomes 1e+07, which TakeTwips
// reads too. 32 bytes are more than such a text needs.
std::string FormatTwips(float value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Holds views only, and the lines it hands out are views into the same text, so the caller's text
// and origin must outlive it.
class LineReader {
 public:
  LineReader(std::string_view text, std::string_view origin) : text_(text), origin_(origin) {}

  // The next line that is neither blank nor a comment, trimmed; false at the end.
  bool Next(std::string_view* line) {
    while (!finished_) {
      size_t end = text_.find('\n', position_);
      // A last line without a newline is still read. After a text that ends in a newline, the
      // empty rest counts as one more line, so reading "form 1\n" to its end leaves line_number_
      // at 2.
      if (end == std::string_view::npos) {
        end = text_.size();
        finished_ = true;
      }
      std::string_view raw = text_.substr(position_, end - position_);
      // After the last line this lies one past the end of the text, where substr would throw;
      // finished_ keeps the loop from getting there.
      position_ = end + 1;
      ++line_number_;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      raw = control_host::TrimBlanks(raw);
      // Comments are whole lines: a # further along, as in a quoted caption, is ordinary text.
      if (raw.empty() || raw.front() == '#') continue;
      *line = raw;
      return true;
    }
    return false;
  }

  [[noreturn]] void Fail(std::string_view what) const { FailAt(line_number_, what); }
  [[noreturn]] void FailAt(int line, std::string_view what) const {
    throw ContainerError(
        container_error::kInvalidFileFormat,
        std::string(origin_) + ", line " + std::to_string(line) + ": " + std::string(what));
  }
  int line_number() const { return line_number_; }

 private:
  std::string_view text_;
  std::string_view origin_;
  size_t position_ = 0;
  int line_number_ = 0;
  bool finished_ = false;
};

// Splits "keyword rest" at the first blank.
std::string_view TakeWord(std::string_view* line) {
  // Expects a trimmed line, since a leading blank would give an empty word. Without a blank the
  // whole line is the word and the rest becomes empty: "rect 1 2" gives "rect" and "1 2", "end"
  // gives "end" and "".
  size_t blank = line->find_first_of(" \t");
  std::string_view word = line->substr(0, blank);
  *line = blank == std::string_view::npos ? std::string_view()
                                          : control_host::TrimBlanks(line->substr(blank));
  return word;
}

// A quoted text at the start of `line`, in the host's quoting; `what` names it in a message.
std::u16string TakeQuoted(std::string_view* line, const LineReader& reader, const char* what,
                          size_t limit = control_host::kMaxPropertyValueLength) {
  size_t consumed = 0;
  std::u16string text;
  try {
    text = control_host::ReadQuotedText(*line, &consumed, what, limit);
  } catch (const control_host::ValueTextError& error) {
    reader.Fail(error.what());
  }
  *line = control_host::TrimBlanks(line->substr(consumed));
  return text;
}

float TakeTwips(std::string_view* line, const LineReader& reader, const char* what, bool is_size) {
  std::string_view word = TakeWord(line);
  float value = 0;
  // from_chars accepts nan and inf and stops at the first character it cannot use, hence the
  // checks for a finite value and for a word used up to its end: 12abc is refused. A number too
  // large for a float, such as 1e50, fails here through ec, while 1e30 gets as far as the range
  // check.
  auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || result.ec != std::errc() || result.ptr != word.data() + word.size() ||
      !std::isfinite(value))
    reader.Fail(std::string(what) + " must be a number of twips");
  if (std::fabs(value) > kLargestTwips)
    reader.Fail(std::string(what) + " lies beyond " + FormatTwips(kLargestTwips) + " twips");
  if (is_size && value < 0) reader.Fail(std::string(what) + " cannot be negative");
  return value;
}

void ExpectEnd(std::string_view rest, const LineReader& reader, std::string_view keyword) {
  if (!rest.empty()) reader.Fail("unexpected text after " + std::string(keyword));
}

}  // namespace

std::string SerializeForm(const FormDocument& form) {
  std::ostringstream out;
  out << "# Expense desk form: controls with their place and their stored properties\n";
  out << "form " << kFormFileVersion << "\n";
  if (!form.caption.empty()) out << "caption " << control_host::QuoteText(form.caption) << "\n";
  // One positive extent is enough to write both, as the parser insists on two numbers: width 9600
  // with height 0 gives "size 9600 0".
  if (form.width > 0 || form.height > 0)
    out << "size " << FormatTwips(form.width) << " " << FormatTwips(form.height) << "\n";
  for (const FormControl& control : form.controls) {
    out << "control " << control_host::QuoteText(automation::Utf16FromUtf8(control.prog_id)) << " "
        << control_host::QuoteText(control.name) << "\n";
    out << "  rect " << FormatTwips(control.left) << " " << FormatTwips(control.top) << " "
        << FormatTwips(control.width) << " " << FormatTwips(control.height) << "\n";
    for (const PropertySet::Entry& property : control.properties.entries()) {
      out << "  property " << control_host::QuoteText(property.name) << " "
          << control_host::FormatStoredValue(property.value) << "\n";
    }
    out << "end\n";
  }
  out << "end form\n";
  return out.str();
}

// Reads the version line, then header lines and control blocks in one loop, with an inner loop for
// the body of a block, and last checks that the file was closed. The first error throws, so a
// partly filled form is never returned.
FormDocument ParseForm(std::string_view text, std::string_view origin) {
  LineReader reader(text, origin);
  FormDocument form;
  std::string_view line;
  const std::string first_line = "\"form " + std::to_string(kFormFileVersion) + "\"";
  int file_version = 0;
  bool closed_form = false;
  if (!reader.Next(&line)) reader.Fail("the file is empty; a form file begins with " + first_line);
  {
    std::string_view rest = line;
    std::string_view keyword = TakeWord(&rest);
    if (keyword != "form") reader.Fail("a form file begins with " + first_line);
    // Compares the text with each version's own digits, so "03" or "3 x" matches none and leaves
    // file_version at 0.
    for (int version = kOldestFormFileVersion; version <= kFormFileVersion; ++version)
      if (rest == std::to_string(version)) file_version = version;
    if (file_version == 0)
      reader.Fail("unsupported form file version \"" + std::string(rest.substr(0, 20)) +
                  "\"; this container reads versions " + std::to_string(kOldestFormFileVersion) +
                  " to " + std::to_string(kFormFileVersion));
  }
  bool have_caption = false, have_size = false;
  while (reader.Next(&line)) {
    std::string_view rest = line;
    std::string_view keyword = TakeWord(&rest);
    // Stands before the tests of the keyword, so that even a second "end form" is refused.
    // Comments and blank lines never get this far.
    if (closed_form) reader.Fail("text after \"end form\"");
    // In a version without the closing line, "end form" falls through to the error for an "end"
    // outside a block.
    if (keyword == "end" && rest == "form" && file_version >= kClosedFormFileVersion) {
      closed_form = true;
      continue;
    }
    if (keyword == "caption" || keyword == "size") {
      if (!form.controls.empty())
        reader.Fail(std::string(keyword) + " must come before the first control");
      if (keyword == "caption") {
        if (have_caption) reader.Fail("the form has a second caption");
        form.caption = TakeQuoted(&rest, reader, "caption");
        have_caption = true;
      } else {
        if (have_size) reader.Fail("the form has a second size");
        form.width = TakeTwips(&rest, reader, "the form width", true);
        form.height = TakeTwips(&rest, reader, "the form height", true);
        have_size = true;
      }
      ExpectEnd(rest, reader, keyword);
      continue;
    }
    if (keyword != "control") {
      if (keyword == "rect" || keyword == "property" || keyword == "end")
        reader.Fail("\"" + std::string(keyword) + "\" outside a control block");
      reader.Fail("unknown keyword \"" + std::string(keyword.substr(0, 40)) + "\"");
    }
    // Kept because the reader moves on through the block, while errors about the block as a whole
    // name the line where it began.
    const int block_line = reader.line_number();
    FormControl control;
    std::u16string prog_id = TakeQuoted(&rest, reader, "ProgID");
    if (prog_id.empty()) reader.Fail("the ProgID is empty");
    for (char16_t c : prog_id)
      if (c <= u' ' || c >= 0x7F) reader.Fail("the ProgID must be printable ASCII without blanks");
    control.prog_id = automation::Utf8FromUtf16(prog_id);
    control.name = TakeQuoted(&rest, reader, "control name");
    if (control.name.empty()) reader.Fail("the control name is empty");
    ExpectEnd(rest, reader, "the control name");
    // Done before the body of the block is read, so the error names the line that repeats the
    // name.
    for (const FormControl& other : form.controls)
      if (control_host::NamesEqual(other.name, control.name))
        reader.Fail("a second control is named \"" + automation::Utf8FromUtf16(control.name) +
                    "\"");

    bool have_rect = false, closed = false;
    while (reader.Next(&line)) {
      rest = line;
      keyword = TakeWord(&rest);
      if (keyword == "end") {
        // When a block's own "end" is missing, the closing "end form" lands here and is refused
        // for the word after "end", instead of passing for the end of the block.
        ExpectEnd(rest, reader, "end");
        closed = true;
        break;
      }
      if (keyword == "rect") {
        if (have_rect) reader.Fail("the control has a second rect");
        control.left = TakeTwips(&rest, reader, "the left", false);
        control.top = TakeTwips(&rest, reader, "the top", false);
        control.width = TakeTwips(&rest, reader, "the width", true);
        control.height = TakeTwips(&rest, reader, "the height", true);
        ExpectEnd(rest, reader, "rect");
        have_rect = true;
      } else if (keyword == "property") {
        std::u16string name =
            TakeQuoted(&rest, reader, "property name", control_host::kMaxPropertyNameLength);
        if (name.empty()) reader.Fail("the property name is empty");
        if (control.properties.Find(name) != nullptr)
          reader.Fail("the property \"" + automation::Utf8FromUtf16(name) + "\" is stored twice");
        automation::Variant value;
        try {
          value = control_host::ParseStoredValue(rest);
        } catch (const control_host::ValueTextError& error) {
          reader.Fail("the value of \"" + automation::Utf8FromUtf16(name) + "\": " + error.what());
        }
        control.properties.Set(name, value);
      } else if (keyword == "control") {
        reader.Fail("a control block begun on line " + std::to_string(block_line) +
                    " has no \"end\"");
      } else {
        reader.Fail("unknown keyword \"" + std::string(keyword.substr(0, 40)) +
                    "\" in a control block");
      }
    }
    if (!closed)
      reader.FailAt(block_line, "the control block is not closed by \"end\" before the file ends");
    if (!have_rect) reader.FailAt(block_line, "the control has no rect");
    form.controls.push_back(std::move(control));
  }
  // Reached when the lines run out outside a block. Versions 1 and 2 have no closing line, so for
  // them a cut between two blocks cannot be told from a complete file.
  if (file_version >= kClosedFormFileVersion && !closed_form) {
    reader.Fail("the file ends before \"end form\": it was cut short, and controls may be missing");
  }
  return form;
}

void SaveFormFile(const std::string& path, const FormDocument& form) {
  automation::FileWriteOptions options;
  options.error_number = container_error::kPathFileAccess;
  options.error_source = kContainerSource;
  options.what = "the form";
  automation::WriteFileSafely(path, SerializeForm(form), options);
}

FormDocument LoadFormFile(const std::string& path) {
  automation::FileReadOptions options;
  options.error_number = container_error::kPathFileAccess;
  options.error_source = kContainerSource;
  options.what = "the form file";
  options.most_bytes = kMostFormFileBytes;
  // No value here means that the file is missing, which gets an error number of its own. The path
  // then serves as the origin in parse errors.
  const std::optional<std::string> text = automation::ReadRegularFile(path, options);
  if (!text)
    throw ContainerError(container_error::kFileNotFound,
                         "The form file " + path + " does not exist");
  return ParseForm(*text, path);
}

}  // namespace container
