/*
 * Keeps named values in the order of their first write and turns them into text and back. Values
 * live in entries_, and index_ maps each folded name to its position there, so the two must change
 * together. Set checks a value before storing it, which lets FormatPropertySet write entries
 * without checks of its own. ParsePropertySet walks the text line by line through ParseHeader and
 * ParseEntry; their ValueTextError carries no line, so the walk adds the number and throws a
 * ComError.
 */
#include "site_core/property_set.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "automation/ascii.h"
#include "automation/error.h"
#include "automation/type_description.h"
#include "site_core/names.h"

namespace control_host {

using automation::ComError;

namespace {

ComError SetError(int32_t number, std::u16string_view name, std::u16string_view what) {
  std::u16string description = u"The stored property \"";
  // The name may be the very one refused for its length, so the message quotes at most 255 units
  // of it.
  description += name.substr(0, kMaxPropertyNameLength);
  description += u"\" ";
  description += what;
  return ComError(number, kPropertySetErrorSource, description);
}

bool IsBareNameByte(char c) {
  return automation::IsAsciiLetter(c) || automation::IsAsciiDigit(c) || c == '_';
}

// A name of letters, digits and "_" stands bare; any other is quoted like a string.
std::string FormatName(std::u16string_view name) {
  for (char16_t c : name) {
    // The range test must come before the cast: U+0141 cut to one byte is 0x41, "A", and would
    // pass as a bare letter.
    if (c >= 0x80 || !IsBareNameByte(static_cast<char>(c))) return QuoteText(name);
  }
  return std::string(name.begin(), name.end());
}

std::string QuoteName(std::u16string_view name) {
  std::string ascii;
  // For messages only: characters outside printable ASCII become "?", so the result cannot be read
  // back as the name.
  for (char16_t c : name) ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return QuoteForMessage(ascii);
}

constexpr std::string_view kHeaderWord = "PropertySet";
constexpr std::string_view kEndLine = "End";

ComError TextError(size_t line, const std::string& message) {
  std::string description = "Property set text, line " + std::to_string(line) + ": " + message;
  return ComError(kInvalidPropertySetText, kPropertySetErrorSource,
                  automation::Utf16FromUtf8(description));
}

// The words of a line up to the first blank, and what follows it without its blanks.
std::string_view TakeWord(std::string_view* line) {
  // Without a blank the whole line is the word and nothing is left over: "version 1" gives
  // "version" and leaves "1", and then "1" would give "1" and leave an empty line.
  size_t blank = line->find_first_of(" \t");
  std::string_view word = line->substr(0, blank);
  *line = blank == std::string_view::npos ? std::string_view() : TrimBlanks(line->substr(blank));
  return word;
}

void ParseHeader(std::string_view line) {
  std::string_view rest = TrimBlanks(line);
  std::string_view word = TakeWord(&rest);
  std::string_view version_word = TakeWord(&rest);
  std::string_view number = rest;
  if (word != kHeaderWord || version_word != "version" || number.empty()) {
    throw ValueTextError(
        "this is not a property set text: it must begin with \"PropertySet version " +
        std::to_string(kPropertySetFormatVersion) + "\"");
  }
  int version = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), version);
  // from_chars stops at the first character that is not part of a number, so "1x" parses as 1; the
  // end pointer is what refuses it. A number too large for int is refused through ec.
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    throw ValueTextError("the version " + QuoteForMessage(number) + " is not a number");
  }
  if (version != kPropertySetFormatVersion) {
    throw ValueTextError("version " + std::to_string(version) + " is not one this host reads (it " +
                         "reads version " + std::to_string(kPropertySetFormatVersion) + ")");
  }
}

// One entry line, `name = Type value`, into `set`.
void ParseEntry(std::string_view line, PropertySet& set) {
  std::string_view rest = TrimBlanks(line);
  std::u16string name;
  if (!rest.empty() && rest.front() == '"') {
    size_t consumed = 0;
    name = ReadQuotedText(rest, &consumed, "property name", kMaxPropertyNameLength);
    if (name.empty()) throw ValueTextError("a property name cannot be empty");
    rest = rest.substr(consumed);
  } else {
    size_t length = 0;
    while (length < rest.size() && IsBareNameByte(rest[length])) ++length;
    if (length == 0) {
      throw ValueTextError(
          "expected a property name (letters, digits and \"_\", or a quoted name), not " +
          QuoteForMessage(rest));
    }
    // Checked here rather than left to Set, whose ComError 380 would pass by the ValueTextError
    // handler and reach the caller without a line number.
    if (length > kMaxPropertyNameLength) {
      throw ValueTextError("the property name is longer than " +
                           std::to_string(kMaxPropertyNameLength) + " characters");
    }
    // Bare names are ASCII, so widening byte by byte gives the right UTF-16.
    name.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    rest = rest.substr(length);
  }
  rest = TrimBlanks(rest);
  if (rest.empty() || rest.front() != '=') {
    throw ValueTextError("expected \"=\" after the property name");
  }
  Variant value = ParseStoredValue(rest.substr(1));
  // Set would quietly overwrite, so a repeat has to be caught before it. Find folds case: "a"
  // after "A" counts as a repeat.
  if (set.Find(name) != nullptr) {
    throw ValueTextError("the property " + QuoteName(name) + " is already set on an earlier line");
  }
  set.Set(name, value);
}

}  // namespace

PropertySet::PropertySet(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) Set(entry.name, entry.value);
}

const Variant* PropertySet::Find(std::u16string_view name) const {
  auto found = index_.find(FoldName(name));
  return found == index_.end() ? nullptr : &entries_[found->second].value;
}

void PropertySet::Set(std::u16string_view name, const Variant& value) {
  if (name.empty()) {
    throw ComError(automation::error_number::kInvalidPropertyValue, kPropertySetErrorSource,
                   u"A stored property needs a name.");
  }
  if (name.size() > kMaxPropertyNameLength) {
    throw SetError(automation::error_number::kInvalidPropertyValue, name,
                   u"has a name longer than 255 characters.");
  }
  // Dereferenced before the checks, so they judge the value itself and later changes to the
  // caller's variable do not reach the set.
  Variant stored = value.IsByRef() ? value.Dereferenced() : value;
  if (!IsStorableType(stored.type())) {
    throw SetError(automation::error_number::kTypeMismatch, name,
                   automation::Utf16FromUtf8(
                       "cannot hold a value of type " +
                       automation::TypeName(stored.type() & automation::VT_TYPEMASK, nullptr) +
                       " (a property set stores numbers, texts, dates, Booleans, error values "
                       "and bytes)."));
  }
  // The type is tested first because bstrVal is meaningful only in a VT_BSTR; the length counts
  // UTF-16 units, not bytes.
  if (stored.type() == automation::VT_BSTR &&
      automation::SysStringLen(stored.raw().bstrVal) > kMaxPropertyValueLength) {
    throw SetError(automation::error_number::kInvalidPropertyValue, name,
                   u"is longer than 1048576 characters, the most a stored text holds.");
  }
  if (stored.type() == (automation::VT_ARRAY | automation::VT_UI1) &&
      stored.ToBytes().size() > kMaxPropertyValueLength) {
    throw SetError(automation::error_number::kInvalidPropertyValue, name,
                   u"holds more than 1048576 bytes, the most a stored value holds.");
  }
  // Any nonzero boolVal becomes the one standard true. The text form says just True, so another
  // nonzero value would not come back identical.
  if (stored.type() == automation::VT_BOOL) stored = Variant::Boolean(stored.raw().boolVal != 0);

  // The refusals are all above this point, which is why a failed Set leaves the set as it was.
  std::u16string key = FoldName(name);
  auto found = index_.find(key);
  if (found != index_.end()) {
    // Only the value is replaced: after "Caption", a write to "CAPTION" keeps the first spelling
    // and position.
    entries_[found->second].value = std::move(stored);
    return;
  }
  entries_.push_back(Entry{std::u16string(name), std::move(stored)});
  index_.emplace(std::move(key), entries_.size() - 1);
}

bool PropertySet::Remove(std::u16string_view name) {
  auto found = index_.find(FoldName(name));
  if (found == index_.end()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
  // Erasing shifts the later entries down by one, so their indexed positions are stale. Removing
  // entry 0 of three moves 1 and 2 to 0 and 1; the index is rebuilt to match, at a cost that grows
  // with the size of the set.
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(FoldName(entries_[i].name), i);
  return true;
}

bool operator==(const PropertySet& a, const PropertySet& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (size_t i = 0; i < a.entries_.size(); ++i) {
    // Spelling counts here: sets holding "Caption" and "caption" are unequal, though Find treats
    // the two names alike. index_ needs no comparison, as it follows from the entries.
    if (a.entries_[i].name != b.entries_[i].name) return false;
    if (!IdenticalValues(a.entries_[i].value, b.entries_[i].value)) return false;
  }
  return true;
}

std::string FormatPropertySet(const PropertySet& set) {
  std::string text =
      std::string(kHeaderWord) + " version " + std::to_string(kPropertySetFormatVersion) + "\n";
  for (const PropertySet::Entry& entry : set.entries()) {
    text += FormatName(entry.name);
    text += " = ";
    text += FormatStoredValue(entry.value);
    text += '\n';
  }
  text += kEndLine;
  text += '\n';
  return text;
}

PropertySet ParsePropertySet(std::string_view text) {
  // A byte-order mark, as some editors write one, is not part of the header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  PropertySet set;
  size_t line_number = 0;
  bool ended = false;
  size_t position = 0;
  while (position < text.size()) {
    size_t newline = text.find('\n', position);
    std::string_view line = text.substr(
        position, newline == std::string_view::npos ? std::string_view::npos : newline - position);
    // Moved on before the line is handled, because the continue statements below would otherwise
    // loop on the same line. A last line without a line break ends the walk.
    position = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    try {
      // The header must be the very first line; even a blank line or a comment before it is
      // refused.
      if (line_number == 1) {
        ParseHeader(line);
        continue;
      }
      std::string_view trimmed = TrimBlanks(line);
      // Skipped before the test for End, so blank lines and comments may follow the End line while
      // anything else may not.
      if (trimmed.empty() || trimmed.front() == '#') continue;
      if (ended) throw ValueTextError("nothing may follow the End line");
      if (trimmed == kEndLine) {
        ended = true;
        continue;
      }
      ParseEntry(line, set);
    } catch (const ValueTextError& error) {
      throw TextError(line_number, error.what());
    }
  }
  // Reached when the loop did not run: the text was empty or held just a byte-order mark.
  if (line_number == 0) {
    throw TextError(1,
                    "the text is empty; a property set text begins with \"PropertySet "
                    "version " +
                        std::to_string(kPropertySetFormatVersion) + "\"");
  }
  if (!ended) {
    throw TextError(line_number + 1,
                    "the text ends without its End line: it is cut short, and entries may be "
                    "missing");
  }
  return set;
}

}  // namespace control_host
