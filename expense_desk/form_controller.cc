#include "expense_desk/form_controller.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "automation/date_time.h"
#include "automation/host/client.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/qt_text.h"
#include "database_engine/engine_errors.h"
#include "expense_desk/desk_dialogs.h"
#include "expense_desk/record_rules.h"
#include "expense_desk/summary_view.h"

namespace container {

using automation::ComError;
using automation::Variant;

namespace {

constexpr char kExpensePanel[] = "Spendpanel.ctlExpenseDetail";
constexpr char kAddressPanel[] = "Echoframe.ctlAddress";
constexpr char kTriggerTimer[] = "Chimewatch.ctlChimewatch";
constexpr int32_t kResponseCancel = 1;  // EXP_RESPONSE_TYPE expCancel
constexpr int32_t kChangeDelete = 2;    // EXP_CHANGE_TYPE expDeleteValidate

automation::DISPID EventId(HostedControl* control, const char16_t* name) {
  const automation::InterfaceDescription* events = control ? control->source_interface() : nullptr;
  const automation::MemberDescription* member =
      events ? automation::FindMemberByName(*events, name) : nullptr;
  return member ? member->dispid : automation::DISPID_UNKNOWN;
}

}  // namespace

FormDocument DefaultDeskForm() {
  FormDocument form;
  form.caption = u"Expense desk";
  form.width = 5685;
  form.height = 5625;
  // The panel is as wide as the address panel below it, and tall enough for its buttons to
  // keep their design height at that width.
  form.controls.push_back({kExpensePanel,
                           u"ctlExpenseDetail1",
                           120,
                           120,
                           5445,
                           2400,
                           {{u"Caption", Variant::String(u"Expense Data Control")}}});
  form.controls.push_back({kAddressPanel, u"ctlAddress1", 120, 2640, 5445, 2325, {}});
  // Invisible at run time; the designer shows it below the address panel.
  form.controls.push_back(
      {kTriggerTimer,
       u"ctlChimewatch1",
       120,
       5085,
       420,
       420,
       {{u"Enabled", Variant::Boolean(true)}, {u"TimeToTrigger", Variant::Date(17.0 / 24.0)}}});
  return form;
}

FormController::FormController(Parts parts, std::string database_path, QObject* parent)
    : QObject(parent), parts_(parts), database_path_(std::move(database_path)) {
  // A walk of the table reads while the next change wants to write: the totals are asked for
  // a moment after a change, so a quick run of changes is totalled once, after the last.
  summary_refresh_ = new QTimer(this);
  summary_refresh_->setSingleShot(true);
  summary_refresh_->setInterval(300);
  connect(summary_refresh_, &QTimer::timeout, this, &FormController::RefreshSummary);
  connect(&rows_, &RowCounter::changed, this, [this] {
    if (expense_ != nullptr) parts_.row_status->setText(rows_.Text());
  });
  // Another program may add or delete rows; the count is asked again now and then (cheap when
  // nothing changed), and the position only when the count moved.
  auto* recount = new QTimer(this);
  recount->setInterval(5000);
  connect(recount, &QTimer::timeout, this, [this] {
    if (expense_ != nullptr && !rows_.busy()) rows_.Recount();
  });
  recount->start();
  connect(parts_.reminder, &QLineEdit::returnPressed, this, &FormController::ApplyReminderTime);
}

void FormController::Release() {
  expense_ = nullptr;
  timer_ = nullptr;
}

void FormController::Wire() {
  expense_ = nullptr;
  timer_ = nullptr;
  if (!parts_.canvas->user_mode()) {
    parts_.record->Clear();
    rows_.Close();
    bound_path_.clear();
    emit databaseBound(bound_path_);
    parts_.row_status->setText(
        QStringLiteral("Design mode: place, move and size the controls; "
                       "edit their properties on the right"));
    return;
  }
  expense_ = parts_.canvas->FindByProgId(kExpensePanel);
  timer_ = parts_.canvas->FindByProgId(kTriggerTimer);
  expense_ids_ = ExpensePanelIds();
  timer_ids_ = TimerIds();
  if (expense_ != nullptr) {
    expense_ids_.data_changed = EventId(expense_, u"DataChanged");
    expense_ids_.validate_data = EventId(expense_, u"ValidateData");
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
      try {
        expense_ids_.fields[i] = automation::DispidOfName(
            expense_->dispatch(), FieldInfo(static_cast<RecordField>(i)).property);
      } catch (const ComError&) {
        expense_ids_.fields[i] = automation::DISPID_UNKNOWN;
      }
    }
    expense_->set_event_handler([this](std::u16string_view, automation::DISPID id,
                                       std::span<Variant> args) { OnExpenseEvent(id, args); });
    // A move to another row would show that row over what was typed: the changes are settled
    // first, before the click reaches the panel.
    expense_->set_click_gate([this](std::u16string_view button) {
      if (moving_itself_) return true;
      const bool move = button == u"cmdFirst" || button == u"cmdPrev" || button == u"cmdNext" ||
                        button == u"cmdLast";
      if (move) return SettleRecordChanges();
      if (button == u"cmdNew" || button == u"cmdUpdate" || button == u"cmdDelete")
        emit panelAboutToWrite();
      return true;
    });
    // Another program changed or deleted the row since the panel read it: the desk says so in
    // plain words and lets the person settle it, once the click is over.
    expense_->set_error_filter(
        [this](site_core::ErrorOrigin origin, std::u16string_view subject, const ComError& error) {
          // The file under the panel is gone: one question, in place of the error's dialog.
          if (error.number() == database_engine::engine_error::kFileReplaced) {
            if (!reopen_pending_) QTimer::singleShot(0, this, [this] { OfferToReopen(); });
            reopen_pending_ = true;
            return true;
          }
          const bool conflict = error.number() == database_engine::engine_error::kRowChanged ||
                                error.number() == database_engine::engine_error::kRowDeleted;
          if (origin != site_core::ErrorOrigin::kClick || subject != u"cmdUpdate" || !conflict)
            return false;
          pending_conflict_ = error.number();
          QTimer::singleShot(0, this, [this] { SettleConflict(); });
          return true;
        });
    BindDatabase();
  } else {
    parts_.row_status->setText(QStringLiteral("The form has no expense panel"));
  }
  if (timer_ != nullptr) {
    timer_ids_.timer_pop = EventId(timer_, u"ExtendedTimerPop");
    timer_->set_event_handler([this](std::u16string_view, automation::DISPID id,
                                     std::span<Variant>) { OnTimerEvent(id); });
    ShowReminderTime();
    try {
      // A restored timer waits for its container to start it.
      automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
    } catch (const ComError& error) {
      ReportError(*parts_.dialogs,
                  QStringLiteral("The reminder could not be started; set its time again with Set."),
                  error);
    }
  }
}

bool FormController::MovePanel(const char16_t* button) {
  moving_itself_ = true;
  const bool clicked = ClickPanelButton(button);
  moving_itself_ = false;
  return clicked;
}

bool FormController::ClickPanelButton(const char16_t* name) {
  if (expense_ == nullptr) return false;
  HostedWidget* widget = expense_->FindWidget(name);
  auto* button = widget ? qobject_cast<QPushButton*>(widget->widget()) : nullptr;
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

bool FormController::OpenDatabase(const std::string& path) {
  if (!SettleRecordChanges()) return false;
  const std::string previous = database_path_;
  database_path_ = path;
  std::optional<ComError> error = TryBindDatabase();
  if (error) {
    // Back to the database that was open; it opened before, and if it no longer does the
    // status line says so without a second dialog.
    database_path_ = previous;
    TryBindDatabase();
    ReportError(*parts_.dialogs,
                QStringLiteral("The database %1 could not be opened; the desk stays on %2. Check "
                               "the file named under Details, or choose another.")
                    .arg(ShownDatabase(path), ShownDatabase(previous)),
                *error);
  }
  return !error;
}

void FormController::BindDatabase() {
  if (std::optional<ComError> error = TryBindDatabase()) {
    ReportError(*parts_.dialogs,
                QStringLiteral("The database %1 could not be opened. Choose another with "
                               "File > Open database, or check the file named under Details.")
                    .arg(ShownDatabase(database_path_)),
                *error);
  }
}

std::optional<ComError> FormController::TryBindDatabase() {
  if (expense_ == nullptr) return std::nullopt;
  parts_.record->Clear();
  try {
    automation::PutProperty(expense_->dispatch(), u"strDatabaseName",
                            Variant::Utf8String(database_path_));
  } catch (const ComError& error) {
    // One fault, one dialog: the panel holds no table, so its First is not pressed to fail
    // again.
    rows_.Close();
    parts_.summary->Clear();
    parts_.row_status->setText(QStringLiteral("No database open"));
    bound_path_.clear();
    emit databaseBound(bound_path_);
    return error;
  }
  rows_.Open(database_path_);
  bound_path_ = database_path_;
  emit databaseBound(bound_path_);
  parts_.summary->Refresh(database_path_);
  // Show the first row, as a click on First would (the record was emptied: nothing to settle).
  ClickPanelButton(u"cmdFirst");
  return std::nullopt;
}

void FormController::OfferToReopen() {
  reopen_pending_ = false;
  if (expense_ == nullptr) return;
  const Question question =
      ReplacedFileQuestion(ShownDatabase(database_path_), parts_.record->modified());
  if (parts_.dialogs->Ask(question) != kOpenAgain) return;
  if (std::optional<ComError> error = TryBindDatabase()) {
    ReportError(*parts_.dialogs,
                QStringLiteral("The database %1 could not be opened again. Choose another with "
                               "File > Open database, or check the file named under Details.")
                    .arg(ShownDatabase(database_path_)),
                *error);
  }
}

int32_t FormController::PanelRowId() const {
  if (expense_ == nullptr) return 0;
  try {
    return automation::Invoke(expense_->dispatch(),
                              expense_ids_.fields[static_cast<size_t>(RecordField::kExpenseId)],
                              automation::DISPATCH_PROPERTYGET)
        .ToLong();
  } catch (const ComError&) {
    return 0;
  }
}

std::array<Variant, kRecordFieldCount> FormController::PanelValues() const {
  std::array<Variant, kRecordFieldCount> values;
  if (expense_ == nullptr) return values;
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    try {
      values[i] = automation::Invoke(expense_->dispatch(), expense_ids_.fields[i],
                                     automation::DISPATCH_PROPERTYGET);
    } catch (const ComError&) {
      values[i] = Variant();
    }
  }
  return values;
}

void FormController::ShowPanelRow() {
  if (expense_ == nullptr) return;
  const int32_t id = ShowRecord();
  rows_.Saw(RowMove::kUnknown, id);
  emit panelRowShown(id);
}

void FormController::RefreshSummary() {
  if (expense_ != nullptr && rows_.is_open()) parts_.summary->Refresh(database_path_);
}

void FormController::BlankRecord() {
  if (!SettleRecordChanges()) return;
  parts_.record->StartNew(automation::Now(parts_.clock));
  parts_.status_bar->showMessage(
      QStringLiteral("Fill in the new expense, then press New to add it"), 10000);
  if (QWidget* employee = parts_.record->editor(RecordField::kEmployeeId)) employee->setFocus();
}

void FormController::OnExpenseEvent(automation::DISPID id, std::span<Variant> args) {
  if (quiet_) return;
  if (id == expense_ids_.data_changed) {
    OnDataChanged();
    return;
  }
  if (id != expense_ids_.validate_data || args.empty()) return;
  const int32_t change = args.size() > 1 ? args[1].ToLong() : 0;
  if (!AllowChange(expense_->current_widget(), change)) args[0] = Variant::Long(kResponseCancel);
}

bool FormController::AllowChange(const std::u16string& button, int32_t change) {
  delete_went_ahead_ = false;
  int32_t current_id = 0;
  try {
    current_id =
        automation::Invoke(expense_->dispatch(),
                           expense_ids_.fields[static_cast<size_t>(RecordField::kExpenseId)],
                           automation::DISPATCH_PROPERTYGET)
            .ToLong();
  } catch (const ComError&) {
  }
  id_before_change_ = current_id;
  const bool is_delete = change == kChangeDelete || button == u"cmdDelete";
  if (is_delete || button == u"cmdUpdate") {
    // A blank record is a new expense: an update would write it over the row the panel still
    // holds.
    if (current_id == 0 || parts_.record->is_blank()) {
      parts_.dialogs->ShowMessage(
          is_delete ? QStringLiteral("Nothing to delete") : QStringLiteral("Nothing to update"),
          is_delete ? QStringLiteral("There is no current expense to delete. Choose one with "
                                     "First, Prev, Next or Last.")
                    : QStringLiteral("There is no current expense to update. Choose one with "
                                     "First, Prev, Next or Last, or press New to add these "
                                     "values as a new expense."));
      return false;
    }
  }
  if (is_delete) {
    // The row as stored, which the fields may no longer show (an edit not yet written).
    deleted_summary_ = StoredSummary();
    delete_went_ahead_ = parts_.dialogs->Confirm(
        QStringLiteral("Delete expense"),
        QStringLiteral("Delete expense %1 (%2)?").arg(current_id).arg(deleted_summary_));
    return delete_went_ahead_;
  }
  // The desk's own rules first: what they refuse never reaches the panel.
  if (std::optional<FieldRefusal> refusal = CheckRecord(*parts_.record)) {
    parts_.dialogs->ShowMessage(
        QStringLiteral("Expense not saved"),
        QStringLiteral("The expense was not saved. %1").arg(refusal->sentence));
    FocusField(refusal->field);
    return false;
  }
  return CopyFieldsIntoPanel();
}

void FormController::FocusField(RecordField field) {
  QWidget* editor = parts_.record->editor(field);
  if (editor == nullptr) return;
  editor->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
  if (auto* date = qobject_cast<DateField*>(editor)) date->line()->selectAll();
  if (field == RecordField::kExpenseType) parts_.record->type_box()->lineEdit()->selectAll();
}

QString FormController::StoredSummary() const {
  auto read = [this](RecordField field) {
    return automation::Invoke(expense_->dispatch(), expense_ids_.fields[static_cast<size_t>(field)],
                              automation::DISPATCH_PROPERTYGET);
  };
  try {
    return QStringLiteral("%1, %2").arg(ToQString(read(RecordField::kExpenseType).ToString()),
                                        MoneyText(read(RecordField::kAmountSpent).ToCurrency()));
  } catch (const ComError&) {
    return parts_.record->Summary();  // what the person sees, when the panel cannot say
  }
}

bool FormController::CopyFieldsIntoPanel() {
  // The panel's record as it was, so that a refusal can give it back: otherwise the fields put
  // before the refused one would stay in the panel, and the next DataChanged (a declined
  // delete) would show them as the row's, for an Update to write over it.
  std::array<std::optional<Variant>, kRecordFieldCount> before;
  auto put = [this](size_t i, Variant value) {
    automation::Invoke(expense_->dispatch(), expense_ids_.fields[i],
                       automation::DISPATCH_PROPERTYPUT, std::span<Variant>(&value, 1));
  };
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    const RecordField field = static_cast<RecordField>(i);
    const RecordFieldInfo& info = FieldInfo(field);
    if (!info.editable) continue;
    try {
      before[i] = automation::Invoke(expense_->dispatch(), expense_ids_.fields[i],
                                     automation::DISPATCH_PROPERTYGET);
      put(i, parts_.record->Value(field));
    } catch (const ComError& error) {
      for (size_t j = 0; j < i; ++j) {
        if (!before[j]) continue;
        try {
          put(j, *before[j]);
        } catch (const ComError&) {
          // It held this value a moment ago; should it refuse it now, the refusal of the
          // field shown below is still the fault to tell of.
        }
      }
      parts_.dialogs->ShowError(
          QStringLiteral("The expense was not saved. %1: %2.")
              .arg(QString::fromUtf8(info.label), QString::fromUtf8(info.expected)),
          error);
      FocusField(field);
      return false;
    }
  }
  return true;
}

int32_t FormController::ShowRecord() {
  if (expense_ == nullptr) return 0;
  std::array<Variant, kRecordFieldCount> values;
  bool reported = false;
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    try {
      values[i] = automation::Invoke(expense_->dispatch(), expense_ids_.fields[i],
                                     automation::DISPATCH_PROPERTYGET);
    } catch (const ComError& error) {
      // One dialog for one fault: a panel that cannot give one value rarely gives the next.
      if (reported) continue;
      reported = true;
      ReportError(*parts_.dialogs,
                  QStringLiteral("The expense's %1 could not be read; it is left empty.")
                      .arg(QString::fromUtf8(FieldInfo(static_cast<RecordField>(i)).label)),
                  error);
    }
  }
  parts_.record->Show(values);
  try {
    return values[0].ToLong();
  } catch (const ComError&) {
    return 0;
  }
}

void FormController::OnDataChanged() {
  const std::u16string& button = expense_->current_widget();
  // The panel tells of a declined or refused delete too. Nothing moved then, and the fields
  // keep what the person typed (a new expense begun with Blank, an edit not yet written).
  if (button == u"cmdDelete" && !delete_went_ahead_) return;
  const int32_t id = ShowRecord();
  RowMove move = RowMove::kUnknown;
  QString said;
  if (button == u"cmdFirst") {
    move = RowMove::kFirst;
  } else if (button == u"cmdPrev") {
    move = RowMove::kPrevious;
  } else if (button == u"cmdNext") {
    move = RowMove::kNext;
  } else if (button == u"cmdLast") {
    move = RowMove::kLast;
  } else if (button == u"cmdNew") {
    move = RowMove::kAdded;
    said = QStringLiteral("Expense %1 added (%2)").arg(id).arg(parts_.record->Summary());
  } else if (button == u"cmdUpdate") {
    move = RowMove::kUpdated;
    said = QStringLiteral("Expense %1 updated (%2)").arg(id).arg(parts_.record->Summary());
  } else if (button == u"cmdDelete") {
    move = RowMove::kDeleted;
    said = QStringLiteral("Expense %1 deleted (%2)").arg(id_before_change_).arg(deleted_summary_);
    delete_went_ahead_ = false;
  }
  rows_.Saw(move, id);
  emit panelRowShown(id);
  // A change moves the totals; a move does not.
  if (move == RowMove::kAdded || move == RowMove::kUpdated || move == RowMove::kDeleted ||
      move == RowMove::kUnknown)
    summary_refresh_->start();  // once the changes of a quick run of clicks are made
  if (!said.isEmpty()) parts_.status_bar->showMessage(said, 10000);
}

void FormController::ShowReminderTime() {
  if (timer_ == nullptr) return;
  try {
    const automation::DATE trigger =
        automation::GetProperty(timer_->dispatch(), u"TimeToTrigger").ToDate();
    automation::DateParts parts = automation::PartsFromDate(trigger);
    automation::DateParts time_of_day;
    time_of_day.hour = parts.hour;
    time_of_day.minute = parts.minute;
    time_of_day.second = parts.second;
    const bool midnight = parts.hour == 0 && parts.minute == 0 && parts.second == 0;
    parts_.reminder->setText(midnight ? QString()
                                      : ToQString(automation::FormatGeneralDate(
                                            *automation::DateFromParts(time_of_day))));
  } catch (const ComError& error) {
    ReportError(*parts_.dialogs,
                QStringLiteral("The reminder time could not be read; set it again with Set."),
                error);
  }
}

void FormController::ApplyReminderTime() {
  if (timer_ == nullptr) return;
  try {
    automation::PutProperty(timer_->dispatch(), u"TimeToTrigger",
                            Variant::String(ToU16(parts_.reminder->text())));
    automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
    parts_.status_bar->showMessage(
        QStringLiteral("Reminder set for %1").arg(parts_.reminder->text()), 5000);
  } catch (const ComError& error) {
    parts_.dialogs->ShowError(
        QStringLiteral("The reminder time \"%1\" was not accepted. Enter a time of day such as "
                       "5:00 PM.")
            .arg(parts_.reminder->text()),
        error);
  }
  ShowReminderTime();
}

void FormController::OnTimerEvent(automation::DISPID id) {
  if (id != timer_ids_.timer_pop) return;
  ++reminders_shown_;
  const QString text = QStringLiteral("It is %1: time to submit your expenses.")
                           .arg(parts_.reminder->text().isEmpty() ? QStringLiteral("time")
                                                                  : parts_.reminder->text());
  parts_.status_bar->showMessage(text, 60 * 60 * 1000);
  parts_.dialogs->ShowMessage(QStringLiteral("Expense reminder"), text);
  try {
    // Again tomorrow at the same time.
    automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
  } catch (const ComError& error) {
    ReportError(
        *parts_.dialogs,
        QStringLiteral("The reminder could not be set for tomorrow; set its time again with Set."),
        error);
  }
}

}  // namespace container
