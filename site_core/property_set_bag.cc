/*
 * Lets a control read and write a PropertySet through the IPropertyBag calls. Both methods run
 * inside GuardBoundary, so a ComError thrown here or by PropertySet::Set comes back as a failed
 * HRESULT with its details in the EXCEPINFO.
 */
#include "site_core/property_set_bag.h"

#include <string>

#include "automation/error.h"

namespace control_host {

using automation::ComError;
using automation::error_number::kInvalidProcedureCall;

HRESULT PropertySetBag::Read(const char16_t* name, const VARIANT* default_value, VARIANT* value,
                             EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    if (name == nullptr || value == nullptr) {
      throw ComError(kInvalidProcedureCall, kPropertySetErrorSource,
                     u"Reading a stored property needs a name and a place for the value.");
    }
    // Initialized, not cleared: what the caller's variant held before is not freed. With no stored
    // value and no default it stays empty and the call succeeds.
    automation::VariantInit(value);
    // The constructors set exactly one of the two pointers, so a null set_ means read_only_ is
    // usable.
    const PropertySet& set = set_ ? *set_ : *read_only_;
    if (const Variant* stored = set.Find(name)) {
      *value = Variant(*stored).Detach();
    } else if (default_value != nullptr) {
      *value = Variant::Copy(*default_value).Dereferenced().Detach();
    }
  });
}

HRESULT PropertySetBag::Write(const char16_t* name, const VARIANT* value,
                              const VARIANT* /*default_value*/, EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    if (name == nullptr || value == nullptr) {
      throw ComError(kInvalidProcedureCall, kPropertySetErrorSource,
                     u"Writing a stored property needs a name and a value.");
    }
    if (set_ == nullptr) {
      throw ComError(kInvalidProcedureCall, kPropertySetErrorSource,
                     u"This property set is being read; it takes no writes.");
    }
    set_->Set(name, Variant::Copy(*value));
  });
}

}  // namespace control_host
