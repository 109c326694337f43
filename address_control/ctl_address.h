// ctlAddress: a panel of fixed size (5445 x 2325 twips) with six labelled text boxes for a name
// and postal address. Each of its six string properties is the current text of one text box,
// which is the only storage; a put sends one property-change notice, typing sends none. The six
// texts are stored and restored with the container's document.
#ifndef ADDRESS_CONTROL_CTL_ADDRESS_H_
#define ADDRESS_CONTROL_CTL_ADDRESS_H_

#include <array>
#include <string>
#include <string_view>

#include "control_host/user_control.h"

namespace address_control {

class CtlAddress final : public control_host::UserControl {
 public:
  CtlAddress();

  // A new instance with one reference, as the class factory hands it out.
  static automation::IUnknown* Create();

  // The fields, in the order of the interface and of the stored set.
  enum Field { kFirstName, kLastName, kAddress, kCity, kState, kZip, kFieldCount };

  // The member table of _ctlAddress, which binds each property to its text box
  // (echoframe_type_library.cc).
  struct Members;

 private:
  ~CtlAddress() override = default;

  // The text of a field's text box, and its put: no check on the value, and the notice goes out
  // even when the text is unchanged.
  std::u16string Text(Field field) const;
  void SetText(Field field, std::u16string_view text);
  template <Field kField>
  std::u16string FieldText() const {
    return Text(kField);
  }
  template <Field kField>
  void SetFieldText(std::u16string_view text) {
    SetText(kField, text);
  }

  void OnInitialize() override;
  void OnReadProperties(control_host::PropertyBag& bag) override;
  void OnWriteProperties(control_host::PropertyBag& bag) override;
  void OnResize() override;

  // The text box of field `index` (the order of the stored set); throws when the control has
  // no site and so no widgets.
  control_host::Widget& TextBox(int index) const;

  std::array<control_host::Widget*, kFieldCount> text_boxes_{};
};

}  // namespace address_control

#endif  // ADDRESS_CONTROL_CTL_ADDRESS_H_
