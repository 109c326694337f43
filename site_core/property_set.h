// PropertySet: a stored property set in memory (what a container keeps for one control), and
// its readable text form.
//
// A set is an ordered list of entries, name -> value. Names compare without regard to ASCII
// case; an entry keeps the name and the position of its first write. Values keep the type they
// were written with (value_text.h lists the types and their text); objects cannot be stored.
//
// Text form, UTF-8, one entry a line between a header and an end line:
//
//   PropertySet version 1
//   Caption = String "Expense Data Control"
//   Enabled = Boolean True
//   TimeToTrigger = Date 2026-12-22 08:00:00
//   End
//
// ParsePropertySet is a pure function of its text and safe on any input: it either returns the
// set or throws ComError kInvalidPropertySetText whose description names the line and what is
// wrong with it. README.md describes the grammar.
#ifndef SITE_CORE_PROPERTY_SET_H_
#define SITE_CORE_PROPERTY_SET_H_

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"
#include "site_core/value_text.h"

namespace control_host {

// The version this code writes and the only one it reads.
constexpr int kPropertySetFormatVersion = 1;
// A name holds 1 to 255 UTF-16 code units (a String or Bytes value at most
// kMaxPropertyValueLength). Writing more fails with 380; a text with more fails to parse.
constexpr size_t kMaxPropertyNameLength = 255;

// The error number of a malformed text (the source is kPropertySetErrorSource).
constexpr int32_t kInvalidPropertySetText = automation::error_number::kInvalidFileFormat;

class PropertySet {
 public:
  struct Entry {
    std::u16string name;
    Variant value;
  };

  PropertySet() = default;
  // The entries Set one after the other, in order (a later one of the same name wins).
  PropertySet(std::initializer_list<Entry> entries);

  // The stored value of `name`, or null.
  const Variant* Find(std::u16string_view name) const;
  // Stores a copy of `value` (dereferenced when by reference) under `name`: in place when the
  // name is already there, else at the end. Throws ComError 380 (invalid property value) for an
  // empty or too long name or a too long String or Bytes value, 13 (type mismatch) for a type
  // that cannot be stored. A failed Set changes nothing.
  void Set(std::u16string_view name, const Variant& value);
  // Removes `name`; false when it was not there.
  bool Remove(std::u16string_view name);

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Same names in the same order with identical values.
  friend bool operator==(const PropertySet& a, const PropertySet& b);

 private:
  std::vector<Entry> entries_;
  std::map<std::u16string, size_t> index_;  // ASCII-lower-cased name -> position in entries_
};

// The text form of `set`. Every value the set holds round-trips exactly through
// ParsePropertySet.
std::string FormatPropertySet(const PropertySet& set);
// Reads the text form. Throws ComError kInvalidPropertySetText ("Property set text, line 3:
// ...") for anything that is not a complete, well-formed set.
PropertySet ParsePropertySet(std::string_view text);

}  // namespace control_host

#endif  // SITE_CORE_PROPERTY_SET_H_
