// ctlAddress on the headless host, loaded from the built Echoframe.ocx.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"
#include "headless_host/headless_host.h"
#include "headless_host/testing/library_lifetime.h"
#include "headless_host/testing/registration_check.h"
#include "headless_host/testing/site_required.h"
#include "site_core/property_set.h"

namespace address_control {
namespace {

using automation::ComError;
using automation::Variant;
using control_host::ExtentCall;
using control_host::HeadlessHost;
using control_host::HostedControl;
using control_host::PropertySet;
using control_host::WidgetKind;
using control_host::WidgetState;

// Exercises the address control from outside, as a container would: controls are made from the
// built library, driven through properties, typing, resizing and save or restore, then checked
// against the host's logs and widget states. The fixture tests load the library by this path,
// which the build supplies as a macro. The last three tests cover registration, unloading and use
// without a site through shared helpers. Expected texts are listed by position, so they depend on
// the order of the field table below.
constexpr char kLibraryPath[] = ECHOFRAME_LIBRARY_PATH;

// The six properties, in the order of the interface and the stored set, with their text boxes.
struct Field {
  const char16_t* property;
  const char16_t* text_box;
};
// The order is part of what is tested: saved entries are compared with it index by index, and the
// failed restore relies on City being fourth.
constexpr Field kFields[] = {
    {u"FirstName", u"txtFirstName"}, {u"LastName", u"txtLastName"}, {u"Address", u"txtAddress"},
    {u"City", u"txtCity"},           {u"State", u"txtState"},       {u"Zip", u"txtZip"},
};

// Each test gets a fresh fixture, so its host starts with no notices and its control names start
// again at A.
class AddressTest : public ::testing::Test {
 protected:
  // Stops before either InitProperties or ReadProperties, so a restore test can take the stored
  // path on an instance that was never initialised as new. The counter gives each control its own
  // name: the first is AddressA, the second AddressB.
  std::shared_ptr<HostedControl> Create(bool user_mode = true) {
    return host_.CreateFromLibrary(kLibraryPath, "ctlAddress",
                                   u"Address" + std::u16string(1, u'A' + created_++), user_mode);
  }
  // The path of a newly placed control. Tests that restore into it afterwards therefore start from
  // an initialised instance.
  std::shared_ptr<HostedControl> NewControl(bool user_mode = true) {
    std::shared_ptr<HostedControl> control = Create(user_mode);
    control->InitProperties();
    return control;
  }
  // Keeps order and repeats, so a comparison shows how many notices went out as well as which
  // properties sent them.
  std::vector<std::u16string> Noticed() const {
    std::vector<std::u16string> names;
    for (const auto& notice : host_.notices()) names.push_back(notice.property);
    return names;
  }
  // Reads through the properties rather than the widgets, in table order, so the result can be
  // compared with a plain list of six texts.
  static std::vector<std::u16string> Texts(HostedControl& control) {
    std::vector<std::u16string> texts;
    for (const Field& field : kFields) texts.push_back(control.Get(field.property).ToString());
    return texts;
  }

  HeadlessHost host_;
  int created_ = 0;
};

TEST_F(AddressTest, ANewInstanceIsEmptyAndLaidOut) {
  std::shared_ptr<HostedControl> control = NewControl();
  EXPECT_EQ(Texts(*control), std::vector<std::u16string>(6, u""));

  struct Expected {
    const char16_t* name;
    WidgetKind kind;
    float left, top, width, height;
    int32_t tab_index;
    const char16_t* caption;
  };
  // Text boxes come before labels, as OnInitialize adds them. Each label's tab index is its text
  // box's plus 6, for example 5 and 11 for the first name, so the labels sort after all the text
  // boxes.
  const Expected layout[] = {
      {u"txtFirstName", WidgetKind::kTextBox, 120, 360, 2535, 375, 5, u""},
      {u"txtLastName", WidgetKind::kTextBox, 2760, 360, 2535, 375, 4, u""},
      {u"txtAddress", WidgetKind::kTextBox, 120, 1080, 5175, 375, 3, u""},
      {u"txtCity", WidgetKind::kTextBox, 120, 1800, 2535, 375, 2, u""},
      {u"txtState", WidgetKind::kTextBox, 2760, 1800, 855, 375, 1, u""},
      {u"txtZip", WidgetKind::kTextBox, 3720, 1800, 1575, 375, 0, u""},
      {u"lblFirstName", WidgetKind::kLabel, 120, 120, 1935, 375, 11, u"First"},
      {u"lblLastName", WidgetKind::kLabel, 2760, 120, 1335, 375, 10, u"Last"},
      {u"lblAddress", WidgetKind::kLabel, 120, 840, 2175, 255, 9, u"Address"},
      {u"lblCity", WidgetKind::kLabel, 120, 1560, 1695, 375, 8, u"City"},
      {u"lblState", WidgetKind::kLabel, 2760, 1560, 855, 255, 7, u"State"},
      {u"lblZip", WidgetKind::kLabel, 3720, 1560, 1575, 375, 6, u"Zip Code"},
  };
  // Twelve widgets, six of each kind. The lookups below go by name and would not notice an extra
  // widget; this count does.
  ASSERT_EQ(control->Widgets().size(), std::size(layout));
  for (const Expected& expected : layout) {
    const WidgetState widget = control->Widget(expected.name);
    SCOPED_TRACE(std::string(widget.name.begin(), widget.name.end()));
    EXPECT_EQ(widget.kind, expected.kind);
    EXPECT_EQ(widget.parent, u"");
    EXPECT_EQ(widget.left, expected.left);
    EXPECT_EQ(widget.top, expected.top);
    EXPECT_EQ(widget.width, expected.width);
    EXPECT_EQ(widget.height, expected.height);
    EXPECT_EQ(widget.tab_index, expected.tab_index);
    EXPECT_EQ(widget.caption, expected.caption);
    EXPECT_EQ(widget.text, u"");
    EXPECT_TRUE(widget.enabled);
  }
  // The widest row ends at 120 + 5175 = 5295 and the lowest at 1800 + 375 = 2175, which leaves 150
  // at the right and at the bottom.
  EXPECT_EQ(control->extent(), (control_host::Extent{5445, 2325}));
}

TEST_F(AddressTest, EachPutSetsItsTextBoxAndSendsOneNotice) {
  std::shared_ptr<HostedControl> control = NewControl();
  // Drops whatever creation logged, so the counts below come from the puts alone.
  host_.ClearLogs();
  for (const Field& field : kFields) {
    // The name is a bare pointer, so its end is found by length; narrowing unit by unit loses
    // nothing because the names are ASCII.
    SCOPED_TRACE(std::string(field.property,
                             field.property + std::char_traits<char16_t>::length(field.property)));
    const std::u16string text = std::u16string(u"value of ") + field.property;
    control->Put(field.property, Variant::String(text));
    EXPECT_EQ(control->Get(field.property).ToString(), text);
    EXPECT_EQ(control->Widget(field.text_box).text, text);
    // The same text again: another notice all the same.
    control->Put(field.property, Variant::String(text));
    // Two entries for two puts: SetText sends its notice without comparing old and new text, and
    // the reads in between add none.
    EXPECT_EQ(Noticed(), (std::vector<std::u16string>{field.property, field.property}));
    host_.ClearLogs();
  }
  // Through late binding a put's value is converted to text.
  control->Put(u"Zip", Variant::Long(12345));
  // The member is declared as a string, so Invoke coerces the Long before the accessor runs.
  EXPECT_EQ(control->Get(u"Zip").ToString(), u"12345");
}

// Typing goes straight to the text box and bypasses SetText, the one place in the control that
// calls PropertyChanged. The property still shows the new text because it has no copy of its own.
TEST_F(AddressTest, TypingChangesTheTextWithoutANotice) {
  std::shared_ptr<HostedControl> control = NewControl();
  host_.ClearLogs();
  ASSERT_TRUE(control->TypeText(u"txtCity", u"Springfield"));
  EXPECT_EQ(control->Get(u"City").ToString(), u"Springfield");
  EXPECT_TRUE(host_.notices().empty());
  EXPECT_FALSE(control->changed());
}

TEST_F(AddressTest, SaveThenRestoreGivesBackEveryTextWithoutNotices) {
  std::shared_ptr<HostedControl> original = NewControl();
  // State is left empty on purpose: it equals the default given to WriteProperty, and the restore
  // below is repeated without it.
  const std::vector<std::u16string> texts = {u"Ada",    u"Lovelace", u"12 St James's Square",
                                             u"London", u"",         u"SW1Y 4JH"};
  for (size_t i = 0; i < texts.size(); ++i)
    original->Put(kFields[i].property, Variant::String(texts[i]));
  const PropertySet saved = original->Save();
  // The empty State is saved as well, although it matches its default. A smaller set would also
  // make the indexing below run past the end.
  ASSERT_EQ(saved.size(), 6u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(saved.entries()[i].name, kFields[i].property);
    EXPECT_TRUE(control_host::IdenticalValues(saved.entries()[i].value, Variant::String(texts[i])));
  }

  // The puts above sent notices; clearing them lets the final check speak for the restores only.
  host_.ClearLogs();
  // Through the text form, and with the empty entry left out as a host may do.
  PropertySet kept = control_host::ParsePropertySet(control_host::FormatPropertySet(saved));
  for (bool drop_empty : {false, true}) {
    // The first pass restores all six entries, the second only five. Both must give the same
    // texts, since a missing entry reads as the empty default.
    if (drop_empty) kept.Remove(u"State");
    std::shared_ptr<HostedControl> restored = Create();
    restored->ReadProperties(kept);
    EXPECT_EQ(Texts(*restored), texts);
    restored->Remove();
  }
  EXPECT_TRUE(host_.notices().empty());
}

TEST_F(AddressTest, RestoreConvertsStoredValuesToText) {
  std::shared_ptr<HostedControl> control = NewControl();
  // An old text that has to disappear: a missing entry overwrites the text box with the default
  // instead of leaving it alone.
  control->Put(u"City", Variant::String(u"old city"));
  PropertySet set;
  set.Set(u"FirstName", Variant::String(u"Grace"));
  set.Set(u"Address", Variant::Double(2.5));
  set.Set(u"Zip", Variant::Long(90210));
  set.Set(u"State", Variant::Boolean(true));
  // No "LastName" and no "City": both come back empty.
  control->ReadProperties(set);
  // Zip was set before State, yet each value lands in its own field, because the control reads
  // entries by name and not by position.
  EXPECT_EQ(Texts(*control),
            (std::vector<std::u16string>{u"Grace", u"", u"2.5", u"", u"True", u"90210"}));
}

TEST_F(AddressTest, ARestoreThatFailsKeepsTheEarlierNewTextsAndTheLaterOldOnes) {
  std::shared_ptr<HostedControl> control = NewControl();
  for (const Field& field : kFields) control->Put(field.property, Variant::String(u"old"));
  PropertySet set;
  for (const Field& field : kFields) set.Set(field.property, Variant::String(u"new"));
  // Replaces the "new" stored for City just above, so the restore fails at the fourth of six
  // fields.
  set.Set(u"City", Variant::Null());  // no text form
  try {
    control->ReadProperties(set);
    ADD_FAILURE() << "restored";
  } catch (const ComError& error) {
    // 94 is the Basic error for an invalid use of Null; it must reach the container with its own
    // number.
    EXPECT_EQ(error.number(), 94);
  }
  // State and Zip had good values waiting, but the loop ended at City. Nothing is rolled back, so
  // the first three keep their new texts.
  EXPECT_EQ(Texts(*control),
            (std::vector<std::u16string>{u"new", u"new", u"new", u"old", u"old", u"old"}));
}

TEST_F(AddressTest, ResizeSetsHeightThenWidthAndOnlyWhatDiffers) {
  struct Case {
    float width, height;
    // The size calls the control itself should make in answer, in order. At 1000 x 1000 both sides
    // differ, so height is set and then width; at 1000 x 2325 only the width is.
    std::vector<ExtentCall::Kind> calls;
  };
  const Case cases[] = {
      {1000, 1000, {ExtentCall::kHeight, ExtentCall::kWidth}},
      {1000, 2325, {ExtentCall::kWidth}},
      {5445, 700, {ExtentCall::kHeight}},
      {5445, 2325, {}},
  };
  for (bool user_mode : {true, false}) {
    std::shared_ptr<HostedControl> control = NewControl(user_mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
      // Start from another size, so that the container's resize below is a change.
      if (c.width == 5445 && c.height == 2325) control->Resize(1, 1);
      // The call log runs on through all cases, so only the entries added after this point belong
      // to the current one.
      const size_t before = control->extent_calls().size();
      control->Resize(c.width, c.height);
      std::vector<ExtentCall::Kind> calls;
      for (size_t i = before; i < control->extent_calls().size(); ++i)
        calls.push_back(control->extent_calls()[i].kind);
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(control->extent(), (control_host::Extent{5445, 2325}));
    }
    control->Remove();
  }
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(AddressTest, TabRunsFromTheZipCodeUpToTheFirstName) {
  std::shared_ptr<HostedControl> control = NewControl();
  // Ascending tab index, from 0 for the zip code to 5 for the first name. The labels hold 6 to 11
  // and do not appear because they take no focus.
  EXPECT_EQ(control->TabOrder(),
            (std::vector<std::u16string>{u"txtZip", u"txtState", u"txtCity", u"txtAddress",
                                         u"txtLastName", u"txtFirstName"}));
  control->Focus(u"txtZip");
  EXPECT_EQ(control->Tab(), u"txtState");
  control->Focus(u"txtLastName");
  EXPECT_EQ(control->Tab(), u"txtFirstName");
}

TEST(EchoframeLibrary, RegistersAsEchoframeCtlAddressWithAConnectionPoint) {
  // Declared first so that it is destroyed last, after the registry and host that use the file
  // inside it.
  const automation::testing::TemporaryDirectory directory;
  const std::string registry_path = directory.File("registry.txt");
  // Registration writes where the environment says.
  control_host::testing::ExpectRegisteredControl(
      kLibraryPath, registry_path, {"Echoframe.ctlAddress", "ctlAddress", 0x20191u, 4});
  // Taken from the library's own type description, so the connection point is checked against the
  // id the class really declares.
  const automation::IID events_iid = automation::LoadedLibrary::Open(kLibraryPath)
                                         .description()
                                         .type_library->classes[0]
                                         .default_source->iid;
  const automation::Registry registry(registry_path);

  {
    // Created by ProgID through the registry just written, not by library path as in the fixture,
    // which proves the registration can be used.
    HeadlessHost host(registry);
    std::shared_ptr<HostedControl> control = host.Create("Echoframe.ctlAddress", u"Address");
    control->InitProperties();
    automation::IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(control->object()->QueryInterface(automation::IID_IConnectionPointContainer,
                                                reinterpret_cast<void**>(&container)),
              automation::S_OK);
    // The event interface has no members, but the class still offers its connection point.
    automation::IConnectionPoint* point = nullptr;
    // Success hands back a counted reference, as QueryInterface did for the container, so both are
    // released below before the control goes.
    ASSERT_EQ(container->FindConnectionPoint(events_iid, &point), automation::S_OK);
    automation::IID connected{};
    EXPECT_EQ(point->GetConnectionInterface(&connected), automation::S_OK);
    EXPECT_EQ(connected, events_iid);
    point->Release();
    container->Release();
    control->Put(u"State", Variant::String(u"CA"));
    EXPECT_EQ(control->Get(u"State").ToString(), u"CA");
  }
  // The variable belongs to the whole process; left set, it would point later tests at a file in a
  // directory that is about to go.
  unsetenv("AUTOMATION_REGISTRY");
}

TEST(EchoframeLibrary, AfterTheLastReleaseTheLibraryUnloads) {
  control_host::testing::ExpectControlLibraryUnloadsAfterLastRelease(
      kLibraryPath, "Echoframe.ctlAddress",
      [](automation::IDispatch* object) {
        const automation::InterfaceDescription* info = nullptr;
        // Index 0 is the only one the object answers, and the locale is ignored. The description
        // comes back without a reference, so there is nothing to release.
        ASSERT_EQ(object->GetTypeInfo(0, 1033, &info), automation::S_OK);
        EXPECT_STREQ(info->name, "_ctlAddress");
      },
      [](HostedControl& control) {
        control.InitProperties();
        control.Put(u"City", Variant::String(u"Fresno"));
        EXPECT_EQ(control.Widget(u"txtCity").text, u"Fresno");
      });
}

// The texts live only in the text boxes, and those exist only with a site, so TextBox throws the
// object-not-set error before any text is touched.
TEST(EchoframeLibrary, WithoutASiteAPropertyFailsWith91) {
  control_host::testing::ExpectPropertyNeedsASite(kLibraryPath, "ctlAddress",
                                                  u"Echoframe.ctlAddress", u"City");
}

}  // namespace
}  // namespace address_control
