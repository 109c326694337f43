// ctlExpenseDetail driven through the built Spendpanel.ocx on the headless host, as a container
// drives it: created from the library file or by ProgID, its properties set by late binding,
// its buttons clicked, its events answered, its property set stored and restored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/date_time.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/testing/raised_error.h"
#include "automation/testing/temporary_directory.h"
#include "automation/type_description.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/sqlite/testing/faulty_file_system.h"
#include "database_engine/testing/test_database.h"
#include "expense_record/expense_binding.h"
#include "expense_record/expense_record.h"
#include "expense_record/expense_type_rule.h"
#include "expense_record/testing/expense_fixture.h"
#include "headless_host/headless_host.h"
#include "headless_host/testing/library_lifetime.h"
#include "headless_host/testing/registration_check.h"

namespace expense_record {
// Readable failures for record comparisons.
void PrintTo(const ExpenseRecord& r, std::ostream* os) {
  *os << "{id " << r.lngExpenseId << ", " << automation::Utf8FromUtf16(r.strEmployeeId) << ", "
      << automation::Utf8FromUtf16(r.strExpenseType) << ", "
      << r.curAmountSpent.ten_thousandths / 10000.0 << ", "
      << automation::Utf8FromUtf16(r.strDescription) << ", " << r.dtmDatePurchased << ", "
      << r.dtmDateSubmitted << "}";
}
}  // namespace expense_record

namespace {

using automation::ComError;
using automation::Currency;
using automation::Variant;
using automation::testing::ErrorRaisedBy;
using automation::testing::TemporaryDirectory;
using control_host::HeadlessHost;
using control_host::HostedControl;
using database_engine::testing::Backend;
using database_engine::testing::TestDatabase;
using expense_record::ExpenseRecord;
using expense_record::testing::AddSampleRows;
using expense_record::testing::CreateDatabaseWithRows;
using expense_record::testing::ExecSql;
using expense_record::testing::QueryText;
using expense_record::testing::SampleRecord;

constexpr char kLibraryPath[] = SPENDPANEL_LIBRARY_PATH;
constexpr char16_t kProgId[] = u"Spendpanel.ctlExpenseDetail";
constexpr char16_t kName[] = u"ctlExpenseDetail1";
constexpr char16_t kRefusedAtDesignTime[] = u"Property is read-only at design time.";

// Row `seed` of a fixture database as the control should show it (ids follow insertion order
// in a new table).
ExpenseRecord Row(int seed) {
  ExpenseRecord record = SampleRecord(seed);
  record.lngExpenseId = seed;
  return record;
}

ExpenseRecord ZeroRecord() {
  return ExpenseRecord{};
}

ExpenseRecord ClearedRecord() {
  ExpenseRecord record;
  expense_record::ClearRecord(record);
  return record;
}

class ExpenseDetailTest : public ::testing::Test {
 protected:
  ExpenseDetailTest() : host_(automation::Registry(dir_.File("registry.txt"))) {
    host_.SetNow(*automation::DateFromParts({2024, 3, 15, 14, 30, 5}));
  }

  // A new instance (InitProperties), shown at its design size, with a handler for its events.
  std::shared_ptr<HostedControl> MakeControl(bool user_mode = true,
                                             std::u16string_view name = kName) {
    auto control =
        host_.CreateFromLibrary(kLibraryPath, "ctlExpenseDetail", std::u16string(name), user_mode);
    control->SetEventHandler(
        [this](std::u16string_view event, automation::DISPID, std::span<Variant> args) {
          if (event != u"ValidateData") return;
          changes_.push_back(args[1].ToLong());
          if (during_validate_) during_validate_();
          args[0] = Variant::Long(response_);
        });
    control->InitProperties();
    return control;
  }

  // A new database holding `rows` sample rows: the file `file` in the test's directory, or a
  // schema of its own on the test run's server when the test runs there.
  std::string Database(int rows, const std::string& file = "expenses.db") {
    if (backend_ == Backend::kServer) {
      const std::string& name = server_databases_.emplace_back(Backend::kServer).name();
      AddSampleRows(name, rows);
      return name;
    }
    std::string path = dir_.File(file);
    CreateDatabaseWithRows(path, rows);
    return path;
  }

  std::shared_ptr<HostedControl> BoundControl(int rows) {
    auto control = MakeControl();
    control->Put(u"strDatabaseName", Variant::Utf8String(Database(rows)));
    host_.ClearLogs();
    return control;
  }

  // The record as the container reads it through the data properties.
  static ExpenseRecord Shown(HostedControl& control) {
    ExpenseRecord r;
    r.lngExpenseId = control.Get(u"lngExpenseId").ToLong();
    r.strEmployeeId = control.Get(u"strEmployeeId").ToString();
    r.strExpenseType = control.Get(u"strExpenseType").ToString();
    r.curAmountSpent = control.Get(u"curAmountSpent").ToCurrency();
    r.strDescription = control.Get(u"strDescription").ToString();
    r.dtmDatePurchased = control.Get(u"dtmDatePurchased").ToDate();
    r.dtmDateSubmitted = control.Get(u"dtmDateSubmitted").ToDate();
    return r;
  }

  static void Enter(HostedControl& control, const ExpenseRecord& r) {
    control.Put(u"strEmployeeId", Variant::String(r.strEmployeeId));
    control.Put(u"strExpenseType", Variant::String(r.strExpenseType));
    control.Put(u"curAmountSpent", Variant::FromCurrency(r.curAmountSpent));
    control.Put(u"strDescription", Variant::String(r.strDescription));
    control.Put(u"dtmDatePurchased", Variant::Date(r.dtmDatePurchased));
  }

  // The events the control fired since the logs were last cleared, by name.
  std::vector<std::u16string> Events() const {
    std::vector<std::u16string> names;
    for (const auto& event : host_.events()) names.push_back(event.event);
    return names;
  }
  int DataChangedCount() const {
    int count = 0;
    for (const auto& event : host_.events()) count += event.event == u"DataChanged";
    return count;
  }

  // Clicks and expects no error to have left the click.
  void ClickCleanly(HostedControl& control, std::u16string_view button) {
    ASSERT_TRUE(control.Click(button));
    for (const auto& error : host_.errors()) {
      ADD_FAILURE() << "click " << automation::Utf8FromUtf16(button) << " raised " << error.number
                    << " " << automation::Utf8FromUtf16(error.description);
    }
  }

  // The one error that left a click since the logs were cleared.
  control_host::HostError OnlyHostError() const {
    EXPECT_EQ(host_.errors().size(), 1u);
    return host_.errors().empty() ? control_host::HostError{} : host_.errors().back();
  }

  std::string RowCount(const std::string& path) const {
    return QueryText(path, "SELECT COUNT(*) FROM \"Expenses\"");
  }

  Backend backend_ = Backend::kFile;
  std::deque<TestDatabase> server_databases_;
  TemporaryDirectory dir_;
  HeadlessHost host_;
  int32_t response_ = 0;                   // the container's answer to ValidateData
  std::function<void()> during_validate_;  // what the container does while it is asked
  std::vector<int32_t> changes_;           // the Change values it was asked about
};

// What holds on any database the panel can be bound to runs on a file and on the test run's
// server.
class ExpenseDetailOnEachBackend : public ExpenseDetailTest,
                                   public ::testing::WithParamInterface<Backend> {
 protected:
  ExpenseDetailOnEachBackend() { backend_ = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(EachBackend, ExpenseDetailOnEachBackend,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return database_engine::testing::BackendName(info.param);
                         });

// ---- Registration. What the library publishes (names, DISPIDs, order, flags) is checked
// against Spendpanel.ocx.description.

TEST_F(ExpenseDetailTest, RegistersUnderItsProgIdAndIsCreatedThroughTheRegistry) {
  const std::string registry_path = dir_.File("registry.txt");
  control_host::testing::ExpectRegisteredControl(
      kLibraryPath, registry_path,
      {"Spendpanel.ctlExpenseDetail", "ctlExpenseDetail", 0x20191u, 29});

  auto control = host_.Create("Spendpanel.ctlExpenseDetail", u"Panel7");
  control->InitProperties();
  EXPECT_EQ(control->Get(u"Caption").ToString(), u"Panel7");
  // The dispatch interface it offers is the one the library declares.
  const automation::InterfaceDescription* info = nullptr;
  ASSERT_EQ(control->object()->GetTypeInfo(0, 1033, &info), automation::S_OK);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "_ctlExpenseDetail");
  unsetenv("AUTOMATION_REGISTRY");
}

// ---- The face: widgets, Caption, the stored property set.

TEST_F(ExpenseDetailTest, WidgetsCarryTheirCaptionsAccessKeysAndTabOrder) {
  auto control = host_.CreateFromLibrary(kLibraryPath, "ctlExpenseDetail", kName);
  // Before InitProperties the design caption shows.
  EXPECT_EQ(control->Widget(u"fraBorder").caption, u"Expense Data Control");
  struct Expected {
    const char16_t* name;
    const char16_t* caption;
    const char16_t* parent;
  } const widgets[] = {
      {u"fraBorder", u"Expense Data Control", u""}, {u"fraMaintain", u"Maintain", u"fraBorder"},
      {u"cmdNew", u"Ne&w", u"fraMaintain"},         {u"cmdUpdate", u"&Update", u"fraMaintain"},
      {u"cmdDelete", u"&Delete", u"fraMaintain"},   {u"fraNavigate", u"Navigate", u"fraBorder"},
      {u"cmdFirst", u"&First", u"fraNavigate"},     {u"cmdPrev", u"&Prev", u"fraNavigate"},
      {u"cmdNext", u"&Next", u"fraNavigate"},       {u"cmdLast", u"&Last", u"fraNavigate"},
  };
  for (const Expected& w : widgets) {
    const control_host::WidgetState state = control->Widget(w.name);
    EXPECT_EQ(state.caption, w.caption);
    EXPECT_EQ(state.parent, w.parent);
  }
  // Design positions until the first Resize.
  const control_host::WidgetState update = control->Widget(u"cmdUpdate");
  EXPECT_FLOAT_EQ(update.left, 1200);
  EXPECT_FLOAT_EQ(update.top, 240);
  EXPECT_FLOAT_EQ(update.width, 1095);
  EXPECT_FLOAT_EQ(update.height, 375);
  EXPECT_EQ(control->extent(), (control_host::Extent{3915, 1965}));

  EXPECT_EQ(control->TabOrder(),
            (std::vector<std::u16string>{u"cmdFirst", u"cmdPrev", u"cmdNext", u"cmdLast", u"cmdNew",
                                         u"cmdUpdate", u"cmdDelete"}));
  EXPECT_EQ(control->Widget(u"fraBorder").tab_index, 0);
  EXPECT_EQ(control->Widget(u"fraMaintain").tab_index, 1);
  EXPECT_EQ(control->Widget(u"fraNavigate").tab_index, 2);

  // Alt+W is New: the container is asked about an addition.
  control->SetEventHandler(
      [this](std::u16string_view event, automation::DISPID, std::span<Variant> args) {
        if (event == u"ValidateData") {
          changes_.push_back(args[1].ToLong());
          args[0] = Variant::Long(1);
        }
      });
  control->InitProperties();
  EXPECT_TRUE(control->PressAccessKey(u'W'));
  EXPECT_EQ(changes_, std::vector<int32_t>{0});
  EXPECT_EQ(control->FocusedWidget(), u"cmdNew");
}

TEST_F(ExpenseDetailTest, CaptionIsTheNameAtFirstAndIsStoredAndRestored) {
  auto control = MakeControl();
  EXPECT_EQ(control->Get(u"Caption").ToString(), kName);
  EXPECT_EQ(control->Widget(u"fraBorder").caption, kName);
  ASSERT_EQ(host_.notices().size(), 1u);
  EXPECT_EQ(host_.notices()[0].property, u"Caption");

  // Every assignment sends the notice, also an unchanged one.
  host_.ClearLogs();
  control->Put(u"Caption", Variant::String(u"Travel claims"));
  control->Put(u"Caption", Variant::String(u"Travel claims"));
  EXPECT_EQ(host_.notices().size(), 2u);
  EXPECT_EQ(control->Widget(u"fraBorder").caption, u"Travel claims");

  const control_host::PropertySet saved = control->Save();
  ASSERT_EQ(saved.size(), 1u);  // strDatabaseName and the data are not stored
  ASSERT_NE(saved.Find(u"Caption"), nullptr);
  EXPECT_EQ(saved.Find(u"Caption")->ToString(), u"Travel claims");

  // Restored through the text form a container keeps.
  const control_host::PropertySet reread =
      control_host::ParsePropertySet(control_host::FormatPropertySet(saved));
  auto restored = host_.CreateFromLibrary(kLibraryPath, "ctlExpenseDetail", u"Restored");
  restored->ReadProperties(reread);
  EXPECT_EQ(restored->Get(u"Caption").ToString(), u"Travel claims");

  // Nothing stored: the current name serves.
  auto bare = host_.CreateFromLibrary(kLibraryPath, "ctlExpenseDetail", u"Bare");
  bare->ReadProperties(control_host::PropertySet());
  EXPECT_EQ(bare->Get(u"Caption").ToString(), u"Bare");
}

// The caption lives in a widget, which exists only while the control is sited: a script that
// creates the class without a container, or keeps a reference past Terminate, gets an error.
TEST_F(ExpenseDetailTest, CaptionWithoutASiteRaisesAndTheDataPropertiesStillServe) {
  const std::string registry_path = dir_.File("registry.txt");
  ASSERT_EQ(setenv("AUTOMATION_REGISTRY", registry_path.c_str(), 1), 0);
  {
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(kLibraryPath);
    ASSERT_EQ(library.RegisterServer(), automation::S_OK);
  }
  unsetenv("AUTOMATION_REGISTRY");
  automation::ComPtr<automation::IDispatch> unsited =
      automation::CreateObject("Spendpanel.ctlExpenseDetail", automation::Registry(registry_path));

  auto control = MakeControl();
  automation::ComPtr<automation::IDispatch> kept(control->object());
  control->Remove();

  for (automation::IDispatch* object : {unsited.get(), kept.get()}) {
    for (const ComError& error :
         {ErrorRaisedBy([&] { automation::GetProperty(object, u"Caption"); }), ErrorRaisedBy([&] {
            automation::PutProperty(object, u"Caption", Variant::String(u"x"));
          })}) {
      EXPECT_EQ(error.number(), automation::error_number::kObjectNotSet);
      EXPECT_EQ(error.source(), kProgId);
    }
    automation::PutProperty(object, u"strEmployeeId", Variant::String(u"E7"));
    EXPECT_EQ(automation::GetProperty(object, u"strEmployeeId").ToString(), u"E7");
  }
}

// ---- Layout.

struct Geometry {
  const char16_t* widget;
  float left, top, width, height;
};

void ExpectGeometry(HostedControl& control, const std::vector<Geometry>& expected) {
  for (const Geometry& g : expected) {
    const control_host::WidgetState s = control.Widget(g.widget);
    SCOPED_TRACE(automation::Utf8FromUtf16(g.widget));
    EXPECT_FLOAT_EQ(s.left, g.left);
    EXPECT_FLOAT_EQ(s.top, g.top);
    EXPECT_FLOAT_EQ(s.width, g.width);
    EXPECT_FLOAT_EQ(s.height, g.height);
  }
}

TEST_F(ExpenseDetailTest, LayoutAtTheDesignSizeIsTheWorkedExample) {
  auto control = MakeControl();
  EXPECT_EQ(control->resize_count(), 1);
  ExpectGeometry(*control, {
                               {u"fraBorder", 0, 0, 3915, 1965},
                               {u"fraMaintain", 130, 260, 3655, 820},
                               {u"fraNavigate", 130, 1080, 3655, 820},
                               {u"cmdNew", 130, 260, 1045, 430},
                               {u"cmdUpdate", 1305, 260, 1045, 430},
                               {u"cmdDelete", 2480, 260, 1045, 430},
                               {u"cmdFirst", 130, 260, 751, 430},
                               {u"cmdPrev", 1011, 260, 751, 430},
                               {u"cmdNext", 1892, 260, 751, 430},
                               {u"cmdLast", 2773, 260, 751, 430},
                           });
}

TEST_F(ExpenseDetailTest, LayoutFollowsTheSizeWithMarginsRoundedHalfToEven) {
  auto control = MakeControl();
  // 3945 / 30 = 131.5 gives 132; 3900 / 30 = 130 exactly.
  struct Case {
    float width, height;
    float margin;
  } const cases[] = {{3945, 1965, 132}, {3900, 1965, 130}, {3915, 1965, 130}};
  for (const Case& c : cases) {
    control->Resize(c.width, c.height);
    SCOPED_TRACE(c.width);
    EXPECT_FLOAT_EQ(control->Widget(u"fraMaintain").left, c.margin);
    EXPECT_FLOAT_EQ(control->Widget(u"fraMaintain").top, 2 * c.margin);
    EXPECT_FLOAT_EQ(control->Widget(u"cmdFirst").left, c.margin);
    EXPECT_FLOAT_EQ(control->Widget(u"fraMaintain").width, c.width - 2 * c.margin);
  }
  // At 3945 x 1965: fh = int16((1965 - 198 - 132) / 2) = int16(817.5) = 818; hM = 818 - 396.
  control->Resize(3945, 1965);
  ExpectGeometry(*control, {
                               {u"fraMaintain", 132, 264, 3681, 818},
                               {u"fraNavigate", 132, 1082, 3681, 818},
                               {u"cmdNew", 132, 264, 1051, 422},
                               {u"cmdUpdate", 1315, 264, 1051, 422},
                               {u"cmdDelete", 2498, 264, 1051, 422},
                               {u"cmdFirst", 132, 264, 755, 422},
                               {u"cmdPrev", 1019, 264, 755, 422},
                               {u"cmdNext", 1906, 264, 755, 422},
                               {u"cmdLast", 2793, 264, 755, 422},
                           });

  // Wider: the buttons widen equally and move apart; taller: frames and buttons grow in height.
  control->Resize(3915, 1965);
  const float narrow_gap = control->Widget(u"cmdPrev").left - control->Widget(u"cmdFirst").left;
  control->Resize(3929, 2965);  // 3929 / 30 = 130.97 -> 131
  EXPECT_GT(control->Widget(u"cmdPrev").left - control->Widget(u"cmdFirst").left, narrow_gap);
  EXPECT_FLOAT_EQ(control->Widget(u"cmdNew").width, control->Widget(u"cmdDelete").width);
  EXPECT_GT(control->Widget(u"cmdFirst").height, 430);
  EXPECT_GT(control->Widget(u"fraNavigate").height, 820);
}

TEST_F(ExpenseDetailTest, LayoutOfATinyOrHugeControlGivesNoWidgetANegativeSize) {
  auto control = MakeControl();
  for (const auto& [width, height] :
       std::vector<std::pair<float, float>>{{3915, 200}, {3915, 0}, {0, 0}, {1500000, 1965}}) {
    control->Resize(width, height);
    for (const control_host::WidgetState& w : control->Widgets()) {
      EXPECT_GE(w.width, 0) << automation::Utf8FromUtf16(w.name) << " at " << width;
      EXPECT_GE(w.height, 0) << automation::Utf8FromUtf16(w.name) << " at " << height;
    }
  }
  // The host would have logged a refused Move.
  EXPECT_TRUE(host_.errors().empty());
}

// ---- Binding.

TEST_P(ExpenseDetailOnEachBackend, BindingOpensTheDatabaseAndReadsNoRow) {
  auto control = MakeControl();
  const std::string path = Database(3);
  host_.ClearLogs();
  control->Put(u"strDatabaseName", Variant::Utf8String(path));
  EXPECT_EQ(control->Get(u"strDatabaseName").ToUtf8(), path);
  EXPECT_EQ(Shown(*control), ZeroRecord());
  EXPECT_TRUE(host_.events().empty());
  // Bound: the moves work.
  ClickCleanly(*control, u"cmdFirst");
  EXPECT_EQ(Shown(*control), Row(1));

  // Another name closes this pair and opens the new one.
  const std::string other = Database(1, "other.db");
  ExecSql(other, "UPDATE \"Expenses\" SET \"EmployeeId\" = 'OTHER'");
  control->Put(u"strDatabaseName", Variant::Utf8String(other));
  ClickCleanly(*control, u"cmdLast");
  EXPECT_EQ(control->Get(u"strEmployeeId").ToString(), u"OTHER");
}

TEST_F(ExpenseDetailTest, BindingAtDesignTimeIsRefusedAndChangesNothing) {
  auto control = MakeControl(/*user_mode=*/false);
  const ComError error =
      ErrorRaisedBy([&] { control->Put(u"strDatabaseName", Variant::Utf8String(Database(1))); });
  EXPECT_EQ(error.number(), 31013);
  EXPECT_EQ(error.description(), kRefusedAtDesignTime);
  EXPECT_EQ(error.source(), kProgId);
  EXPECT_EQ(control->Get(u"strDatabaseName").ToString(), u"");
  // Still unbound, as the first move at run time shows.
  EXPECT_FALSE(control->Click(u"cmdFirst")) << "the designer does not press buttons";
  control->SetUserMode(true);
  ClickCleanly(*control, u"cmdFirst");
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(ExpenseDetailTest, FailedBindingRaisesTheEnginesErrorAndKeepsTheName) {
  auto control = MakeControl();
  const std::string missing = dir_.File("missing.db");
  const ComError error =
      ErrorRaisedBy([&] { control->Put(u"strDatabaseName", Variant::Utf8String(missing)); });
  EXPECT_EQ(error.number(), database_engine::engine_error::kNoSuchFile);
  EXPECT_EQ(error.source(), database_engine::kEngineErrorSource);
  EXPECT_NE(error.description().find(automation::Utf16FromUtf8(missing)), std::u16string::npos)
      << automation::Utf8FromUtf16(error.description());
  EXPECT_EQ(control->Get(u"strDatabaseName").ToUtf8(), missing);
  // Never bound: the moves still do nothing.
  ClickCleanly(*control, u"cmdNext");
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(ExpenseDetailTest, AfterAFailedRebindingCommandsFailAtTheEngine) {
  auto control = BoundControl(2);
  EXPECT_THROW(control->Put(u"strDatabaseName", Variant::Utf8String(dir_.File("gone.db"))),
               ComError);
  // The flag stays set while the old pair is closed: a move reaches the engine and fails.
  host_.ClearLogs();
  EXPECT_TRUE(control->Click(u"cmdNext"));
  EXPECT_EQ(OnlyHostError().source, database_engine::kEngineErrorSource);
  EXPECT_EQ(DataChangedCount(), 0);
  // The next binding closes the held pair again (harmless for this engine) and opens anew.
  control->Put(u"strDatabaseName", Variant::Utf8String(dir_.File("expenses.db")));
  host_.ClearLogs();
  ClickCleanly(*control, u"cmdLast");
  EXPECT_EQ(Shown(*control), Row(2));
}

// ---- Moves.

TEST_F(ExpenseDetailTest, UnboundControlMovesNothingAndFiresNothing) {
  auto control = MakeControl();
  host_.ClearLogs();
  for (const char16_t* button : {u"cmdFirst", u"cmdPrev", u"cmdNext", u"cmdLast"}) {
    ClickCleanly(*control, button);
  }
  EXPECT_TRUE(host_.events().empty());
  EXPECT_EQ(Shown(*control), ZeroRecord());
}

TEST_P(ExpenseDetailOnEachBackend, MovesStayInsideTheTableAndFireDataChangedAfterEach) {
  auto control = BoundControl(3);
  struct Step {
    const char16_t* button;
    int row;
  } const steps[] = {
      {u"cmdFirst", 1}, {u"cmdNext", 2},  {u"cmdNext", 3},
      {u"cmdNext", 3},                                      // Next on the last row stays there
      {u"cmdPrev", 2},  {u"cmdPrev", 1},  {u"cmdPrev", 1},  // Prev on the first row stays there
      {u"cmdLast", 3},  {u"cmdFirst", 1},
  };
  int fired = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(automation::Utf8FromUtf16(step.button));
    ClickCleanly(*control, step.button);
    EXPECT_EQ(Shown(*control), Row(step.row));
    EXPECT_EQ(DataChangedCount(), ++fired);
  }
}

TEST_P(ExpenseDetailOnEachBackend, EmptyTableFirstAndLastDoNothingNextAndPrevRaiseTheEnginesError) {
  auto control = BoundControl(0);
  ClickCleanly(*control, u"cmdFirst");
  ClickCleanly(*control, u"cmdLast");
  EXPECT_TRUE(host_.events().empty());

  // Next steps onto the last row, Prev onto the first; the engine, asked the same directly on
  // the same empty table, refuses with what must reach the host unchanged.
  auto database = database_engine::SharedEngine().Workspaces(0).OpenDatabase(
      control->Get(u"strDatabaseName").ToString());
  auto records = database->OpenRecordset(u"Expenses");
  struct Case {
    const char16_t* button;
    ComError direct;
  } const cases[] = {
      {u"cmdNext", ErrorRaisedBy([&] { records->MoveLast(); })},
      {u"cmdPrev", ErrorRaisedBy([&] { records->MoveFirst(); })},
  };
  records->Close();
  database->Close();

  for (const Case& c : cases) {
    SCOPED_TRACE(automation::Utf8FromUtf16(c.button));
    host_.ClearLogs();
    EXPECT_TRUE(control->Click(c.button));
    const control_host::HostError error = OnlyHostError();
    EXPECT_EQ(error.origin, std::u16string(u"click ") + c.button);
    EXPECT_EQ(error.number, c.direct.number());
    EXPECT_EQ(error.source, c.direct.source());
    EXPECT_EQ(error.description, c.direct.description());
    EXPECT_EQ(DataChangedCount(), 0);
    EXPECT_EQ(Shown(*control), ZeroRecord());
  }
}

TEST_P(ExpenseDetailOnEachBackend, NullPurchaseDateReachedByNextLeavesAPartlyReadRecord) {
  const std::string path = Database(2);
  ExecSql(path, "UPDATE \"Expenses\" SET \"DatePurchased\" = NULL WHERE \"ExpenseID\" = 2");
  auto control = MakeControl();
  control->Put(u"strDatabaseName", Variant::Utf8String(path));
  ClickCleanly(*control, u"cmdFirst");
  host_.ClearLogs();

  EXPECT_TRUE(control->Click(u"cmdNext"));
  const control_host::HostError error = OnlyHostError();
  EXPECT_EQ(error.number, automation::error_number::kInvalidUseOfNull);
  EXPECT_EQ(error.description, u"Invalid use of Null");
  EXPECT_EQ(DataChangedCount(), 0);
  // The first five fields are the new row's; both dates are still the first row's.
  ExpenseRecord expected = Row(2);
  expected.dtmDatePurchased = Row(1).dtmDatePurchased;
  expected.dtmDateSubmitted = Row(1).dtmDateSubmitted;
  EXPECT_EQ(Shown(*control), expected);
}

// ---- Data properties.

TEST_F(ExpenseDetailTest, ExpenseTypeGoesThroughTheRuleAndDataPropertiesTouchNothingElse) {
  auto control = BoundControl(1);
  struct Case {
    const char16_t* text;
    const char16_t* stored;  // null: refused
  } const cases[] = {
      {u"meals", u"MEALS"}, {u"Travel", u"TRAVEL"},       {u"oFFice", u"OFFICE"},
      {u"auto", u"AUTO"},   {u"toll/park", u"TOLL/PARK"}, {u"MEAL", nullptr},
      {u" AUTO", nullptr},  {u"AUTO ", nullptr},          {u"", nullptr},
      {u"TOLL", nullptr},   {u"LODGING", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(automation::Utf8FromUtf16(c.text));
    control->Put(u"strExpenseType", Variant::String(u"OFFICE"));
    if (c.stored) {
      control->Put(u"strExpenseType", Variant::String(c.text));
      EXPECT_EQ(control->Get(u"strExpenseType").ToString(), c.stored);
    } else {
      const ComError error =
          ErrorRaisedBy([&] { control->Put(u"strExpenseType", Variant::String(c.text)); });
      EXPECT_EQ(error.number(), 31013);
      EXPECT_EQ(error.description(),
                u"Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK");
      EXPECT_EQ(error.source(), kProgId);
      EXPECT_EQ(control->Get(u"strExpenseType").ToString(), u"OFFICE");
    }
  }
  // Setting the data properties fires nothing, notifies nothing and writes nothing.
  Enter(*control, Row(9));
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(host_.notices().empty());
  EXPECT_EQ(QueryText(control->Get(u"strDatabaseName").ToUtf8(), "SELECT EmployeeId FROM Expenses"),
            "E1");
  // The two identity-like properties have no setter.
  EXPECT_THROW(control->Put(u"lngExpenseId", Variant::Long(5)), ComError);
  EXPECT_THROW(control->Put(u"dtmDateSubmitted", Variant::Date(1)), ComError);
}

// ---- New, Update, Delete.

TEST_P(ExpenseDetailOnEachBackend, NewAddsTheRecordStampedWithTheClickTimeAndReadsItsId) {
  auto control = BoundControl(2);
  ClickCleanly(*control, u"cmdFirst");
  host_.ClearLogs();
  // The container fills in the new expense while it is asked.
  const ExpenseRecord entered = SampleRecord(40);
  during_validate_ = [&] { Enter(*control, entered); };
  const automation::DATE click_time = *automation::DateFromParts({2024, 6, 1, 9, 15, 42});
  host_.SetNow(click_time);

  ClickCleanly(*control, u"cmdNew");
  EXPECT_EQ(changes_, std::vector<int32_t>{0});  // expAddNewValidate
  EXPECT_EQ(Events(), (std::vector<std::u16string>{u"ValidateData", u"DataChanged"}));
  ExpenseRecord expected = entered;
  expected.lngExpenseId = 3;
  expected.dtmDateSubmitted = click_time;
  EXPECT_EQ(Shown(*control), expected);  // read back from the stored row
  const std::string path = control->Get(u"strDatabaseName").ToUtf8();
  EXPECT_EQ(RowCount(path), "3");
  EXPECT_EQ(QueryText(path, "SELECT \"EmployeeId\" FROM \"Expenses\" WHERE \"ExpenseID\" = 3"),
            "E40");
}

TEST_F(ExpenseDetailTest, NewWithAnyNonZeroResponseAddsNothingAndFiresNoDataChanged) {
  auto control = BoundControl(1);
  for (int32_t response : {1, -1, 7}) {
    SCOPED_TRACE(response);
    host_.ClearLogs();
    response_ = response;
    ClickCleanly(*control, u"cmdNew");
    EXPECT_EQ(Events(), std::vector<std::u16string>{u"ValidateData"});
    EXPECT_EQ(RowCount(control->Get(u"strDatabaseName").ToUtf8()), "1");
    EXPECT_EQ(Shown(*control), ZeroRecord());
  }
}

TEST_P(ExpenseDetailOnEachBackend, UpdateWritesTheRecordBackKeepingIdAndSubmissionDate) {
  auto control = BoundControl(3);
  ClickCleanly(*control, u"cmdFirst");
  ClickCleanly(*control, u"cmdNext");
  host_.ClearLogs();
  control->Put(u"strDescription", Variant::String(u"Taxi to the airport"));
  control->Put(u"curAmountSpent", Variant::FromCurrency(Currency{123456}));

  ClickCleanly(*control, u"cmdUpdate");
  EXPECT_EQ(changes_, std::vector<int32_t>{1});  // expUpdateValidate
  EXPECT_EQ(Events(), (std::vector<std::u16string>{u"ValidateData", u"DataChanged"}));
  ExpenseRecord expected = Row(2);
  expected.strDescription = u"Taxi to the airport";
  expected.curAmountSpent = Currency{123456};
  EXPECT_EQ(Shown(*control), expected);
  // Stored: a fresh trip through the table shows it too.
  ClickCleanly(*control, u"cmdFirst");
  ClickCleanly(*control, u"cmdNext");
  EXPECT_EQ(Shown(*control), expected);

  // Cancelled: nothing is written and DataChanged is not fired.
  host_.ClearLogs();
  response_ = 1;
  control->Put(u"strDescription", Variant::String(u"never stored"));
  ClickCleanly(*control, u"cmdUpdate");
  EXPECT_EQ(Events(), std::vector<std::u16string>{u"ValidateData"});
  EXPECT_EQ(QueryText(control->Get(u"strDatabaseName").ToUtf8(),
                      "SELECT \"Description\" FROM \"Expenses\" WHERE \"ExpenseID\" = 2"),
            "Taxi to the airport");
}

// Two panels show the same row and both press Update: the first change stands, the second
// panel raises "changed by another program" and stores nothing; its next move shows the row
// as the first left it, and the change repeated then goes through.
TEST_P(ExpenseDetailOnEachBackend, UpdateOfARowAnotherPanelChangedSinceRaisesAndLosesNothing) {
  const std::string path = Database(2);
  auto mine = MakeControl();
  auto theirs = MakeControl(/*user_mode=*/true, u"ctlExpenseDetail2");
  for (auto* control : {&mine, &theirs}) {
    (*control)->Put(u"strDatabaseName", Variant::Utf8String(path));
    ClickCleanly(**control, u"cmdFirst");
  }
  theirs->Put(u"strDescription", Variant::String(u"theirs"));
  ClickCleanly(*theirs, u"cmdUpdate");

  host_.ClearLogs();
  mine->Put(u"strDescription", Variant::String(u"mine"));
  EXPECT_TRUE(mine->Click(u"cmdUpdate"));
  const control_host::HostError error = OnlyHostError();
  EXPECT_EQ(error.origin, u"click cmdUpdate");
  EXPECT_EQ(error.number, database_engine::engine_error::kRowChanged);
  EXPECT_NE(error.description.find(u"changed by another program"), std::u16string::npos);
  EXPECT_EQ(DataChangedCount(), 0);
  const std::string query = "SELECT \"Description\" FROM \"Expenses\" WHERE \"ExpenseID\" = 1";
  EXPECT_EQ(QueryText(path, query), "theirs");

  host_.ClearLogs();
  ClickCleanly(*mine, u"cmdFirst");
  EXPECT_EQ(mine->Get(u"strDescription").ToString(), u"theirs");
  mine->Put(u"strDescription", Variant::String(u"mine"));
  ClickCleanly(*mine, u"cmdUpdate");
  EXPECT_EQ(QueryText(path, query), "mine");
}

TEST_P(ExpenseDetailOnEachBackend, DeleteCancelledKeepsTheRowAndStillFiresDataChanged) {
  auto control = BoundControl(2);
  ClickCleanly(*control, u"cmdFirst");
  host_.ClearLogs();
  response_ = 1;
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(changes_, std::vector<int32_t>{2});  // expDeleteValidate
  EXPECT_EQ(Events(), (std::vector<std::u16string>{u"ValidateData", u"DataChanged"}));
  EXPECT_EQ(Shown(*control), Row(1));
  EXPECT_EQ(RowCount(control->Get(u"strDatabaseName").ToUtf8()), "2");
}

TEST_P(ExpenseDetailOnEachBackend, DeleteShowsTheNextRowOrClearsTheRecordAtTheEnd) {
  auto control = BoundControl(3);
  const std::string path = control->Get(u"strDatabaseName").ToUtf8();
  // A middle row: the next one shows.
  ClickCleanly(*control, u"cmdFirst");
  ClickCleanly(*control, u"cmdNext");
  host_.ClearLogs();
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(Shown(*control), Row(3));
  EXPECT_EQ(DataChangedCount(), 1);
  EXPECT_EQ(RowCount(path), "2");

  // The last row among several: the record is cleared and the recordset stands past the end,
  // where a Prev shows the new last row...
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(Shown(*control), ClearedRecord());
  ClickCleanly(*control, u"cmdPrev");
  EXPECT_EQ(Shown(*control), Row(1));

  // ... and the only row: cleared to the defaults, DataChanged fired.
  host_.ClearLogs();
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(Shown(*control), ClearedRecord());
  EXPECT_EQ(DataChangedCount(), 1);
  EXPECT_EQ(RowCount(path), "0");
}

TEST_P(ExpenseDetailOnEachBackend, NextAfterDeletingTheLastRowRaisesWhatTheEngineReports) {
  auto control = BoundControl(2);
  ClickCleanly(*control, u"cmdLast");
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(Shown(*control), ClearedRecord());
  host_.ClearLogs();
  EXPECT_TRUE(control->Click(u"cmdNext"));
  const control_host::HostError error = OnlyHostError();
  EXPECT_EQ(error.source, database_engine::kEngineErrorSource);
  EXPECT_EQ(error.number, database_engine::engine_error::kNoCurrentRecord);
  EXPECT_EQ(DataChangedCount(), 0);
}

TEST_F(ExpenseDetailTest, ChangesOnAnUnboundControlAskFirstThenFailWithNoRecordset) {
  auto control = MakeControl();
  struct Case {
    const char16_t* button;
    int32_t change;
  } const cases[] = {{u"cmdNew", 0}, {u"cmdUpdate", 1}, {u"cmdDelete", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(automation::Utf8FromUtf16(c.button));
    host_.ClearLogs();
    changes_.clear();
    EXPECT_TRUE(control->Click(c.button));
    EXPECT_EQ(changes_, std::vector<int32_t>{c.change});
    const control_host::HostError error = OnlyHostError();
    EXPECT_EQ(error.number, expense_record::kNoRecordsetNumber);
    EXPECT_EQ(error.source, kProgId);
    EXPECT_EQ(error.description, expense_record::kNoRecordsetDescription);
    EXPECT_EQ(Events(), std::vector<std::u16string>{u"ValidateData"});  // Delete fires none
  }
  // Cancelled, nothing is attempted: no error at all.
  host_.ClearLogs();
  response_ = 1;
  ClickCleanly(*control, u"cmdNew");
  ClickCleanly(*control, u"cmdDelete");
  EXPECT_EQ(DataChangedCount(), 1);  // Delete, cancelled, still tells the container
}

// The disk fills under New: the click raises the engine's "full" error, nothing is stored and
// no DataChanged fires; once there is room the same control adds the row.
TEST_F(ExpenseDetailTest, NewOnAFullDiskRaisesItsErrorAndTheControlGoesOn) {
  using database_engine::testing::FaultyFileSystem;
  FaultyFileSystem disk;  // under every connection opened from here on, the control's too
  auto control = BoundControl(2);
  const std::string path = control->Get(u"strDatabaseName").ToUtf8();
  ClickCleanly(*control, u"cmdFirst");
  host_.ClearLogs();
  disk.Arm({FaultyFileSystem::Call::kWrite, SQLITE_FULL});
  EXPECT_TRUE(control->Click(u"cmdNew"));
  disk.Heal();
  const control_host::HostError error = OnlyHostError();
  EXPECT_EQ(error.number, database_engine::engine_error::kIoError);
  EXPECT_NE(error.description.find(u"is full"), std::u16string::npos);
  EXPECT_EQ(DataChangedCount(), 0);
  EXPECT_EQ(RowCount(path), "2");
  EXPECT_EQ(QueryText(path, "PRAGMA integrity_check"), "ok");

  host_.ClearLogs();
  ClickCleanly(*control, u"cmdNew");
  EXPECT_EQ(RowCount(path), "3");
  EXPECT_EQ(control->Get(u"lngExpenseId").ToLong(), 3);
  host_.Remove(*control);  // closes its database before the file system under it goes
}

TEST_F(ExpenseDetailTest, FailureInAWriteLeavesTheClickWithTheErrorUnchanged) {
  const std::string path = Database(1);
  auto control = MakeControl();
  control->Put(u"strDatabaseName", Variant::Utf8String(path));
  ClickCleanly(*control, u"cmdFirst");
  // Another program removes the row the control shows; Update then fails at the engine.
  ExecSql(path, "DELETE FROM Expenses");
  const automation::DATE submitted_before = control->Get(u"dtmDateSubmitted").ToDate();
  host_.ClearLogs();
  EXPECT_TRUE(control->Click(u"cmdUpdate"));
  const control_host::HostError error = OnlyHostError();
  EXPECT_EQ(error.origin, u"click cmdUpdate");
  EXPECT_EQ(error.source, database_engine::kEngineErrorSource);
  EXPECT_EQ(error.number, database_engine::engine_error::kRowDeleted);
  EXPECT_NE(error.description.find(u"deleted"), std::u16string::npos);
  EXPECT_EQ(DataChangedCount(), 0);
  EXPECT_EQ(control->Get(u"dtmDateSubmitted").ToDate(), submitted_before);
}

// A container's ValidateData handler that fails, or answers what Response cannot hold, is
// reported by the host and cancels the change: nothing is written, deleted or stamped.
TEST_F(ExpenseDetailTest, AValidateDataHandlerThatFailsOrAnswersBadlyCancelsTheChange) {
  const struct {
    const char* why;
    std::function<void(Variant& response)> answer;
    int32_t reported;
  } cases[] = {
      {"the handler fails",
       [](Variant&) { throw ComError(1004, u"Form code", u"Validation broke"); }, 1004},
      {"a text", [](Variant& r) { r = Variant::String(u"fine by me"); }, 13},
      {"Null", [](Variant& r) { r = Variant::Null(); }, 94},
      {"beyond a Long", [](Variant& r) { r = Variant::Double(1e12); }, 6},
  };
  auto control = BoundControl(2);
  ClickCleanly(*control, u"cmdFirst");
  const std::string path = control->Get(u"strDatabaseName").ToUtf8();
  const ExpenseRecord shown = Shown(*control);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    control->SetEventHandler(
        [&](std::u16string_view event, automation::DISPID, std::span<Variant> args) {
          if (event == u"ValidateData") c.answer(args[0]);
        });
    control->Put(u"strDescription", Variant::String(u"changed by the user"));
    for (const char16_t* button : {u"cmdNew", u"cmdUpdate", u"cmdDelete"}) {
      host_.ClearLogs();
      ASSERT_TRUE(control->Click(button));
      ASSERT_EQ(host_.errors().size(), 1u) << automation::Utf8FromUtf16(button);
      EXPECT_EQ(host_.errors()[0].origin, u"handler of ValidateData");
      EXPECT_EQ(host_.errors()[0].number, c.reported);
    }
    EXPECT_EQ(RowCount(path), "2");
    EXPECT_EQ(QueryText(path,
                        "SELECT COUNT(*) FROM Expenses WHERE Description = "
                        "'changed by the user'"),
              "0");
    control->Put(u"strDescription", Variant::String(shown.strDescription));
    EXPECT_EQ(Shown(*control), shown);
  }
}

// ---- End of life.

TEST_F(ExpenseDetailTest, TerminateClosesQuietlyBoundOrNot) {
  auto bound = BoundControl(1);
  auto unbound = host_.CreateFromLibrary(kLibraryPath, "ctlExpenseDetail", u"Unbound");
  unbound->InitProperties();
  host_.ClearLogs();
  bound->Remove();
  unbound->Remove();
  EXPECT_TRUE(host_.errors().empty());
  EXPECT_TRUE(bound->removed());
}

// A control that opened a database leaves nothing behind when its library goes: its engine
// included.
TEST(SpendpanelLibrary, AfterTheLastReleaseTheLibraryUnloads) {
  TemporaryDirectory dir;
  const std::string path = dir.File("expenses.db");
  CreateDatabaseWithRows(path, 2);
  control_host::testing::ExpectControlLibraryUnloadsAfterLastRelease(
      kLibraryPath, "Spendpanel.ctlExpenseDetail",
      [](automation::IDispatch* object) {
        const automation::InterfaceDescription* info = nullptr;
        ASSERT_EQ(object->GetTypeInfo(0, 1033, &info), automation::S_OK);
        EXPECT_STREQ(info->name, "_ctlExpenseDetail");
      },
      [&](HostedControl& control) {
        control.InitProperties();
        control.Put(u"strDatabaseName", Variant::Utf8String(path));
        ASSERT_TRUE(control.Click(u"cmdLast"));
        EXPECT_EQ(control.Get(u"lngExpenseId").ToLong(), 2);
      });
}

}  // namespace
