// ctlAddress: a panel of fixed size (5445 x 2325 twips) with six labelled text boxes for a name
// and postal address. Each of its six string properties is the current text of one text box,
// which is the only storage; a put sends one property-change notice, typing sends none. The six
// texts are stored and restored with the container's document.
#ifndef ADDRESS_CONTROL_CTL_ADDRESS_H_
#define ADDRESS_CONTROL_CTL_ADDRESS_H_

#include <array>
#include <span>

#include "control_host/user_control.h"

namespace address_control {

class CtlAddress final : public control_host::UserControl {
 public:
  CtlAddress();

  // A new instance with one reference, as the class factory hands it out.
  static automation::IUnknown* Create();

  static constexpr int kFieldCount = 6;

 private:
  ~CtlAddress() override = default;

  automation::Variant InvokeMember(const automation::MemberDescription& member,
                                   std::span<automation::Variant> args) override;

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
