#include "expense_desk/expense_desk.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/property_browser.h"
#include "container/qt_text.h"
#include "database_engine/server_name.h"
#include "expense_desk/desk_dialogs.h"
#include "expense_desk/installed_components.h"
#include "expense_desk/ledger_exports.h"
#include "expense_desk/ledger_view.h"
#include "expense_desk/panel_mover.h"
#include "expense_desk/sample_database.h"
#include "expense_desk/server_wait_box.h"
#include "expense_desk/stale_record_notice.h"
#include "expense_desk/summary_view.h"

namespace container {

using automation::ComError;

ExpenseDesk::ExpenseDesk(DeskOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      message_boxes_(this),
      dialogs_(options_.dialogs ? options_.dialogs : &message_boxes_) {
  setObjectName(QStringLiteral("expenseDesk"));
  // A server that does not answer shows a box over this window instead of freezing it.
  AnswerServerWaitsOver(this);
  ReadSettings();
  // Given on the command line, else the one last opened while it is still there, else the
  // desk's own (a remembered file that is gone never becomes a new sample database).
  std::string database_path = options_.database_path;
  std::error_code missing;
  if (database_path.empty() && !settings_.database.empty()) {
    if (database_engine::IsServerName(settings_.database) ||
        std::filesystem::exists(settings_.database, missing)) {
      database_path = settings_.database;
    } else {
      start_note_ =
          QStringLiteral("The database last open, %1, is no longer there; this is the desk's own.")
              .arg(ShownDatabase(settings_.database));
      std::erase(settings_.recent_databases, settings_.database);
    }
  }
  if (database_path.empty())
    database_path = (std::filesystem::path(DeskDataFolder()) / "expenses.db").string();
  form_path_ = options_.form_path;
  if (form_path_.empty() && !settings_.form.empty() &&
      std::filesystem::exists(settings_.form, missing))
    form_path_ = settings_.form;
  if (form_path_.empty())
    form_path_ = (std::filesystem::path(DeskDataFolder()) / "desk.form").string();
  setWindowIcon(QIcon(QStringLiteral(":/expense-desk.png")));
  BuildWindow();
  exports_ = std::make_unique<LedgerExports>(*statusBar(), *dialogs_);
  connect(exports_.get(), &LedgerExports::finished, this, &ExpenseDesk::exportFinished);
  controller_ = std::make_unique<FormController>(
      FormController::Parts{canvas_, record_, reminder_, summary_, row_status_, statusBar(),
                            dialogs_, options_.clock},
      database_path);
  WireLedger();
  connect(record_, &RecordEditor::modifiedChanged, this, &ExpenseDesk::UpdateTitle);
  BuildMenus();
  std::filesystem::path components = options_.components_folder;
  if (components.empty())
    components = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                 ".." / "lib" / "expense-components";
  RegisterInstalledComponents(catalog_, components, *dialogs_);
  ReportLibraryProblems(catalog_, *canvas_, *dialogs_);
  try {
    EnsureSampleDatabase(database_path, catalog_.registry());
  } catch (const ComError& error) {
    ReportError(
        *dialogs_,
        QStringLiteral("The sample database %1 could not be made; the desk starts without rows. "
                       "Open another with File > Open database.")
            .arg(ShownDatabase(database_path)),
        error);
  }
  FillToolbox();
  StartForm();
  RestoreWindowSettings();
  NoteRecentDatabase(settings_, database_path);
  settings_.database = MayRemember(database_path) ? database_path : std::string();
  UpdateTitle();
  if (!start_note_.isEmpty()) statusBar()->showMessage(start_note_, 15000);
}

void ExpenseDesk::ReadSettings() {
  if (options_.settings_path.empty()) return;
  std::string problem;
  settings_ = ReadDeskSettings(options_.settings_path, &problem);
  // Never a reason not to start: the desk goes on with its defaults and writes the file anew.
  if (!problem.empty())
    std::fprintf(stderr, "expense-desk: %s; the desk starts with its default settings\n",
                 problem.c_str());
}

void ExpenseDesk::RestoreWindowSettings() {
  if (!settings_.geometry.isEmpty()) restored_geometry_ = restoreGeometry(settings_.geometry);
  if (!settings_.window_state.isEmpty() && restoreState(settings_.window_state))
    docks_sized_ = settings_.design_docks_sized;
  summary_wanted_ = settings_.summary_shown;
  ShowMode(canvas_->user_mode());  // the mode decides which docks show
}

void ExpenseDesk::SaveSettings() {
  if (options_.settings_path.empty()) return;
  settings_.geometry = saveGeometry();
  settings_.window_state = saveState();
  settings_.summary_shown = canvas_->user_mode() ? !summary_dock_->isHidden() : summary_wanted_;
  settings_.design_docks_sized = docks_sized_;
  settings_.form = form_path_;
  try {
    WriteDeskSettings(options_.settings_path, settings_);
  } catch (const ComError& error) {
    std::fprintf(stderr, "expense-desk: the settings were not saved: %s\n",
                 automation::Utf8FromUtf16(error.description()).c_str());
  }
}

void ExpenseDesk::FillRecentMenu() {
  recent_menu_->clear();
  int number = 0;
  for (const std::string& path : settings_.recent_databases) {
    ++number;
    QString shown = ShownDatabase(path);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action =
        recent_menu_->addAction(number < 10 ? QStringLiteral("&%1  %2").arg(number).arg(shown)
                                            : QStringLiteral("%1  %2").arg(number).arg(shown));
    connect(action, &QAction::triggered, this, [this, path] { OpenRecentDatabase(path); });
  }
  if (number == 0) recent_menu_->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
  recent_menu_->addSeparator();
  QAction* clear = recent_menu_->addAction(QStringLiteral("&Clear the list"));
  clear->setEnabled(number > 0);
  connect(clear, &QAction::triggered, this, [this] {
    settings_.recent_databases.clear();
    SaveSettings();
  });
}

bool ExpenseDesk::OpenRecentDatabase(const std::string& path) {
  std::error_code missing;
  if (!database_engine::IsServerName(path) && !std::filesystem::exists(path, missing)) {
    std::erase(settings_.recent_databases, path);
    SaveSettings();
    dialogs_->ShowMessage(QStringLiteral("Recent databases"),
                          QStringLiteral("The database %1 is no longer there, so it is taken off "
                                         "the list of recent databases.")
                              .arg(ShownDatabase(path)));
    return false;
  }
  return OpenDatabase(path);
}

ExpenseDesk::~ExpenseDesk() {
  AnswerServerWaitsOver(nullptr);
  // An export or print still running tells nobody when it ends.
  exports_.reset();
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
  connect(canvas_, &FormCanvas::aboutToClear, this, [this] { controller_->Release(); });
  history_ = std::make_unique<DesignHistory>(*canvas_);
  connect(canvas_, &FormCanvas::formLoaded, this, &ExpenseDesk::OnFormLoaded);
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
  auto* blank = new QPushButton(QStringLiteral("&Blank"));
  blank->setObjectName(QStringLiteral("blankRecord"));
  blank->setToolTip(QStringLiteral("Empty the fields to start a new expense, then press New"));
  connect(blank, &QPushButton::clicked, this, [this] { controller_->BlankRecord(); });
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
  connect(set_reminder, &QPushButton::clicked, this, [this] { controller_->ApplyReminderTime(); });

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
  summary_dock_ = new QDockWidget(QStringLiteral("Summary"), this);
  summary_dock_->setObjectName(QStringLiteral("summaryDock"));
  summary_dock_->setWidget(summary_);
  addDockWidget(Qt::BottomDockWidgetArea, summary_dock_);

  ledger_ = new LedgerView;
  ledger_->setObjectName(QStringLiteral("ledger"));
  ledger_dock_ = new QDockWidget(QStringLiteral("Ledger"), this);
  ledger_dock_->setObjectName(QStringLiteral("ledgerDock"));
  ledger_dock_->setWidget(ledger_);
  // Below the form, where the whole width is the table's, in a tab beside the summary: the form
  // keeps its room.
  addDockWidget(Qt::BottomDockWidgetArea, ledger_dock_);
  tabifyDockWidget(summary_dock_, ledger_dock_);
  ledger_dock_->hide();

  row_status_ = new QLabel;
  row_status_->setObjectName(QStringLiteral("rowStatus"));
  file_status_ = new QLabel;
  statusBar()->addPermanentWidget(row_status_);
  statusBar()->addPermanentWidget(file_status_);
}

void ExpenseDesk::WireLedger() {
  mover_ = new PanelMover(*controller_, ledger_->source());
  statusBar()->addWidget(mover_);
  connect(controller_.get(), &FormController::databaseBound, this,
          [this](const std::string& path) { ledger_->Open(path); });
  connect(controller_.get(), &FormController::panelRowShown, ledger_, &LedgerView::SetPanelRow);
  connect(ledger_, &LedgerView::activated, mover_, &PanelMover::MoveTo);
  connect(mover_, &PanelMover::finished, this, [this](bool reached) {
    if (!reached)
      statusBar()->showMessage(
          QStringLiteral("The panel stayed on expense %1").arg(controller_->PanelRowId()), 10000);
  });
  // Another program's commit, as the ledger's reader hears of it: the count and the summary
  // follow at once (the ledger reads its own rows again).
  stale_notice_ = new StaleRecordNotice(*controller_, ledger_->source(), *record_);
  qobject_cast<QVBoxLayout*>(side_panel_->layout())->insertWidget(0, stale_notice_);
  connect(controller_.get(), &FormController::panelRowShown, stale_notice_,
          &StaleRecordNotice::Dismiss);
  connect(ledger_, &LedgerView::changedElsewhere, this, [this] {
    if (controller_->bound_path().empty()) return;
    controller_->rows().Recount();
    controller_->RefreshSummary();
    stale_notice_->Check();
  });
  connect(controller_.get(), &FormController::panelAboutToWrite, ledger_,
          [this] { ledger_->source().YieldToAWrite(); });
  connect(ledger_dock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) ledger_->SetPanelRow(ledger_->model().marked_id());
  });
}

ReportedRows ExpenseDesk::RowsInView() const {
  return {controller_->bound_path(), ledger_->model().filter(), ledger_->model().order()};
}

bool ExpenseDesk::ExportLedger(const std::string& csv_path) {
  return !controller_->bound_path().empty() && exports_->ExportCsv(csv_path, RowsInView());
}

bool ExpenseDesk::ExportLedgerPdf(const std::string& pdf_path) {
  return !controller_->bound_path().empty() && exports_->ExportPdf(pdf_path, RowsInView());
}

bool ExpenseDesk::PrintLedger() {
  // Refused before the dialog: a printer chosen only to be turned away loses the person's time.
  if (controller_->bound_path().empty() || exports_->running()) return false;
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  const bool chosen =
      options_.choose_printer ? options_.choose_printer(*printer) : AskForPrinter(this, *printer);
  return chosen && exports_->Print(std::move(printer), RowsInView());
}

bool ExpenseDesk::exporting() const {
  return exports_->running();
}

void ExpenseDesk::ShowLedger() {
  if (!canvas_->user_mode()) return;
  ledger_dock_->show();
  ledger_dock_->raise();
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
    // A server's name is no place in the file system (and may carry a password).
    const std::string& current = database_path();
    QString path = ChooseFile(
        this, FileChoice::kOpen, QStringLiteral("Open expense database"),
        database_engine::IsServerName(current) ? QString() : QString::fromStdString(current),
        QStringLiteral("Expense databases (*.db);;All files (*)"));
    if (!path.isEmpty()) OpenDatabase(path.toStdString());
  });
  recent_menu_ = file->addMenu(QStringLiteral("Recent data&bases"));
  recent_menu_->setObjectName(QStringLiteral("recentDatabases"));
  connect(recent_menu_, &QMenu::aboutToShow, this, &ExpenseDesk::FillRecentMenu);
  FillRecentMenu();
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
  QAction* export_csv = file->addAction(QStringLiteral("&Export ledger as CSV..."));
  connect(export_csv, &QAction::triggered, this, [this] {
    const QString path = ChooseFile(this, FileChoice::kSave, QStringLiteral("Export the ledger"),
                                    QStringLiteral("expenses.csv"),
                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty()) ExportLedger(path.toStdString());
  });
  QAction* export_pdf = file->addAction(QStringLiteral("Export ledger as PD&F..."));
  connect(export_pdf, &QAction::triggered, this, [this] {
    const QString path = ChooseFile(this, FileChoice::kSave, QStringLiteral("Export the report"),
                                    QStringLiteral("expenses.pdf"),
                                    QStringLiteral("PDF files (*.pdf);;All files (*)"));
    if (!path.isEmpty()) ExportLedgerPdf(path.toStdString());
  });
  QAction* print = file->addAction(QStringLiteral("&Print ledger..."));
  print->setShortcut(QKeySequence::Print);
  connect(print, &QAction::triggered, this, &ExpenseDesk::PrintLedger);
  // One export or print at a time: the entries wait, greyed, while one runs.
  connect(exports_.get(), &LedgerExports::runningChanged, this, [=](bool running) {
    for (QAction* action : {export_csv, export_pdf, print}) action->setEnabled(!running);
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
  // Each key once: QKeySequence::Redo is Ctrl+Shift+Z itself on X11, and a key bound twice on
  // one action is an ambiguous shortcut that Qt answers with a warning and no redo.
  redo_action_->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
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
  QAction* show_ledger = ledger_dock_->toggleViewAction();
  show_ledger->setText(QStringLiteral("&Ledger"));
  show_ledger->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  view->addAction(show_ledger);
  // Shown in the tab beside the summary: brought to the front.
  connect(show_ledger, &QAction::triggered, this, [this](bool shown) {
    if (shown) QTimer::singleShot(0, ledger_dock_, &QDockWidget::raise);
  });
  connect(show_summary, &QAction::triggered, this, [this](bool shown) {
    if (shown) QTimer::singleShot(0, summary_dock_, &QDockWidget::raise);
  });
  QAction* find = view->addAction(QStringLiteral("&Find in the ledger"));
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] {
    ShowLedger();
    ledger_->FocusSearch();
  });
  QAction* go_to = view->addAction(QStringLiteral("&Go to expense ID"));
  go_to->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  connect(go_to, &QAction::triggered, this, [this] {
    ShowLedger();
    ledger_->FocusGoTo();
  });
  QAction* refresh = view->addAction(QStringLiteral("&Refresh summary"));
  refresh->setShortcut(QKeySequence::Refresh);
  connect(refresh, &QAction::triggered, this, [this] { controller_->RefreshSummary(); });

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* shortcuts = help->addAction(QStringLiteral("&Keyboard shortcuts"));
  shortcuts->setShortcut(QKeySequence::HelpContents);
  connect(shortcuts, &QAction::triggered, this,
          [this] { dialogs_->ShowMessage(QStringLiteral("Keyboard shortcuts"), ShortcutsText()); });
  QAction* about = help->addAction(QStringLiteral("&About Expense desk"));
  connect(about, &QAction::triggered, this, [this] {
    dialogs_->ShowMessage(QStringLiteral("About Expense desk"),
                          AboutText(catalog_.registry().path(), database_path(), form_path_));
  });
  qApp->installEventFilter(this);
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
  HostedControl* expense = controller_->expense_panel();
  if (expense != nullptr && focus != nullptr && canvas_->isAncestorOf(focus))
    if (HostedWidget* button = expense->FindWidget(u"cmdFirst"))
      first = qobject_cast<QPushButton*>(button->widget());
  if (first != nullptr) {
    first->animateClick();
  } else {
    menuBar()->setActiveAction(file_menu_->menuAction());
  }
  return true;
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
  FormDocument form = DefaultDeskForm();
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

void ExpenseDesk::OnFormLoaded() {
  ShowMode(canvas_->user_mode());
  controller_->Wire();
  UpdateTitle();
  if (history_->restoring()) {
    // An undo or redo: the file is what it was, and the design now differs from it or not.
    ScheduleChangeCheck();
    return;
  }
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
}

void ExpenseDesk::ShowMode(bool run) {
  record_->setEnabled(run);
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
    ledger_dock_->setVisible(ledger_wanted_);
  } else {
    // Design mode gives the canvas the room; the summary and the ledger come back as they
    // were left.
    if (was_run_) {
      summary_wanted_ = !summary_dock_->isHidden();
      ledger_wanted_ = !ledger_dock_->isHidden();
    }
    summary_dock_->hide();
    summary_->Clear();
    ledger_dock_->hide();
  }
  was_run_ = run;
}

QString ExpenseDesk::status_text() const {
  return row_status_->text();
}

void ExpenseDesk::UpdateTitle() {
  QString title = QStringLiteral("%1Expense desk \u2014 %2")
                      .arg(modified_shown_ || record_->modified() ? QStringLiteral("*") : QString(),
                           ShownDatabase(database_path()));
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

bool ExpenseDesk::OpenDatabase(const std::string& path) {
  const bool opened = controller_->OpenDatabase(path);
  UpdateTitle();
  if (opened) {
    NoteRecentDatabase(settings_, path);
    settings_.database = MayRemember(path) ? path : std::string();
    SaveSettings();
  }
  return opened;
}

bool ExpenseDesk::OpenForm(const std::string& path) {
  // Asked before the file is read, so that a form saved now and opened again is read as saved.
  if (!controller_->SettleRecordChanges() || !SaveChangesFirst()) return false;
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
  SaveSettings();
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
  SaveSettings();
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
  if (controller_->SettleRecordChanges() && SaveChangesFirst()) {
    SaveSettings();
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
  // Design mode lets go of the instances, and the record with them.
  if (design && canvas_->user_mode() && !controller_->SettleRecordChanges()) {
    const QSignalBlocker blocker(design_action_);
    design_action_->setChecked(false);
    return;
  }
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
