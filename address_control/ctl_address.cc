#include "address_control/ctl_address.h"

#include <string_view>

#include "address_control/echoframe_type_library.h"
#include "automation/error.h"

namespace address_control {

using automation::ComError;
using automation::Variant;
using control_host::PropertyBag;
using control_host::Widget;
using control_host::WidgetDefinition;
using control_host::WidgetKind;

namespace {

constexpr char16_t kProgId[] = u"Echoframe.ctlAddress";
constexpr float kFixedWidth = 5445;
constexpr float kFixedHeight = 2325;

struct Box {
  float left, top, width, height;
  int32_t tab_index;
};

// One address field: the property (also its entry in the stored set), its text box and its
// label. In the order of the interface and of the stored set.
struct AddressField {
  std::u16string_view property;
  std::u16string_view text_box;
  Box text_box_box;
  std::u16string_view label;
  Box label_box;
  std::u16string_view caption;
};

// The tab indices run against the reading order: Tab goes from the zip code back up to the
// first name. Labels carry indices too but take no focus.
// clang-format off
constexpr AddressField kFields[CtlAddress::kFieldCount] = {
  // property     text box         left  top   width height tab
  //               label            left  top   width height tab  caption
  {u"FirstName", u"txtFirstName", {120,  360,  2535, 375,   5},
                  u"lblFirstName", {120,  120,  1935, 375,   11}, u"First"},
  {u"LastName",  u"txtLastName",  {2760, 360,  2535, 375,   4},
                  u"lblLastName",  {2760, 120,  1335, 375,   10}, u"Last"},
  {u"Address",   u"txtAddress",   {120,  1080, 5175, 375,   3},
                  u"lblAddress",   {120,  840,  2175, 255,   9},  u"Address"},
  {u"City",      u"txtCity",      {120,  1800, 2535, 375,   2},
                  u"lblCity",      {120,  1560, 1695, 375,   8},  u"City"},
  {u"State",     u"txtState",     {2760, 1800, 855,  375,   1},
                  u"lblState",     {2760, 1560, 855,  255,   7},  u"State"},
  {u"Zip",       u"txtZip",       {3720, 1800, 1575, 375,   0},
                  u"lblZip",       {3720, 1560, 1575, 375,   6},  u"Zip Code"},
};
// clang-format on

WidgetDefinition Definition(WidgetKind kind, std::u16string_view name, const Box& box,
                            std::u16string_view caption) {
  WidgetDefinition definition;
  definition.kind = kind;
  definition.name = std::u16string(name);
  definition.left = box.left;
  definition.top = box.top;
  definition.width = box.width;
  definition.height = box.height;
  definition.caption = std::u16string(caption);
  definition.tab_index = box.tab_index;
  return definition;
}

}  // namespace

CtlAddress::CtlAddress() : UserControl(kAddressClass, kProgId, kAddressInvokers) {}

automation::IUnknown* CtlAddress::Create() {
  return static_cast<automation::IDispatch*>(new CtlAddress());
}

void CtlAddress::OnInitialize() {
  // Text boxes first, then labels, each in field order. The layout sets nothing else: the text
  // boxes start empty, the labels carry only their captions.
  text_boxes_.fill(nullptr);
  for (int i = 0; i < kFieldCount; ++i) {
    const AddressField& field = kFields[i];
    text_boxes_[i] =
        &AddWidget(Definition(WidgetKind::kTextBox, field.text_box, field.text_box_box, u""));
  }
  for (const AddressField& field : kFields)
    AddWidget(Definition(WidgetKind::kLabel, field.label, field.label_box, field.caption));
}

Widget& CtlAddress::TextBox(int index) const {
  // The widgets are the host's: they go when the site does (Terminate, or the site withdrawn).
  if (!has_site() || text_boxes_[index] == nullptr) {
    throw ComError(automation::error_number::kObjectNotSet, kProgId,
                   u"The control has no site, so it has no text boxes: it works only while "
                   u"placed in a container.");
  }
  return *text_boxes_[index];
}

std::u16string CtlAddress::Text(Field field) const {
  return TextBox(field).Text();
}

void CtlAddress::SetText(Field field, std::u16string_view text) {
  TextBox(field).SetText(text);
  PropertyChanged(kFields[field].property);
}

void CtlAddress::OnReadProperties(PropertyBag& bag) {
  // Field by field with no notice. A value that does not convert to text stops the restore
  // there: the fields before it keep their new texts, the later ones their old ones.
  for (int i = 0; i < kFieldCount; ++i) {
    const Variant stored = bag.ReadProperty(kFields[i].property, Variant::String(u""));
    TextBox(i).SetText(stored.ToString());
  }
}

void CtlAddress::OnWriteProperties(PropertyBag& bag) {
  for (int i = 0; i < kFieldCount; ++i) {
    bag.WriteProperty(kFields[i].property, Variant::String(TextBox(i).Text()),
                      Variant::String(u""));
  }
}

void CtlAddress::OnResize() {
  // Height before width, each set only when it differs, so a control already at its size makes
  // no change and causes no further Resize. The widgets are never moved.
  if (Height() != kFixedHeight) SetHeight(kFixedHeight);
  if (Width() != kFixedWidth) SetWidth(kFixedWidth);
}

}  // namespace address_control
