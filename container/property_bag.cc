/*
 * Reads and writes a control's named values in a property set that the bag points to but does not
 * own. Read and Write both run inside GuardBoundary with the caller's error record, check the name
 * first and then look it up with Find. Write replaces a matching entry or appends a new one, so
 * the set keeps the order of first writes.
 */
#include "container/property_bag.h"

#include "container/container_errors.h"
#include "container/value_text.h"

namespace container {

using automation::GuardBoundary;
using automation::HRESULT;
using automation::Variant;

namespace {

// Only the letters A to Z are folded: "Caption" matches "CAPTION", while "É" and "é" stay
// different names.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

void CheckName(const char16_t* name) {
  if (name == nullptr || *name == 0)
    throw ContainerError(container_error::kInvalidProcedureCall, "A stored property needs a name");
}

}  // namespace

// The result points into the set itself, so use it before anything is added to the set.
StoredProperty* StoredPropertyBag::Find(std::u16string_view name) {
  for (StoredProperty& property : *properties_)
    if (SameName(property.name, name)) return &property;
  return nullptr;
}

HRESULT StoredPropertyBag::Read(const char16_t* name, const automation::VARIANT* default_value,
                                automation::VARIANT* value, automation::EXCEPINFO* error) {
  return GuardBoundary(error, [&] {
    CheckName(name);
    if (value == nullptr)
      throw ContainerError(container_error::kInvalidProcedureCall,
                           "Reading a stored property needs a place for the value");
    const StoredProperty* stored = Find(name);
    // A stored value wins over the default, and with neither the result is an empty Variant. The
    // stored value is copied here, so Detach gives away the copy and the set keeps its own.
    Variant result =
        stored ? stored->value : (default_value ? Variant::Copy(*default_value) : Variant());
    *value = result.Detach();
  });
}

HRESULT StoredPropertyBag::Write(const char16_t* name, const automation::VARIANT* value,
                                 const automation::VARIANT* /*default_value*/,
                                 automation::EXCEPINFO* error) {
  return GuardBoundary(error, [&] {
    CheckName(name);
    Variant copy = value ? Variant::Copy(*value) : Variant();
    // The encoding serves only as a test. It comes before the set is touched, so a refused write
    // leaves the earlier value in place.
    if (!EncodeValue(copy))
      throw ContainerError(container_error::kInvalidPropertyValue,
                           "The property \"" + automation::Utf8FromUtf16(name) +
                               "\" holds a value that a form cannot store (an object reference "
                               "or a reference to a variable)");
    // Replacing in place keeps the entry's position and its first spelling: "Caption" and then
    // "CAPTION" leave one entry, named "Caption".
    if (StoredProperty* stored = Find(name)) {
      stored->value = std::move(copy);
    } else {
      properties_->push_back({std::u16string(name), std::move(copy)});
    }
  });
}

}  // namespace container
