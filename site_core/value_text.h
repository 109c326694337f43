// The readable text of one stored property value, and of a quoted text: what a property set
// text holds after "name =", and what the desktop container's form file holds after a property's
// name. Both hosts store values through this one codec, so a value comes back the same from
// either.
//
//   Empty                     Null
//   Boolean True              Boolean False
//   Integer -12               Long 70000               Byte 255
//   Single 0.1                Double 2.5e-07           (shortest text that reads back the same)
//   Currency 12.5             (exact ten-thousandths, never through a float)
//   Date 2026-12-22 08:00:00  or  Date 46013.123456789 when not a whole second of the calendar
//   String "text with \"quotes\", \\, \n, \r, \t, \u0001 and \uD800"
//   Bytes 0a1bff              Error -2147352572
//
// Every value of a storable type comes back with the same type and the same bits: floats in
// their shortest exact form (`-0`, `inf`, `nan`, and `nan(0x1)` for a NaN with other bits than
// the usual one), strings unit for unit (a lone UTF-16 surrogate is escaped, as it has no UTF-8
// form). Type names are read without regard to ASCII case. The reader also takes two forms an
// earlier form file wrote, `Date "YYYY-MM-DD HH:MM:SS"` and the escape `\xHH` (below 80); they
// are never written.
#ifndef SITE_CORE_VALUE_TEXT_H_
#define SITE_CORE_VALUE_TEXT_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace control_host {

using automation::Variant;
using automation::VARTYPE;

// A String value holds at most 1 MiB of UTF-16 code units (1,048,576), a Bytes value as many
// bytes. Storing more fails with 380; a text with more fails to read.
constexpr size_t kMaxPropertyValueLength = size_t{1} << 20;

// The source of the errors of stored values and property sets.
inline constexpr char16_t kPropertySetErrorSource[] = u"PropertySet";

// What a reader below found wrong, without saying where: the caller knows the file and the line
// and puts them in front.
class ValueTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for the types a stored value can have: Empty, Null, Integer, Long, Byte, Single, Double,
// Currency, Date, String, Boolean, Error and Bytes (an array of Byte). By-reference values are
// stored by what they point at; objects and other arrays cannot be stored.
bool IsStorableType(VARTYPE type);

// Same type and same value: strings and bytes by content, numbers by their bits (so -0 differs
// from 0 and a NaN equals the same NaN). What a round trip through the text must preserve.
bool IdenticalValues(const Variant& a, const Variant& b);

// `text` between double quotes, escaped so that it reads back unit for unit.
std::string QuoteText(std::u16string_view text);

// Reads one quoted text at the start of `text` (its first byte must be the opening quote) and
// sets `consumed` to the bytes it took, closing quote included. `what` names the text in a
// message ("the String value has no closing quote"); a text of more than `limit` UTF-16 code
// units is refused without reading further. Throws ValueTextError.
std::u16string ReadQuotedText(std::string_view text, size_t* consumed, std::string_view what,
                              size_t limit = kMaxPropertyValueLength);

// A piece of outside text for a message: in quotes, printable ASCII only (others show as "?"),
// at most 40 characters and "..." after a longer one.
std::string QuoteForMessage(std::string_view token);
// `text` without the blanks (spaces, tabs) at either end.
std::string_view TrimBlanks(std::string_view text);

// "Type value". Throws ComError 13 for a type that cannot be stored (see IsStorableType).
std::string FormatStoredValue(const Variant& value);

// Reads `text`, all of it (blanks around the parts are free), as one value. Throws
// ValueTextError saying what is wrong: an unknown type, a value outside its type's range, a bad
// escape, text after the value.
Variant ParseStoredValue(std::string_view text);

}  // namespace control_host

#endif  // SITE_CORE_VALUE_TEXT_H_
