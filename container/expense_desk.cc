/*
 * Runs the desk's main window: a form of hosted controls, the record fields and reminder beside
 * it, and the menus, toolbox and property browser. When the canvas emits formLoaded, WireFormCode
 * runs; in run mode it finds the expense panel and the timer, attaches their event handlers and
 * binds the database. From then on panel events fill the fields or copy them back, and timer
 * events show the reminder. Unsaved changes are found by comparing the form's serialized text with
 * saved_text_, with two flags carrying design changes across mode switches.
 */
#include "container/expense_desk.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDockWidget>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "automation/client.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/property_browser.h"
#include "container/sample_database.h"

namespace container {

using automation::ComError;
using automation::Variant;

namespace {

constexpr char kExpensePanel[] = "Spendpanel.ctlExpenseDetail";
constexpr char kAddressPanel[] = "Echoframe.ctlAddress";
constexpr char kTriggerTimer[] = "Chimewatch.ctlChimewatch";
constexpr int32_t kResponseCancel = 1;  // EXP_RESPONSE_TYPE expCancel
constexpr int32_t kChangeDelete = 2;    // EXP_CHANGE_TYPE expDeleteValidate

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return text.toStdU16String();
}

}  // namespace

FormDocument ExpenseDesk::DefaultForm() {
  FormDocument form;
  form.caption = u"Expense desk";
  // The sizes are in twips and leave a margin of 120 around and between the controls: 120 + 5445 +
  // 120 = 5685 across, and 120 + 2400 + 120 = 2640 is the address panel's top. It ends at 4965,
  // the timer starts at 5085, and 5085 + 420 + 120 = 5625. TimeToTrigger is a fraction of a day,
  // so 17.0 / 24.0 is 5 PM.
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

// The order matters: the window's widgets must exist before the form starts, because WireFormCode
// writes to them, and the sample database must be there before a run form binds to it. Problems on
// the way are reported and the desk still opens. Without options_.dialogs the window shows its own
// message boxes.
ExpenseDesk::ExpenseDesk(DeskOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      message_boxes_(this),
      dialogs_(options_.dialogs ? options_.dialogs : &message_boxes_),
      rows_(catalog_.registry()) {
  setObjectName(QStringLiteral("expenseDesk"));
  database_path_ = options_.database_path.empty()
                       ? (std::filesystem::path(DeskDataFolder()) / "expenses.db").string()
                       : options_.database_path;
  form_path_ = options_.form_path.empty()
                   ? (std::filesystem::path(DeskDataFolder()) / "desk.form").string()
                   : options_.form_path;
  BuildWindow();
  BuildMenus();
  ReportLibraryProblems();
  try {
    EnsureSampleDatabase(database_path_, catalog_.registry());
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("Could not create the sample database %1")
                    .arg(QString::fromStdString(database_path_)),
                error);
  }
  FillToolbox();
  StartForm();
  UpdateTitle();
}

ExpenseDesk::~ExpenseDesk() {
  // The instances go first, while everything their sites use is still here.
  delete canvas_;
  canvas_ = nullptr;
}

void ExpenseDesk::BuildWindow() {
  double dpi = options_.dots_per_inch;
  if (dpi <= 0 && QGuiApplication::primaryScreen())
    dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  canvas_ = new FormCanvas(catalog_, *dialogs_);
  canvas_->set_scale(TwipsScale(dpi));
  canvas_->set_clock(options_.clock);
  // These point at controls that are about to go. BindDatabase, ShowRecord, UpdateStatus and the
  // reminder functions test for null and return until the next form is wired.
  connect(canvas_, &FormCanvas::aboutToClear, this, [this] {
    expense_ = nullptr;
    timer_ = nullptr;
  });
  // A change made in design mode and then run is kept by the flag, not by the text:
  // aboutToSwitchMode sets design_has_changes_, this copies it to loaded_with_changes_, and
  // saved_text_ is then taken from the changed form itself. The texts compare equal afterwards,
  // yet HasUnsavedChanges still answers true.
  connect(canvas_, &FormCanvas::formLoaded, this, [this] {
    WireFormCode();
    // What the form code set while binding (the timer it started) is no change of the
    // person's; what the design already held unsaved still is.
    loaded_with_changes_ = design_has_changes_;
    std::string text;
    try {
      text = SerializeForm(canvas_->Save());
    } catch (const ComError&) {
      // Left empty: HasUnsavedChanges fails the same way and counts the form as changed.
    }
    TakeSavedState(std::move(text));
  });
  connect(canvas_, &FormCanvas::propertyChanged, this, &ExpenseDesk::ScheduleChangeCheck);
  connect(canvas_, &FormCanvas::geometryChanged, this, &ExpenseDesk::ScheduleChangeCheck);
  connect(canvas_, &FormCanvas::edited, this, &ExpenseDesk::ScheduleChangeCheck);
  connect(canvas_, &FormCanvas::aboutToSwitchMode, this, [this](bool run) {
    // Run mode starts from the design as it stands; going back restores the design saved
    // then, so only the design's own changes are carried.
    if (run) design_has_changes_ = HasUnsavedChanges();
  });

  auto* scroll = new QScrollArea;
  scroll->setWidget(canvas_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);

  auto* record = new QGroupBox(QStringLiteral("Expense record"));
  record_panel_ = record;
  auto* record_layout = new QFormLayout(record);
  // fields_ runs in step with kRecordFields. Other code relies on fixed places in it: the
  // completer below goes on field 2, and the delete question quotes fields 0, 2 and 3, so
  // reordering the table means changing those too.
  for (size_t i = 0; i < kRecordFields.size(); ++i) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromStdU16String(kRecordFields[i].property));
    edit->setReadOnly(!kRecordFields[i].editable);
    if (!kRecordFields[i].editable) edit->setFocusPolicy(Qt::ClickFocus);
    fields_[i] = edit;
    record_layout->addRow(QString::fromUtf8(kRecordFields[i].label), edit);
  }
  auto* completer =
      new QCompleter(QStringList{"TRAVEL", "MEALS", "OFFICE", "AUTO", "TOLL/PARK"}, fields_[2]);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  fields_[2]->setCompleter(completer);
  fields_[2]->setPlaceholderText(QStringLiteral("TRAVEL, MEALS, OFFICE, AUTO or TOLL/PARK"));

  auto* reminder_box = new QGroupBox(QStringLiteral("Reminder"));
  auto* reminder_layout = new QHBoxLayout(reminder_box);
  reminder_ = new QLineEdit;
  reminder_->setObjectName(QStringLiteral("reminderTime"));
  reminder_->setPlaceholderText(QStringLiteral("e.g. 5:00 PM"));
  auto* set_reminder = new QPushButton(QStringLiteral("Se&t"));
  set_reminder->setObjectName(QStringLiteral("setReminder"));
  reminder_layout->addWidget(new QLabel(QStringLiteral("Submit expenses at")));
  reminder_layout->addWidget(reminder_, 1);
  reminder_layout->addWidget(set_reminder);
  connect(reminder_, &QLineEdit::returnPressed, this, &ExpenseDesk::ApplyReminderTime);
  connect(set_reminder, &QPushButton::clicked, this, &ExpenseDesk::ApplyReminderTime);

  auto* side_panel = new QWidget;
  side_panel->setMinimumWidth(320);
  side_panel->setMaximumWidth(420);
  auto* side = new QVBoxLayout(side_panel);
  side->setContentsMargins(0, 0, 0, 0);
  side->addWidget(record);
  side->addWidget(reminder_box);
  side->addStretch(1);
  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->addWidget(scroll, 1);
  layout->addWidget(side_panel, 1);
  setCentralWidget(central);

  toolbox_ = new QListWidget;
  toolbox_->setObjectName(QStringLiteral("toolbox"));
  toolbox_->setIconSize(QSize(32, 30));
  connect(toolbox_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    canvas_->ArmPlacement(item->data(Qt::UserRole).toString().toStdString());
    statusBar()->showMessage(QStringLiteral("Click on the form to place %1").arg(item->text()),
                             10000);
  });
  connect(toolbox_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // The first half of a double click has already arrived as itemClicked and armed a placement.
    // Without this the next click on the form would place a second control.
    canvas_->ArmPlacement({});
    canvas_->Place(item->data(Qt::UserRole).toString().toStdString(), QPoint(8, 8));
  });
  toolbox_dock_ = new QDockWidget(QStringLiteral("Toolbox"), this);
  toolbox_dock_->setObjectName(QStringLiteral("toolboxDock"));
  toolbox_dock_->setWidget(toolbox_);
  addDockWidget(Qt::LeftDockWidgetArea, toolbox_dock_);

  browser_ = new PropertyBrowser(*canvas_, *dialogs_);
  connect(browser_, &QTableWidget::cellChanged, this, &ExpenseDesk::ScheduleChangeCheck);
  browser_dock_ = new QDockWidget(QStringLiteral("Properties"), this);
  browser_dock_->setObjectName(QStringLiteral("propertiesDock"));
  browser_dock_->setWidget(browser_);
  addDockWidget(Qt::RightDockWidgetArea, browser_dock_);
  toolbox_dock_->hide();
  browser_dock_->hide();

  row_status_ = new QLabel;
  row_status_->setObjectName(QStringLiteral("rowStatus"));
  file_status_ = new QLabel;
  statusBar()->addWidget(row_status_, 1);
  statusBar()->addPermanentWidget(file_status_);
}

void ExpenseDesk::BuildMenus() {
  // The menus' access keys stay clear of the panel's buttons (W, U, D, F, P, N, L).
  QMenu* file = menuBar()->addMenu(QStringLiteral("Fil&e"));
  QAction* open_database = file->addAction(QStringLiteral("Open &database..."));
  open_database->setShortcut(QKeySequence::Open);
  connect(open_database, &QAction::triggered, this, [this] {
    QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open expense database"), QString::fromStdString(database_path_),
        QStringLiteral("Expense databases (*.db);;All files (*)"));
    if (!path.isEmpty()) OpenDatabase(path.toStdString());
  });
  QAction* open_form = file->addAction(QStringLiteral("&Open form..."));
  connect(open_form, &QAction::triggered, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open form"),
                                                QString::fromStdString(form_path_),
                                                QStringLiteral("Forms (*.form);;All files (*)"));
    if (!path.isEmpty()) OpenForm(path.toStdString());
  });
  QAction* save = file->addAction(QStringLiteral("&Save form"));
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, [this] { SaveForm(); });
  QAction* save_as = file->addAction(QStringLiteral("Save form &as..."));
  connect(save_as, &QAction::triggered, this, [this] {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save form as"),
                                                QString::fromStdString(form_path_),
                                                QStringLiteral("Forms (*.form)"));
    if (!path.isEmpty()) SaveForm(path.toStdString());
  });
  file->addSeparator();
  QAction* register_library = file->addAction(QStringLiteral("&Register library..."));
  connect(register_library, &QAction::triggered, this, [this] {
    QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Register component library"), QString(),
        QStringLiteral("Component libraries (*.ocx *.dll);;All files (*)"));
    if (!path.isEmpty()) RegisterLibrary(path.toStdString());
  });
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QMenu* mode = menuBar()->addMenu(QStringLiteral("&Mode"));
  design_action_ = mode->addAction(QStringLiteral("&Design mode"));
  design_action_->setCheckable(true);
  design_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  // The signal carries the state wanted. With design ticked on while the form runs, true != false
  // holds and the mode is switched; when the canvas is already in the wanted mode nothing happens.
  connect(design_action_, &QAction::toggled, this, [this](bool on) {
    if (on != !canvas_->user_mode()) SetDesignMode(on);
  });
}

void ExpenseDesk::ReportLibraryProblems() {
  try {
    std::vector<CatalogProblem> problems = catalog_.Verify();
    for (const CatalogProblem& problem : problems)
      ReportError(*dialogs_,
                  QStringLiteral("The library %1 of %2 does not load")
                      .arg(QString::fromStdString(problem.library_path),
                           QString::fromStdString(problem.prog_id)),
                  ComError(automation::error_number::kCantCreateObject,
                           automation::Utf16FromUtf8(problem.library_path),
                           automation::Utf16FromUtf8(problem.why)));
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("The component registry cannot be read"), error);
  }
}

// Rebuilds the whole list, at start and again after RegisterLibrary succeeds. Creating an item
// with toolbox_ as its parent also inserts it and gives the list its ownership. A class without a
// picture is listed by name alone.
void ExpenseDesk::FillToolbox() {
  toolbox_->clear();
  try {
    for (const automation::RegistryEntry& entry : catalog_.Controls()) {
      QImage picture = catalog_.ToolboxBitmap(entry);
      auto* item = new QListWidgetItem(QString::fromStdString(entry.class_name), toolbox_);
      item->setData(Qt::UserRole, QString::fromStdString(entry.prog_id));
      item->setToolTip(QStringLiteral("%1\n%2").arg(QString::fromStdString(entry.prog_id),
                                                    QString::fromStdString(entry.library_path)));
      if (!picture.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(picture.scaled(32, 30, Qt::KeepAspectRatio))));
    }
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("The component registry cannot be read"), error);
  }
}

void ExpenseDesk::StartForm() {
  FormDocument form = DefaultForm();
  std::error_code missing;
  if (std::filesystem::exists(form_path_, missing)) {
    try {
      form = LoadFormFile(form_path_);
    } catch (const ComError& error) {
      // The file stays as it is: nothing is saved over it unless asked.
      ReportError(*dialogs_, QStringLiteral("The desk starts with its default form"), error);
    }
  }
  canvas_->Start(form, /*run=*/true);
}

// Finds an event's number by name in the control's own source interface, so the desk holds no
// fixed numbers. A null control, a control with no source interface and an unknown name all give
// DISPID_UNKNOWN, which stands for no member.
automation::DISPID ExpenseDesk::EventId(HostedControl* control, const char16_t* name) const {
  const automation::InterfaceDescription* events = control ? control->source_interface() : nullptr;
  const automation::MemberDescription* member =
      events ? automation::FindMemberByName(*events, name) : nullptr;
  return member ? member->dispid : automation::DISPID_UNKNOWN;
}

// Runs after each form load, in both modes, and starts from null so that nothing of the previous
// form is used. In design mode no handler is attached and no database opened; the fields are
// emptied and the tool docks shown. Either control may be missing from a form, and the other still
// works.
void ExpenseDesk::WireFormCode() {
  expense_ = nullptr;
  timer_ = nullptr;
  const bool run = canvas_->user_mode();
  record_panel_->setEnabled(run);
  reminder_->parentWidget()->setEnabled(run);
  toolbox_dock_->setVisible(!run);
  browser_dock_->setVisible(!run);
  if (!run) {
    for (QLineEdit* field : fields_) field->clear();
    row_status_->setText(
        QStringLiteral("Design mode: place, move and size the controls; "
                       "edit their properties on the right"));
    UpdateTitle();
    return;
  }
  expense_ = canvas_->FindByProgId(kExpensePanel);
  timer_ = canvas_->FindByProgId(kTriggerTimer);
  if (expense_ != nullptr) {
    // Attached before BindDatabase, so that events fired while the database opens and the first
    // row is fetched already reach OnExpenseEvent and fill the fields.
    expense_->set_event_handler([this](std::u16string_view, automation::DISPID id,
                                       std::span<Variant> args) { OnExpenseEvent(id, args); });
    BindDatabase();
  } else {
    row_status_->setText(QStringLiteral("The form has no expense panel"));
  }
  if (timer_ != nullptr) {
    timer_->set_event_handler([this](std::u16string_view, automation::DISPID id,
                                     std::span<Variant>) { OnTimerEvent(id); });
    ShowReminderTime();
    try {
      // A restored timer waits for its container to start it.
      automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
    } catch (const ComError& error) {
      ReportError(*dialogs_, QStringLiteral("The reminder timer did not start"), error);
    }
  }
  UpdateTitle();
}

// Gives the panel and the row counter the same file. A panel that cannot open it is reported, yet
// the rest still runs, so the fields no longer show the previous database's record.
void ExpenseDesk::BindDatabase() {
  if (expense_ == nullptr) return;
  try {
    automation::PutProperty(expense_->dispatch(), u"strDatabaseName",
                            Variant::Utf8String(database_path_));
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("Could not open the database %1")
                    .arg(QString::fromStdString(database_path_)),
                error);
  }
  try {
    rows_.Open(database_path_);
  } catch (const ComError& error) {
    rows_.Close();
    std::fprintf(stderr, "The row count is unavailable: %s\n",
                 FormatError(error).toUtf8().constData());
  }
  for (QLineEdit* field : fields_) field->clear();
  UpdateStatus();
  // Show the first row, as a click on First would.
  if (HostedWidget* first = expense_->FindWidget(u"cmdFirst"))
    if (auto* button = qobject_cast<QPushButton*>(first->widget())) button->click();
}

// Answers the panel's two events the desk uses; others are ignored. DataChanged means the panel's
// data is new, so fields and status are read again. ValidateData asks before a change is made: the
// first argument is the answer, passed by reference, and the second is the kind of change.
void ExpenseDesk::OnExpenseEvent(automation::DISPID id, std::span<Variant> args) {
  if (id == EventId(expense_, u"DataChanged")) {
    ShowRecord();
    UpdateStatus();
    return;
  }
  if (id != EventId(expense_, u"ValidateData") || args.empty()) return;
  const int32_t change = args.size() > 1 ? args[1].ToLong() : 0;
  bool go_ahead;
  if (change == kChangeDelete || expense_->current_widget() == u"cmdDelete") {
    go_ahead =
        dialogs_->Confirm(QStringLiteral("Delete expense"),
                          QStringLiteral("Delete expense %1 (%2, %3)?")
                              .arg(fields_[0]->text(), fields_[2]->text(), fields_[3]->text()));
  } else {
    go_ahead = CopyFieldsIntoPanel();
  }
  // Leaving the argument alone lets the change go on. If the person declines a delete, go_ahead is
  // false and args[0] becomes 1, which the panel reads as cancel.
  if (!go_ahead) args[0] = Variant::Long(kResponseCancel);
}

// Puts the editable fields into the panel as text and leaves any conversion to it. The first
// refusal ends the copy: fields before it are already in the panel, the refused one gets the focus
// with its text selected, and false makes the caller cancel the change.
bool ExpenseDesk::CopyFieldsIntoPanel() {
  for (size_t i = 0; i < kRecordFields.size(); ++i) {
    if (!kRecordFields[i].editable) continue;
    try {
      automation::PutProperty(expense_->dispatch(), kRecordFields[i].property,
                              Variant::String(ToU16(fields_[i]->text())));
    } catch (const ComError& error) {
      dialogs_->ShowMessage(QStringLiteral("Expense not saved"),
                            QStringLiteral("%1 \"%2\" was refused: %3")
                                .arg(QString::fromUtf8(kRecordFields[i].label), fields_[i]->text(),
                                     ToQString(error.description())));
      fields_[i]->setFocus();
      fields_[i]->selectAll();
      return false;
    }
  }
  return true;
}

void ExpenseDesk::ShowRecord() {
  if (expense_ == nullptr) return;
  for (size_t i = 0; i < kRecordFields.size(); ++i) {
    try {
      fields_[i]->setText(ToQString(
          automation::GetProperty(expense_->dispatch(), kRecordFields[i].property).ToString()));
    } catch (const ComError& error) {
      fields_[i]->clear();
      ReportError(
          *dialogs_,
          QStringLiteral("Could not read %1").arg(QString::fromUtf8(kRecordFields[i].label)),
          error);
    }
  }
}

void ExpenseDesk::UpdateStatus() {
  if (expense_ == nullptr) return;
  if (!rows_.is_open()) {
    row_status_->setText(QStringLiteral("Row position unavailable"));
    return;
  }
  try {
    const int32_t id = automation::GetProperty(expense_->dispatch(), u"lngExpenseId").ToLong();
    // Row 3 among 12 gives "Row 3 of 12"; row 0 among 12 gives "No current row; 12 rows". The
    // count is tested first, so an empty table says "No rows" whatever the row.
    const RowCounter::Position position = rows_.Locate(id);
    QString text;
    if (position.count == 0) {
      text = QStringLiteral("No rows");
    } else if (position.row > 0) {
      text = QStringLiteral("Row %1 of %2").arg(position.row).arg(position.count);
    } else {
      text = QStringLiteral("No current row; %1 rows").arg(position.count);
    }
    if (!position.complete)
      text += QStringLiteral(" (counting stopped at a row that does not read)");
    row_status_->setText(text);
  } catch (const ComError& error) {
    row_status_->setText(QStringLiteral("Row position unavailable: %1").arg(FormatError(error)));
  }
}

QString ExpenseDesk::status_text() const {
  return row_status_->text();
}

void ExpenseDesk::UpdateTitle() {
  QString title = QStringLiteral("%1Expense desk \u2014 %2")
                      .arg(modified_shown_ ? QStringLiteral("*") : QString(),
                           QString::fromStdString(database_path_));
  if (canvas_ && !canvas_->user_mode()) title += QStringLiteral(" [design]");
  setWindowTitle(title);
  file_status_->setText(QStringLiteral("Form: %1").arg(QString::fromStdString(form_path_)));
}

void ExpenseDesk::ShowReminderTime() {
  if (timer_ == nullptr) return;
  try {
    const automation::DATE trigger =
        automation::GetProperty(timer_->dispatch(), u"TimeToTrigger").ToDate();
    // TimeToTrigger may carry a day as well. Only hour, minute and second are copied over, so the
    // field shows the time alone; 17.0 / 24.0 comes out as 17:00:00, that is 5 PM.
    automation::DateParts parts = automation::PartsFromDate(trigger);
    automation::DateParts time_of_day;
    time_of_day.hour = parts.hour;
    time_of_day.minute = parts.minute;
    time_of_day.second = parts.second;
    // Midnight is shown as an empty field, so it cannot be told from no reminder time by looking
    // at it.
    const bool midnight = parts.hour == 0 && parts.minute == 0 && parts.second == 0;
    reminder_->setText(midnight ? QString()
                                : ToQString(automation::FormatGeneralDate(
                                      *automation::DateFromParts(time_of_day))));
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("Could not read the reminder time"), error);
  }
}

void ExpenseDesk::ApplyReminderTime() {
  if (timer_ == nullptr) return;
  try {
    automation::PutProperty(timer_->dispatch(), u"TimeToTrigger",
                            Variant::String(ToU16(reminder_->text())));
    automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
    statusBar()->showMessage(QStringLiteral("Reminder set for %1").arg(reminder_->text()), 5000);
  } catch (const ComError& error) {
    dialogs_->ShowError(
        QStringLiteral("The reminder time \"%1\" was refused").arg(reminder_->text()), error);
  }
  // Read back in both cases: a refused text gives way to the time the timer still holds, and an
  // accepted one appears in the standard format.
  ShowReminderTime();
}

void ExpenseDesk::OnTimerEvent(automation::DISPID id) {
  if (id != EventId(timer_, u"ExtendedTimerPop")) return;
  ++reminders_shown_;
  const QString text =
      QStringLiteral("It is %1: time to submit your expenses.")
          .arg(reminder_->text().isEmpty() ? QStringLiteral("time") : reminder_->text());
  // The status bar keeps the text for up to an hour, 60 * 60 * 1000 milliseconds, so it can still
  // be read after the message is dismissed. The timer is started again only once ShowMessage has
  // returned.
  statusBar()->showMessage(text, 60 * 60 * 1000);
  dialogs_->ShowMessage(QStringLiteral("Expense reminder"), text);
  try {
    // Again tomorrow at the same time.
    automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("The reminder timer did not restart"), error);
  }
}

// The new path is kept even when the panel refuses the file. In design mode expense_ is null and
// BindDatabase returns at once; the database is opened when the form next runs.
void ExpenseDesk::OpenDatabase(const std::string& path) {
  database_path_ = path;
  UpdateTitle();
  BindDatabase();
}

bool ExpenseDesk::OpenForm(const std::string& path) {
  // Asked before the file is read, so that a form saved now and opened again is read as saved.
  if (!SaveChangesFirst()) return false;
  FormDocument form;
  try {
    // Read into a local first: a damaged file leaves the current form, its path and its change
    // state as they were.
    form = LoadFormFile(path);
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("Could not open the form"), error);
    return false;
  }
  form_path_ = path;
  // Must come before Load, because formLoaded copies this flag into loaded_with_changes_ and would
  // mark the new form as changed.
  design_has_changes_ = false;
  canvas_->set_design(form);
  canvas_->Load(form);
  UpdateTitle();
  return true;
}

// An empty path saves to form_path_. The baseline for later comparisons is taken from the very
// document that was written, not from a second canvas_->Save(). A failed write leaves both flags
// and saved_text_ alone, so the form still counts as changed.
bool ExpenseDesk::SaveForm(const std::string& path) {
  const std::string target = path.empty() ? form_path_ : path;
  try {
    FormDocument form = canvas_->Save();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ignored);
    SaveFormFile(target, form);
    // What was saved is the design to come back to.
    if (canvas_->user_mode()) canvas_->set_design(form);
    design_has_changes_ = false;
    loaded_with_changes_ = false;
    TakeSavedState(SerializeForm(form));
  } catch (const ComError& error) {
    ReportError(*dialogs_, QStringLiteral("The form was not saved"), error);
    return false;
  }
  // Changed only after the file is written, so a failed save under a new name keeps the old path.
  // TakeSavedState refreshed the title with the old path, hence the second UpdateTitle.
  form_path_ = target;
  UpdateTitle();
  statusBar()->showMessage(QStringLiteral("Form saved to %1").arg(QString::fromStdString(target)),
                           5000);
  return true;
}

// Compares what saving would write now with the text last taken, so an edit that is changed back
// counts as none. The flag comes first because after a mode switch saved_text_ may itself hold
// unsaved changes.
bool ExpenseDesk::HasUnsavedChanges() {
  if (loaded_with_changes_) return true;
  try {
    return SerializeForm(canvas_->Save()) != saved_text_;
  } catch (const ComError&) {
    // A form that cannot be written now cannot be shown to equal the file.
    return true;
  }
}

// True means the caller may drop the form: nothing changed, the save worked, or the person chose
// to discard. Cancel and a failed save give false, and OpenForm and closeEvent then stop.
bool ExpenseDesk::SaveChangesFirst() {
  if (!HasUnsavedChanges()) return true;
  switch (dialogs_->AskToSave(QStringLiteral("Expense desk"),
                              QStringLiteral("Save changes to the form before closing?"))) {
    case SaveChoice::kSave:
      // A save that fails has said why; the form stays, with its changes.
      return SaveForm();
    case SaveChoice::kDiscard:
      return true;
    case SaveChoice::kCancel:
      break;
  }
  return false;
}

void ExpenseDesk::closeEvent(QCloseEvent* event) {
  if (SaveChangesFirst()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// The text just taken matches the form as it stands, so only changes carried over from before the
// load can still mark it as modified.
void ExpenseDesk::TakeSavedState(std::string text) {
  saved_text_ = std::move(text);
  modified_shown_ = loaded_with_changes_;
  UpdateTitle();
}

// Folds a burst of signals into one check. The flag is set at the first, and the zero timer fires
// once control is back in the event loop, so ten property changes in one handler cost a single
// comparison.
void ExpenseDesk::ScheduleChangeCheck() {
  if (change_check_pending_) return;
  change_check_pending_ = true;
  QTimer::singleShot(0, this, &ExpenseDesk::CheckForChanges);
}

void ExpenseDesk::CheckForChanges() {
  if (canvas_ == nullptr) return;
  // Not while a handler is still running (a question inside a click): the instances are in
  // the middle of an event, and their sets are read once it has returned.
  if (canvas_->events().busy()) {
    // change_check_pending_ stays true while this waits, so further signals do not start a second
    // chain of timers.
    QTimer::singleShot(100, this, &ExpenseDesk::CheckForChanges);
    return;
  }
  change_check_pending_ = false;
  modified_shown_ = HasUnsavedChanges();
  UpdateTitle();
}

// The tick is set from the mode the canvas ended up in, not from the argument. With its signals
// blocked, the action does not call back into this function through toggled.
void ExpenseDesk::SetDesignMode(bool design) {
  canvas_->SetUserMode(!design);
  const QSignalBlocker blocker(design_action_);
  design_action_->setChecked(!canvas_->user_mode());
}

bool ExpenseDesk::RegisterLibrary(const std::string& path) {
  try {
    catalog_.RegisterLibrary(path);
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("Could not register %1").arg(QString::fromStdString(path)), error);
    return false;
  }
  // Only the toolbox is refilled; the form on show is not reloaded. After a failure the list stays
  // as it was.
  FillToolbox();
  statusBar()->showMessage(QStringLiteral("Registered %1").arg(QString::fromStdString(path)), 5000);
  return true;
}

}  // namespace container
