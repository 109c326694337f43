// The readable text form of a stored property value, as a form file holds it: the type, a blank,
// then the value.
//
//   Empty                 Null
//   Boolean True          Boolean False
//   Integer -12           Long 70000
//   Single 0.1            Double 2.5e-07        (shortest text that reads back the same)
//   Currency 12.5         (exact ten-thousandths, never through a float)
//   Date "1980-01-01 08:00:00"   or  Date 29221.000011574 when not on a whole second
//   String "text with \"quotes\", \\, \n, \t, \x01 and \uD800"
//   Bytes 0a1bff          Error -2147352572
//
// Strings are UTF-8 in the file; control characters and unpaired UTF-16 surrogates are escaped,
// so every UTF-16 text comes back unit for unit. Object references and by-reference values
// cannot be stored.
#ifndef CONTAINER_VALUE_TEXT_H_
#define CONTAINER_VALUE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace container {

// The text form of `value`; nullopt when the type cannot be stored (objects, by-reference).
std::optional<std::string> EncodeValue(const automation::Variant& value);

// Reads a value back. On failure returns nullopt and sets `why` to what is wrong.
std::optional<automation::Variant> DecodeValue(std::string_view text, std::string* why);

// A UTF-16 text as a quoted, escaped UTF-8 literal ("..."), and back. DecodeQuoted reads one
// literal at the start of `text`, sets `consumed` to its length and fails (nullopt, `why`) on
// a missing quote, a bad escape or UTF-8 that does not decode.
std::string EncodeQuoted(std::u16string_view text);
std::optional<std::u16string> DecodeQuoted(std::string_view text, size_t* consumed,
                                           std::string* why);

}  // namespace container

#endif  // CONTAINER_VALUE_TEXT_H_
