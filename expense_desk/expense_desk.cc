#include "expense_desk/expense_desk.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDockWidget>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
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
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "automation/date_time.h"
#include "automation/host/client.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/property_browser.h"
#include "database_engine/server_name.h"
#include "expense_desk/sample_database.h"
#include "expense_desk/summary_view.h"

namespace container {

using automation::ComError;
using automation::Variant;

namespace {

// How the desk names a database to people: a server's URI with its password masked.
QString ShownDatabase(const std::string& name) {
  return QString::fromStdString(database_engine::MaskedServerName(name));
}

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

// What to do about a library that does not load.
QString LibraryFix(const std::string& library_path) {
  const QString file = QString::fromStdString(library_path);
  std::error_code ignored;
  if (!std::filesystem::exists(library_path, ignored))
    return QStringLiteral(
               "The file %1 is missing. Build or copy it back, or register the library where "
               "it lies now with File > Register library; \"regcomp unregister %1\" removes "
               "the entries of the missing file.")
        .arg(file);
  return QStringLiteral(
             "Register it again with File > Register library (or \"regcomp register %1\") once "
             "the reason under Details is mended.")
      .arg(file);
}

}  // namespace

FormDocument ExpenseDesk::DefaultForm() {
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

ExpenseDesk::ExpenseDesk(DeskOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      message_boxes_(this),
      dialogs_(options_.dialogs ? options_.dialogs : &message_boxes_) {
  setObjectName(QStringLiteral("expenseDesk"));
  database_path_ = options_.database_path.empty()
                       ? (std::filesystem::path(DeskDataFolder()) / "expenses.db").string()
                       : options_.database_path;
  form_path_ = options_.form_path.empty()
                   ? (std::filesystem::path(DeskDataFolder()) / "desk.form").string()
                   : options_.form_path;
  setWindowIcon(QIcon(QStringLiteral(":/expense-desk.png")));
  BuildWindow();
  BuildMenus();
  RegisterInstalledComponents();
  ReportLibraryProblems();
  try {
    EnsureSampleDatabase(database_path_, catalog_.registry());
  } catch (const ComError& error) {
    ReportError(
        *dialogs_,
        QStringLiteral("The sample database %1 could not be made; the desk starts without rows. "
                       "Open another with File > Open database.")
            .arg(ShownDatabase(database_path_)),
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
  connect(canvas_, &FormCanvas::aboutToClear, this, [this] {
    expense_ = nullptr;
    timer_ = nullptr;
  });
  history_ = std::make_unique<DesignHistory>(*canvas_);
  connect(canvas_, &FormCanvas::formLoaded, this, [this] {
    if (history_->restoring()) {
      // An undo or redo: the file is what it was, and the design now differs from it or not.
      WireFormCode();
      ScheduleChangeCheck();
      return;
    }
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
  // Removing asks nothing; the way back is said instead.
  connect(canvas_, &FormCanvas::controlRemoved, this, [this](const QString& name) {
    statusBar()->showMessage(
        QStringLiteral("%1 removed; Edit > Undo (Ctrl+Z) puts it back").arg(name), 10000);
  });
  connect(canvas_, &FormCanvas::aboutToSwitchMode, this, [this](bool run) {
    // Run mode starts from the design as it stands; going back restores the design saved
    // then, so only the design's own changes are carried.
    if (run) design_has_changes_ = HasUnsavedChanges();
  });

  auto* scroll = new QScrollArea;
  scroll->setWidget(canvas_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);

  record_ = new RecordEditor;
  record_panel_ = record_;
  auto* blank = new QPushButton(QStringLiteral("&Blank"));
  blank->setObjectName(QStringLiteral("blankRecord"));
  blank->setToolTip(QStringLiteral("Empty the fields to start a new expense, then press New"));
  connect(blank, &QPushButton::clicked, this, &ExpenseDesk::BlankRecord);
  qobject_cast<QFormLayout*>(record_->layout())->addRow(QString(), blank);

  auto* reminder_box = new QGroupBox(QStringLiteral("Reminder"));
  auto* reminder_layout = new QHBoxLayout(reminder_box);
  reminder_ = new QLineEdit;
  reminder_->setObjectName(QStringLiteral("reminderTime"));
  reminder_->setPlaceholderText(QStringLiteral("e.g. 5:00 PM"));
  auto* set_reminder = new QPushButton(QStringLiteral("Se&t"));
  set_reminder->setObjectName(QStringLiteral("setReminder"));
  auto* reminder_label = new QLabel(QStringLiteral("Submit e&xpenses at"));
  reminder_label->setBuddy(reminder_);
  reminder_layout->addWidget(reminder_label);
  reminder_layout->addWidget(reminder_, 1);
  reminder_layout->addWidget(set_reminder);
  connect(reminder_, &QLineEdit::returnPressed, this, &ExpenseDesk::ApplyReminderTime);
  connect(set_reminder, &QPushButton::clicked, this, &ExpenseDesk::ApplyReminderTime);

  auto* side_panel = new QWidget;
  side_panel_ = side_panel;
  side_panel->setMinimumWidth(320);
  side_panel->setMaximumWidth(420);
  auto* side = new QVBoxLayout(side_panel);
  side->setContentsMargins(0, 0, 0, 0);
  side->addWidget(record_);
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

  summary_ = new SummaryView;
  // A walk of the table reads while the next change wants to write: the totals are asked for
  // a moment after a change, so a quick run of changes is totalled once, after the last.
  summary_refresh_ = new QTimer(this);
  summary_refresh_->setSingleShot(true);
  summary_refresh_->setInterval(300);
  connect(summary_refresh_, &QTimer::timeout, this, &ExpenseDesk::RefreshSummary);
  summary_dock_ = new QDockWidget(QStringLiteral("Summary"), this);
  summary_dock_->setObjectName(QStringLiteral("summaryDock"));
  summary_dock_->setWidget(summary_);
  addDockWidget(Qt::BottomDockWidgetArea, summary_dock_);

  row_status_ = new QLabel;
  row_status_->setObjectName(QStringLiteral("rowStatus"));
  connect(&rows_, &RowCounter::changed, this, [this] {
    if (expense_ != nullptr) row_status_->setText(rows_.Text());
  });
  // Another program may add or delete rows; the count is asked again now and then (cheap when
  // nothing changed), and the position only when the count moved.
  auto* recount = new QTimer(this);
  recount->setInterval(5000);
  connect(recount, &QTimer::timeout, this, [this] {
    if (expense_ != nullptr && !rows_.busy()) rows_.Recount();
  });
  recount->start();
  file_status_ = new QLabel;
  statusBar()->addPermanentWidget(row_status_);
  statusBar()->addPermanentWidget(file_status_);
}

void ExpenseDesk::BuildMenus() {
  // File is on Alt+F, which the panel's First has too: the key goes to First while the focus
  // is on the form and opens File everywhere else (ExpenseDesk::eventFilter). The other menus'
  // access keys stay clear of the panel's buttons (W, U, D, P, N, L).
  file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
  QMenu* file = file_menu_;
  QAction* open_database = file->addAction(QStringLiteral("Open &database..."));
  open_database->setShortcut(QKeySequence::Open);
  connect(open_database, &QAction::triggered, this, [this] {
    QString path = ChooseFile(this, FileChoice::kOpen, QStringLiteral("Open expense database"),
                              QString::fromStdString(database_path_),
                              QStringLiteral("Expense databases (*.db);;All files (*)"));
    if (!path.isEmpty()) OpenDatabase(path.toStdString());
  });
  QAction* open_form = file->addAction(QStringLiteral("&Open form..."));
  connect(open_form, &QAction::triggered, this, [this] {
    QString path = ChooseFile(this, FileChoice::kOpen, QStringLiteral("Open form"),
                              QString::fromStdString(form_path_),
                              QStringLiteral("Forms (*.form);;All files (*)"));
    if (!path.isEmpty()) OpenForm(path.toStdString());
  });
  QAction* save = file->addAction(QStringLiteral("&Save form"));
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, [this] { SaveForm(); });
  QAction* save_as = file->addAction(QStringLiteral("Save form &as..."));
  connect(save_as, &QAction::triggered, this, [this] {
    QString path = ChooseFile(this, FileChoice::kSave, QStringLiteral("Save form as"),
                              QString::fromStdString(form_path_), QStringLiteral("Forms (*.form)"));
    if (!path.isEmpty()) SaveForm(path.toStdString());
  });
  file->addSeparator();
  QAction* register_library = file->addAction(QStringLiteral("&Register library..."));
  connect(register_library, &QAction::triggered, this, [this] {
    QString path =
        ChooseFile(this, FileChoice::kOpen, QStringLiteral("Register component library"), QString(),
                   QStringLiteral("Component libraries (*.ocx *.dll);;All files (*)"));
    if (!path.isEmpty()) RegisterLibrary(path.toStdString());
  });
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  undo_action_ = edit->addAction(QStringLiteral("&Undo"));
  undo_action_->setShortcut(QKeySequence::Undo);
  // What the status bar said of the step ("... removed; Edit > Undo puts it back") is over.
  connect(undo_action_, &QAction::triggered, this, [this] {
    statusBar()->clearMessage();
    history_->Undo();
  });
  redo_action_ = edit->addAction(QStringLiteral("&Redo"));
  redo_action_->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence::Redo});
  connect(redo_action_, &QAction::triggered, this, [this] {
    statusBar()->clearMessage();
    history_->Redo();
  });
  auto enable_history = [this] {
    const bool design = !canvas_->user_mode();
    undo_action_->setEnabled(design && history_->can_undo());
    redo_action_->setEnabled(design && history_->can_redo());
  };
  connect(history_.get(), &DesignHistory::changed, this, enable_history);
  connect(canvas_, &FormCanvas::formLoaded, this, enable_history);
  enable_history();

  QMenu* mode = menuBar()->addMenu(QStringLiteral("&Mode"));
  design_action_ = mode->addAction(QStringLiteral("&Design mode"));
  design_action_->setCheckable(true);
  design_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  connect(design_action_, &QAction::toggled, this, [this](bool on) {
    if (on != !canvas_->user_mode()) SetDesignMode(on);
  });

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QAction* show_summary = summary_dock_->toggleViewAction();
  show_summary->setText(QStringLiteral("&Summary"));
  show_summary->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  view->addAction(show_summary);
  QAction* refresh = view->addAction(QStringLiteral("&Refresh summary"));
  refresh->setShortcut(QKeySequence::Refresh);
  connect(refresh, &QAction::triggered, this, &ExpenseDesk::RefreshSummary);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* shortcuts = help->addAction(QStringLiteral("&Keyboard shortcuts"));
  shortcuts->setShortcut(QKeySequence::HelpContents);
  connect(shortcuts, &QAction::triggered, this,
          [this] { dialogs_->ShowMessage(QStringLiteral("Keyboard shortcuts"), ShortcutsText()); });
  QAction* about = help->addAction(QStringLiteral("&About Expense desk"));
  connect(about, &QAction::triggered, this,
          [this] { dialogs_->ShowMessage(QStringLiteral("About Expense desk"), AboutText()); });
  qApp->installEventFilter(this);
}

QString ExpenseDesk::AboutText() const {
  return QStringLiteral(
             "Expense desk %1\n\n"
             "Enter, browse and total expenses. The desk hosts four components:\n"
             "  Spendpanel (ctlExpenseDetail), the expense data panel\n"
             "  Ledgerkit (ExpenseDetail), the expense record class\n"
             "  Echoframe (ctlAddress), the address panel\n"
             "  Chimewatch (ctlChimewatch), the reminder timer\n\n"
             "Component registry: %2\n"
             "Database: %3\n"
             "Form: %4")
      .arg(QStringLiteral(EXPENSE_DESK_VERSION), QString::fromStdString(catalog_.registry().path()),
           QString::fromStdString(database_path_), QString::fromStdString(form_path_));
}

QString ExpenseDesk::ShortcutsText() {
  // No line longer than the message box is wide at 96 DPI: one that wraps reads as two.
  return QStringLiteral(
      "The expense panel\n"
      "  Alt+W  New        Alt+U  Update     Alt+D  Delete\n"
      "  Alt+F  First      Alt+P  Prev       Alt+N  Next      Alt+L  Last\n"
      "  (Alt+F opens the File menu when the focus is not on the form)\n\n"
      "The record\n"
      "  Alt+B  Blank: start a new expense, dated today\n"
      "  Alt+O  Employee ID   Alt+Y  Expense type   Alt+A  Amount spent\n"
      "  Alt+C  Description   Alt+R  Date purchased\n"
      "  Alt+Down  Open the calendar of the date purchased\n"
      "  Alt+X  Reminder time   Alt+T  Set the reminder\n\n"
      "The window\n"
      "  Ctrl+O  Open database     Ctrl+S  Save form     Ctrl+Q  Quit\n"
      "  Ctrl+D  Design mode       Ctrl+T  Summary\n"
      "  F5  Refresh the summary   F1  These shortcuts\n"
      "  Alt+F  File   Alt+E  Edit   Alt+M  Mode   Alt+V  View   Alt+H  Help\n\n"
      "Design mode\n"
      "  Ctrl+Z  Undo   Ctrl+Shift+Z  Redo\n"
      "  Delete  Remove the selected control");
}

bool ExpenseDesk::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
    return QMainWindow::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (key->key() != Qt::Key_F || key->modifiers() != Qt::AltModifier || widget == nullptr ||
      widget->window() != this)
    return QMainWindow::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken from the shortcut map, where File and First would cancel each other out; the key
    // press that follows is decided below.
    event->accept();
    return true;
  }
  QWidget* focus = QApplication::focusWidget();
  QPushButton* first = nullptr;
  if (expense_ != nullptr && focus != nullptr && canvas_->isAncestorOf(focus))
    if (HostedWidget* button = expense_->FindWidget(u"cmdFirst"))
      first = qobject_cast<QPushButton*>(button->widget());
  if (first != nullptr) {
    first->animateClick();
  } else {
    menuBar()->setActiveAction(file_menu_->menuAction());
  }
  return true;
}

void ExpenseDesk::RegisterInstalledComponents() {
  std::filesystem::path folder = options_.components_folder;
  if (folder.empty())
    folder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / ".." /
             "lib" / "expense-components";
  std::error_code failed;
  if (!std::filesystem::is_directory(folder, failed)) return;  // not an installed desk
  folder = std::filesystem::canonical(folder, failed);
  if (failed) return;
  std::vector<automation::RegistryEntry> registered;
  try {
    registered = catalog_.registry().Load();
  } catch (const ComError&) {
    // Reported by the check that follows.
    return;
  }
  std::vector<std::filesystem::path> libraries;
  for (const auto& file : std::filesystem::directory_iterator(folder, failed)) {
    const std::string extension = file.path().extension().string();
    if (extension == ".ocx" || extension == ".dll") libraries.push_back(file.path());
  }
  std::sort(libraries.begin(), libraries.end());
  for (const std::filesystem::path& library : libraries) {
    const bool known = std::any_of(registered.begin(), registered.end(), [&](const auto& entry) {
      std::error_code ignored;
      return std::filesystem::equivalent(entry.library_path, library, ignored);
    });
    if (known) continue;
    try {
      catalog_.RegisterLibrary(library.string());
      std::fprintf(stderr, "expense-desk: registered %s\n", library.c_str());
    } catch (const ComError& error) {
      ReportError(*dialogs_,
                  QStringLiteral("The installed library %1 could not be registered; the desk "
                                 "cannot use its components. Install it again, or register "
                                 "it with File > Register library.")
                      .arg(QString::fromStdString(library.string())),
                  error);
    }
  }
}

void ExpenseDesk::ReportLibraryProblems() {
  try {
    // One dialog for each library that does not load, whatever the number of its classes.
    std::map<std::string, std::vector<const CatalogProblem*>> by_library;
    const std::vector<CatalogProblem> problems = catalog_.Verify();
    for (const CatalogProblem& problem : problems)
      by_library[problem.library_path].push_back(&problem);
    for (const auto& [library, classes] : by_library) {
      QStringList names;
      for (const CatalogProblem* problem : classes) {
        names << QString::fromStdString(problem->prog_id);
        canvas_->MarkReported(problem->prog_id);
      }
      ReportError(
          *dialogs_,
          QStringLiteral("The component library %1 does not load, so %2 cannot be "
                         "used. %3")
              .arg(QString::fromStdString(library), names.join(QStringLiteral(", ")),
                   LibraryFix(library)),
          ComError(automation::error_number::kCantCreateObject, automation::Utf16FromUtf8(library),
                   automation::Utf16FromUtf8(classes.front()->why)));
    }
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("The component registry %1 cannot be read; no component can be "
                               "loaded until it is mended or removed.")
                    .arg(QString::fromStdString(catalog_.registry().path())),
                error);
  }
}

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
      ReportError(
          *dialogs_,
          QStringLiteral("The saved form could not be read, so the desk starts with its default "
                         "form. The file is left as it is until you save."),
          error);
    }
  }
  canvas_->Start(form, /*run=*/true);
}

automation::DISPID ExpenseDesk::EventId(HostedControl* control, const char16_t* name) const {
  const automation::InterfaceDescription* events = control ? control->source_interface() : nullptr;
  const automation::MemberDescription* member =
      events ? automation::FindMemberByName(*events, name) : nullptr;
  return member ? member->dispid : automation::DISPID_UNKNOWN;
}

void ExpenseDesk::WireFormCode() {
  expense_ = nullptr;
  timer_ = nullptr;
  const bool run = canvas_->user_mode();
  record_panel_->setEnabled(run);
  reminder_->parentWidget()->setEnabled(run);
  // Design mode gives the canvas the room.
  side_panel_->setVisible(run);
  if (!run && !history_->restoring()) history_->Reset();
  toolbox_dock_->setVisible(!run);
  browser_dock_->setVisible(!run);
  if (!run && !docks_sized_) {
    // The first time they show, the docks take what they need and the canvas the rest; later
    // they keep the width the person gave them.
    docks_sized_ = true;
    const int toolbox_width = std::max(140, toolbox_->sizeHintForColumn(0) + 16);
    resizeDocks({toolbox_dock_, browser_dock_}, {toolbox_width, 260}, Qt::Horizontal);
  }
  if (run) {
    summary_dock_->setVisible(summary_wanted_);
  } else {
    // Design mode gives the canvas the room; the summary comes back as it was left.
    if (was_run_) summary_wanted_ = !summary_dock_->isHidden();
    summary_dock_->hide();
    summary_->Clear();
  }
  was_run_ = run;
  if (!run) {
    record_->Clear();
    rows_.Close();
    row_status_->setText(
        QStringLiteral("Design mode: place, move and size the controls; "
                       "edit their properties on the right"));
    UpdateTitle();
    return;
  }
  expense_ = canvas_->FindByProgId(kExpensePanel);
  timer_ = canvas_->FindByProgId(kTriggerTimer);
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
    BindDatabase();
  } else {
    row_status_->setText(QStringLiteral("The form has no expense panel"));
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
      ReportError(*dialogs_,
                  QStringLiteral("The reminder could not be started; set its time again with Set."),
                  error);
    }
  }
  UpdateTitle();
}

void ExpenseDesk::BindDatabase() {
  if (std::optional<ComError> error = TryBindDatabase()) {
    ReportError(*dialogs_,
                QStringLiteral("The database %1 could not be opened. Choose another with "
                               "File > Open database, or check the file named under Details.")
                    .arg(ShownDatabase(database_path_)),
                *error);
  }
}

std::optional<ComError> ExpenseDesk::TryBindDatabase() {
  if (expense_ == nullptr) return std::nullopt;
  record_->Clear();
  try {
    automation::PutProperty(expense_->dispatch(), u"strDatabaseName",
                            Variant::Utf8String(database_path_));
  } catch (const ComError& error) {
    // One fault, one dialog: the panel holds no table, so its First is not pressed to fail
    // again.
    rows_.Close();
    summary_->Clear();
    row_status_->setText(QStringLiteral("No database open"));
    return error;
  }
  rows_.Open(database_path_);
  summary_->Refresh(database_path_);
  // Show the first row, as a click on First would.
  if (HostedWidget* first = expense_->FindWidget(u"cmdFirst"))
    if (auto* button = qobject_cast<QPushButton*>(first->widget())) button->click();
  return std::nullopt;
}

void ExpenseDesk::RefreshSummary() {
  if (expense_ != nullptr && rows_.is_open()) summary_->Refresh(database_path_);
}

void ExpenseDesk::BlankRecord() {
  record_->StartNew(automation::Now(options_.clock));
  statusBar()->showMessage(QStringLiteral("Fill in the new expense, then press New to add it"),
                           10000);
  if (QWidget* employee = record_->editor(RecordField::kEmployeeId)) employee->setFocus();
}

void ExpenseDesk::OnExpenseEvent(automation::DISPID id, std::span<Variant> args) {
  if (id == expense_ids_.data_changed) {
    OnDataChanged();
    return;
  }
  if (id != expense_ids_.validate_data || args.empty()) return;
  const int32_t change = args.size() > 1 ? args[1].ToLong() : 0;
  if (!AllowChange(expense_->current_widget(), change)) args[0] = Variant::Long(kResponseCancel);
}

bool ExpenseDesk::AllowChange(const std::u16string& button, int32_t change) {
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
    if (current_id == 0 || record_->is_blank()) {
      dialogs_->ShowMessage(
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
    delete_went_ahead_ = dialogs_->Confirm(
        QStringLiteral("Delete expense"),
        QStringLiteral("Delete expense %1 (%2)?").arg(current_id).arg(deleted_summary_));
    return delete_went_ahead_;
  }
  return CopyFieldsIntoPanel();
}

QString ExpenseDesk::StoredSummary() const {
  auto read = [this](RecordField field) {
    return automation::Invoke(expense_->dispatch(), expense_ids_.fields[static_cast<size_t>(field)],
                              automation::DISPATCH_PROPERTYGET);
  };
  try {
    return QStringLiteral("%1, %2").arg(ToQString(read(RecordField::kExpenseType).ToString()),
                                        MoneyText(read(RecordField::kAmountSpent).ToCurrency()));
  } catch (const ComError&) {
    return record_->Summary();  // what the person sees, when the panel cannot say
  }
}

bool ExpenseDesk::CopyFieldsIntoPanel() {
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
      put(i, record_->Value(field));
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
      dialogs_->ShowError(QStringLiteral("The expense was not saved. %1: %2.")
                              .arg(QString::fromUtf8(info.label), QString::fromUtf8(info.expected)),
                          error);
      if (QWidget* editor = record_->editor(field)) editor->setFocus();
      if (auto* line = qobject_cast<QLineEdit*>(record_->editor(field))) line->selectAll();
      return false;
    }
  }
  return true;
}

int32_t ExpenseDesk::ShowRecord() {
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
      ReportError(*dialogs_,
                  QStringLiteral("The expense's %1 could not be read; it is left empty.")
                      .arg(QString::fromUtf8(FieldInfo(static_cast<RecordField>(i)).label)),
                  error);
    }
  }
  record_->Show(values);
  try {
    return values[0].ToLong();
  } catch (const ComError&) {
    return 0;
  }
}

void ExpenseDesk::OnDataChanged() {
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
    said = QStringLiteral("Expense %1 added (%2)").arg(id).arg(record_->Summary());
  } else if (button == u"cmdUpdate") {
    move = RowMove::kUpdated;
    said = QStringLiteral("Expense %1 updated (%2)").arg(id).arg(record_->Summary());
  } else if (button == u"cmdDelete") {
    move = RowMove::kDeleted;
    said = QStringLiteral("Expense %1 deleted (%2)").arg(id_before_change_).arg(deleted_summary_);
    delete_went_ahead_ = false;
  }
  rows_.Saw(move, id);
  // A change moves the totals; a move does not.
  if (move == RowMove::kAdded || move == RowMove::kUpdated || move == RowMove::kDeleted ||
      move == RowMove::kUnknown)
    summary_refresh_->start();  // once the changes of a quick run of clicks are made
  if (!said.isEmpty()) statusBar()->showMessage(said, 10000);
}

QString ExpenseDesk::status_text() const {
  return row_status_->text();
}

void ExpenseDesk::UpdateTitle() {
  QString title =
      QStringLiteral("%1Expense desk \u2014 %2")
          .arg(modified_shown_ ? QStringLiteral("*") : QString(), ShownDatabase(database_path_));
  if (canvas_ && !canvas_->user_mode()) title += QStringLiteral(" [design]");
  setWindowTitle(title);
  // The file's name only: a long path would set the window's least width. The whole path is
  // in its tip and in Help > About.
  const QString form_path = QString::fromStdString(form_path_);
  file_status_->setText(
      QStringLiteral("Form: %1")
          .arg(QString::fromStdString(std::filesystem::path(form_path_).filename().string())));
  file_status_->setToolTip(form_path);
}

void ExpenseDesk::ShowReminderTime() {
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
    reminder_->setText(midnight ? QString()
                                : ToQString(automation::FormatGeneralDate(
                                      *automation::DateFromParts(time_of_day))));
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("The reminder time could not be read; set it again with Set."),
                error);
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
        QStringLiteral("The reminder time \"%1\" was not accepted. Enter a time of day such as "
                       "5:00 PM.")
            .arg(reminder_->text()),
        error);
  }
  ShowReminderTime();
}

void ExpenseDesk::OnTimerEvent(automation::DISPID id) {
  if (id != timer_ids_.timer_pop) return;
  ++reminders_shown_;
  const QString text =
      QStringLiteral("It is %1: time to submit your expenses.")
          .arg(reminder_->text().isEmpty() ? QStringLiteral("time") : reminder_->text());
  statusBar()->showMessage(text, 60 * 60 * 1000);
  dialogs_->ShowMessage(QStringLiteral("Expense reminder"), text);
  try {
    // Again tomorrow at the same time.
    automation::PutProperty(timer_->dispatch(), u"Enabled", Variant::Boolean(true));
  } catch (const ComError& error) {
    ReportError(
        *dialogs_,
        QStringLiteral("The reminder could not be set for tomorrow; set its time again with Set."),
        error);
  }
}

bool ExpenseDesk::OpenDatabase(const std::string& path) {
  const std::string previous = database_path_;
  database_path_ = path;
  std::optional<ComError> error = TryBindDatabase();
  if (error) {
    // Back to the database that was open; it opened before, and if it no longer does the
    // status line says so without a second dialog.
    database_path_ = previous;
    TryBindDatabase();
    ReportError(*dialogs_,
                QStringLiteral("The database %1 could not be opened; the desk stays on %2. Check "
                               "the file named under Details, or choose another.")
                    .arg(ShownDatabase(path), ShownDatabase(previous)),
                *error);
  }
  UpdateTitle();
  return !error;
}

bool ExpenseDesk::OpenForm(const std::string& path) {
  // Asked before the file is read, so that a form saved now and opened again is read as saved.
  if (!SaveChangesFirst()) return false;
  FormDocument form;
  try {
    form = LoadFormFile(path);
  } catch (const ComError& error) {
    ReportError(*dialogs_,
                QStringLiteral("The form could not be opened; the desk keeps the form it had."),
                error);
    return false;
  }
  form_path_ = path;
  design_has_changes_ = false;
  canvas_->set_design(form);
  canvas_->Load(form);
  UpdateTitle();
  return true;
}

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
    ReportError(
        *dialogs_,
        QStringLiteral("The form was not saved; your changes are still here. Save to another "
                       "place with File > Save form as."),
        error);
    return false;
  }
  form_path_ = target;
  UpdateTitle();
  statusBar()->showMessage(QStringLiteral("Form saved to %1").arg(QString::fromStdString(target)),
                           5000);
  return true;
}

bool ExpenseDesk::HasUnsavedChanges() {
  if (loaded_with_changes_) return true;
  try {
    return SerializeForm(canvas_->Save()) != saved_text_;
  } catch (const ComError&) {
    // A form that cannot be written now cannot be shown to equal the file.
    return true;
  }
}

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

void ExpenseDesk::TakeSavedState(std::string text) {
  saved_text_ = std::move(text);
  modified_shown_ = loaded_with_changes_;
  UpdateTitle();
}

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
    QTimer::singleShot(100, this, &ExpenseDesk::CheckForChanges);
    return;
  }
  change_check_pending_ = false;
  if (!canvas_->user_mode()) history_->Note();
  modified_shown_ = HasUnsavedChanges();
  UpdateTitle();
}

void ExpenseDesk::SetDesignMode(bool design) {
  statusBar()->clearMessage();  // what it said belongs to the mode being left
  canvas_->SetUserMode(!design);
  const QSignalBlocker blocker(design_action_);
  design_action_->setChecked(!canvas_->user_mode());
}

bool ExpenseDesk::RegisterLibrary(const std::string& path) {
  try {
    catalog_.RegisterLibrary(path);
  } catch (const ComError& error) {
    ReportError(
        *dialogs_,
        QStringLiteral("The library %1 could not be registered; the reason is under Details.")
            .arg(QString::fromStdString(path)),
        error);
    return false;
  }
  FillToolbox();
  statusBar()->showMessage(QStringLiteral("Registered %1").arg(QString::fromStdString(path)), 5000);
  return true;
}

}  // namespace container
