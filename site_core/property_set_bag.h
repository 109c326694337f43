// PropertySetBag: the IPropertyBag a host hands to ReadProperties and WriteProperties, over a
// PropertySet it owns. Read gives the stored value, else a copy of the default; Write stores
// every value, also one equal to its default (the simplest rule that is always right: a later
// Read with any default gives the value back).
#ifndef SITE_CORE_PROPERTY_SET_BAG_H_
#define SITE_CORE_PROPERTY_SET_BAG_H_

#include "control_host/host_interfaces.h"
#include "site_core/property_set.h"

namespace control_host {

class PropertySetBag final : public IPropertyBag {
 public:
  // `set` must outlive the bag. A bag made over a const set refuses Write.
  explicit PropertySetBag(PropertySet& set) : set_(&set), read_only_(nullptr) {}
  explicit PropertySetBag(const PropertySet& set) : set_(nullptr), read_only_(&set) {}

  HRESULT Read(const char16_t* name, const VARIANT* default_value, VARIANT* value,
               EXCEPINFO* error) override;
  HRESULT Write(const char16_t* name, const VARIANT* value, const VARIANT* default_value,
                EXCEPINFO* error) override;

 private:
  PropertySet* set_;
  const PropertySet* read_only_;
};

}  // namespace control_host

#endif  // SITE_CORE_PROPERTY_SET_BAG_H_
