// The property bag the container hands a control for ReadProperties and WriteProperties: an
// ordered property set in memory, which the form file stores. Names match without regard to
// case; every value written is kept, a value equal to its default included, so the form shows
// the whole set a control wrote.
#ifndef CONTAINER_PROPERTY_BAG_H_
#define CONTAINER_PROPERTY_BAG_H_

#include "container/form_file.h"
#include "control_host/host_interfaces.h"

namespace container {

class StoredPropertyBag final : public control_host::IPropertyBag {
 public:
  explicit StoredPropertyBag(PropertySet* properties) : properties_(properties) {}

  automation::HRESULT Read(const char16_t* name, const automation::VARIANT* default_value,
                           automation::VARIANT* value, automation::EXCEPINFO* error) override;
  // Refuses (380) a value no form file can hold: an object reference, a by-reference value.
  automation::HRESULT Write(const char16_t* name, const automation::VARIANT* value,
                            const automation::VARIANT* default_value,
                            automation::EXCEPINFO* error) override;

 private:
  StoredProperty* Find(std::u16string_view name);
  PropertySet* properties_;
};

}  // namespace container

#endif  // CONTAINER_PROPERTY_BAG_H_
