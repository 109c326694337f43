#include "expense_control/expense_detail_control.h"

#include <optional>

#include "automation/date_time.h"
#include "automation/error.h"
#include "expense_record/expense_type_rule.h"
#include "expense_record/record_operations.h"

namespace expense_control {

using automation::ComError;
using automation::Variant;
using control_host::Widget;
using control_host::WidgetDefinition;
using control_host::WidgetKind;

namespace {

// The caption the outer frame shows until InitProperties or ReadProperties sets Caption.
constexpr std::u16string_view kDesignCaption = u"Expense Data Control";
constexpr float kDesignWidth = 3915;
constexpr float kDesignHeight = 1965;

}  // namespace

ExpenseDetailControl::ExpenseDetailControl()
    : UserControl(kExpenseDetailClass, std::u16string(kProgId), kExpenseDetailInvokers) {}

ExpenseDetailControl::~ExpenseDetailControl() = default;

// Creates the widgets at their design positions (twips, relative to the containing widget).
// The Tab order runs through the navigation buttons before the maintenance ones.
void ExpenseDetailControl::OnInitialize() {
  auto add = [this](WidgetKind kind, std::u16string name, const Widget* parent, float left,
                    float top, float width, float height, std::u16string caption,
                    int32_t tab_index) {
    WidgetDefinition definition;
    definition.kind = kind;
    definition.name = std::move(name);
    definition.parent = parent;
    definition.left = left;
    definition.top = top;
    definition.width = width;
    definition.height = height;
    definition.caption = std::move(caption);
    definition.tab_index = tab_index;
    return &AddWidget(definition);
  };
  constexpr WidgetKind kFrame = WidgetKind::kFrame;
  constexpr WidgetKind kButton = WidgetKind::kCommandButton;
  PanelWidgets& w = widgets_;
  w.border =
      add(kFrame, u"fraBorder", nullptr, 0, 0, 3735, 1815, std::u16string(kDesignCaption), 0);
  w.maintain = add(kFrame, u"fraMaintain", w.border, 120, 240, 3495, 735, u"Maintain", 1);
  w.add = add(kButton, u"cmdNew", w.maintain, 120, 240, 975, 375, u"Ne&w", 7);
  w.update = add(kButton, u"cmdUpdate", w.maintain, 1200, 240, 1095, 375, u"&Update", 8);
  w.remove = add(kButton, u"cmdDelete", w.maintain, 2400, 240, 975, 375, u"&Delete", 9);
  w.navigate = add(kFrame, u"fraNavigate", w.border, 120, 960, 3495, 735, u"Navigate", 2);
  w.first = add(kButton, u"cmdFirst", w.navigate, 120, 240, 735, 375, u"&First", 3);
  w.previous = add(kButton, u"cmdPrev", w.navigate, 960, 240, 735, 375, u"&Prev", 4);
  w.next = add(kButton, u"cmdNext", w.navigate, 1800, 240, 735, 375, u"&Next", 5);
  w.last = add(kButton, u"cmdLast", w.navigate, 2640, 240, 735, 375, u"&Last", 6);
  // The design size of the control surface; the container may size it differently later.
  SetExtent(kDesignWidth, kDesignHeight);
}

// ---- Caption and the stored property set.

std::u16string ExpenseDetailControl::Caption() const {
  return RequireBorder().Caption();
}

void ExpenseDetailControl::SetCaption(std::u16string_view caption) {
  RequireBorder().SetCaption(caption);
  PropertyChanged(u"Caption");
}

// The widgets are the host's: they exist from Initialize until Terminate, and the handles the
// base class gave out are gone after it. A script may still hold the object before it is sited
// or after it was removed from its form; the caption then fails with an error, not a crash.
Widget& ExpenseDetailControl::RequireBorder() const {
  if (!has_site() || widgets_.border == nullptr) {
    throw ComError(automation::error_number::kObjectNotSet, std::u16string(kProgId),
                   u"The control has no site, so it has no caption: it shows one only while "
                   u"placed in a container.");
  }
  return *widgets_.border;
}

void ExpenseDetailControl::OnInitProperties() {
  SetCaption(ExtenderName());
}

void ExpenseDetailControl::OnReadProperties(control_host::PropertyBag& bag) {
  const Variant stored = bag.ReadProperty(u"Caption", Variant::String(ExtenderName()));
  SetCaption(stored.ToString());
}

void ExpenseDetailControl::OnWriteProperties(control_host::PropertyBag& bag) {
  bag.WriteProperty(u"Caption", Variant::String(Caption()), Variant::String(ExtenderName()));
}

void ExpenseDetailControl::OnResize() {
  LayOutPanel(ScaleWidth(), ScaleHeight(), widgets_);
}

// ---- Properties.

void ExpenseDetailControl::SetExpenseType(std::u16string_view text) {
  std::optional<std::u16string> accepted = expense_record::AcceptExpenseType(text);
  if (!accepted) {
    Raise(expense_record::kExpenseTypeRefusalNumber, std::nullopt,
          expense_record::ExpenseTypeRefusalText());
  }
  record_.strExpenseType = std::move(*accepted);
}

// ---- Binding.

void ExpenseDetailControl::BindDatabase(std::u16string_view name) {
  // A name assigned while the container designs would open a file at design time; refused
  // before anything changes.
  if (!AmbientUserMode()) {
    Raise(kReadOnlyAtDesignTime, std::nullopt, std::u16string(kReadOnlyAtDesignTimeText));
  }
  try {
    binding_.Bind(name);
  } catch (const ComError& pending) {
    // Number and description given again; the source is left to the pending error.
    Raise(pending.number(), std::nullopt, pending.description(), &pending);
  }
}

// ---- Commands.

void ExpenseDetailControl::OnClick(Widget& widget) {
  // A failing step ends the command: its error leaves the click handler as it was raised, with
  // the same number, source and description, and reaches the host. What was done before the
  // failure stays done; DataChanged is not fired on that road.
  const Widget* const clicked = &widget;
  if (clicked == widgets_.add) {
    AddRow();
  } else if (clicked == widgets_.update) {
    UpdateRow();
  } else if (clicked == widgets_.remove) {
    DeleteRow();
  } else if (clicked == widgets_.first) {
    MoveToEnd(/*first=*/true);
  } else if (clicked == widgets_.last) {
    MoveToEnd(/*first=*/false);
  } else if (clicked == widgets_.next) {
    MoveNext();
  } else if (clicked == widgets_.previous) {
    MovePrevious();
  }
}

int32_t ExpenseDetailControl::AskContainer(ChangeType change) {
  Variant args[] = {Variant::Long(expOk), Variant::Long(change)};
  RaiseEvent(kValidateData, args);
  return args[0].Dereferenced().ToLong();
}

void ExpenseDetailControl::NotifyDataChanged() {
  RaiseEvent(kDataChanged);
}

database_engine::Recordset& ExpenseDetailControl::Records() {
  return binding_.HeldRecordset(kProgId);
}

void ExpenseDetailControl::ReadCurrentRow() {
  expense_record::ReadRecord(record_, Records(), kIdColumn);
}

void ExpenseDetailControl::AddRow() {
  if (AskContainer(expAddNewValidate) != expOk) return;
  // The new row is stamped with the host's moment of insertion, whatever the record held.
  expense_record::InsertRecord(record_, Records(), &HostClock(), kIdColumn);
  NotifyDataChanged();
}

void ExpenseDetailControl::UpdateRow() {
  if (AskContainer(expUpdateValidate) != expOk) return;
  expense_record::UpdateRecord(record_, Records(), kIdColumn);
  NotifyDataChanged();
}

void ExpenseDetailControl::DeleteRow() {
  if (AskContainer(expDeleteValidate) == expOk) {
    expense_record::DeleteRecordAndAdvance(record_, Records(), kIdColumn);
  }
  // Also when the container cancelled: it learns that the record is as it stands.
  NotifyDataChanged();
}

void ExpenseDetailControl::MoveToEnd(bool first) {
  if (!binding_.is_open()) return;
  database_engine::Recordset& records = Records();
  const bool bof = records.Bof();
  const bool eof = records.Eof();
  if (bof && eof) return;  // an empty table: nothing to show
  if (first) {
    records.MoveFirst();
  } else {
    records.MoveLast(0);
  }
  ReadCurrentRow();
  NotifyDataChanged();
}

// Next never leaves the recordset past the last row: running past the end steps back onto it.
void ExpenseDetailControl::MoveNext() {
  if (!binding_.is_open()) return;
  database_engine::Recordset& records = Records();
  const bool bof = records.Bof();
  const bool eof = records.Eof();
  if (bof && eof) {
    records.MoveLast(0);
  } else {
    records.MoveNext();
    if (records.Eof()) records.MoveLast(0);
  }
  ReadCurrentRow();
  NotifyDataChanged();
}

// Prev never leaves the recordset before the first row.
void ExpenseDetailControl::MovePrevious() {
  if (!binding_.is_open()) return;
  database_engine::Recordset& records = Records();
  const bool bof = records.Bof();
  const bool eof = records.Eof();
  if (bof && eof) {
    records.MoveFirst();
  } else {
    records.MovePrevious();
    if (records.Bof()) records.MoveFirst();
  }
  ReadCurrentRow();
  NotifyDataChanged();
}

// ---- End of life: close recordset, then database; nothing open or already closed is no error.

void ExpenseDetailControl::OnTerminate() {
  binding_.CloseIgnoringErrors();
  widgets_ = {};  // the host takes the widgets away when this returns
}

automation::IUnknown* CreateExpenseDetailControl() {
  return static_cast<automation::IDispatch*>(new ExpenseDetailControl());
}

}  // namespace expense_control
