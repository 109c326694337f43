// The expense desk's window: the shell around the form a person works in. It holds the canvas
// with the form (the expense panel bound to the database, the address panel, the trigger
// timer), the record editor and the reminder's time field beside it, the menus, the status
// line, and the docks (the toolbox and the property browser in design mode, the summary in run
// mode). It opens and saves the form file and tells of its unsaved changes; what the desk does
// on the controls' events is the form controller's (form_controller.h).
#ifndef EXPENSE_DESK_EXPENSE_DESK_H_
#define EXPENSE_DESK_EXPENSE_DESK_H_

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

#include "automation/date_time.h"
#include "container/component_catalog.h"
#include "container/design_history.h"
#include "container/form_file.h"
#include "container/user_dialogs.h"
#include "expense_desk/desk_settings.h"
#include "expense_desk/form_controller.h"
#include "expense_desk/record_editor.h"
#include "expense_desk/row_counter.h"

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QListWidget;
class QDockWidget;
class QPrinter;

namespace container {

class FormCanvas;
class LedgerExports;
struct ReportedRows;
class LedgerView;
class PanelMover;
class StaleRecordNotice;
class PropertyBrowser;
class SummaryView;

struct DeskOptions {
  std::string database_path;                 // empty: expenses.db in DeskDataFolder()
  std::string form_path;                     // empty: desk.form in DeskDataFolder()
  UserDialogs* dialogs = nullptr;            // null: message boxes
  const automation::Clock* clock = nullptr;  // null: the system clock
  double dots_per_inch = 0;                  // 0: the screen's logical DPI
  // Component libraries to register when the registry does not have them yet: where the
  // install rule puts them. Empty: lib/expense-components beside the program's bin folder.
  std::string components_folder;
  // Where the desk remembers its window, its docks, the last database and form and the recent
  // databases between runs (desk_settings.h); the program passes DeskSettingsPath(). Empty:
  // nothing is read or remembered (tests, benchmarks). An empty database_path or form_path
  // then means the one last opened, while it is still there.
  std::string settings_path;
  // Asks where File > Print ledger prints, on a printer set up as the print dialog would leave
  // it; false: not printed. Null: the print dialog over the window.
  std::function<bool(QPrinter&)> choose_printer;
};

class ExpenseDesk : public QMainWindow {
  Q_OBJECT

 public:
  explicit ExpenseDesk(DeskOptions options, QWidget* parent = nullptr);
  ~ExpenseDesk() override;

  // The menu commands.
  // False when `path` cannot be opened: the error is shown once and the desk stays on the
  // database it had open.
  bool OpenDatabase(const std::string& path);
  // False when the file cannot be read (the error is shown) or the person chose to keep the
  // form with its unsaved changes; the form then stays as it was.
  bool OpenForm(const std::string& path);
  bool SaveForm(const std::string& path = std::string());
  void SetDesignMode(bool design);
  bool RegisterLibrary(const std::string& path);

  // True when the form, as saving would write it now, differs from what was last opened or
  // saved (or holds design changes not yet saved). Reads every instance's property set.
  bool HasUnsavedChanges();
  // Before the form goes: with unsaved changes, asks to save them. True when the form may go
  // (nothing to save, saved, or discarded); false on Cancel or when the save failed.
  bool SaveChangesFirst();

  FormCanvas& canvas() { return *canvas_; }
  PropertyBrowser& property_browser() { return *browser_; }
  QListWidget& toolbox() { return *toolbox_; }
  RecordEditor& record() const { return *record_; }
  RowCounter& row_counter() { return controller_->rows(); }
  FormController& form() { return *controller_; }
  DesignHistory& design_history() { return *history_; }
  SummaryView& summary() const { return *summary_; }
  QDockWidget* summary_dock() const { return summary_dock_; }
  LedgerView& ledger() const { return *ledger_; }
  QDockWidget* ledger_dock() const { return ledger_dock_; }
  PanelMover& panel_mover() const { return *mover_; }
  StaleRecordNotice& stale_notice() const { return *stale_notice_; }
  // Shows the ledger (View > Ledger) and puts the focus in its search field (Ctrl+F) or its
  // "Go to expense ID" field (Ctrl+G).
  void ShowLedger();
  // File > Export ledger as CSV / as PDF: the ledger's rows (its filter and order) into the
  // file; File > Print ledger: the same report as the PDF on the printer chosen in the print
  // dialog (DeskOptions::choose_printer). Each is written or painted off the window's thread
  // (ledger_exports.h); `exportFinished` tells when it is done (the status line says what was
  // written or how many pages were printed, or the error is shown). False when nothing was
  // started: no database, an export or print still running, or the print dialog cancelled.
  bool ExportLedger(const std::string& csv_path);
  bool ExportLedgerPdf(const std::string& pdf_path);
  bool PrintLedger();
  bool exporting() const;

 signals:
  void exportFinished(bool written);

 public:
  QLineEdit* reminder_field() const { return reminder_; }
  QString status_text() const;
  const std::string& database_path() const { return controller_->database_path(); }
  const std::string& form_path() const { return form_path_; }
  // What the desk remembers (as of the last change); whether the window took its place and size
  // from there (else the program sizes it).
  const DeskSettings& settings() const { return settings_; }
  bool restored_geometry() const { return restored_geometry_; }
  // File > Recent databases: opens `path`, or, when that file is gone, says so and takes it off
  // the list. False when nothing was opened.
  bool OpenRecentDatabase(const std::string& path);
  QMenu* recent_menu() const { return recent_menu_; }

 protected:
  // Closing the window (File > Quit too) asks to save the record's changes, then the form's.
  void closeEvent(QCloseEvent* event) override;
  // Alt+F: the panel's First while the focus is on the form, the File menu elsewhere.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void FillToolbox();
  void StartForm();
  // The canvas loaded the form: the docks and the side panel for its mode, then the form's
  // code wired (run mode) or let go (design mode).
  void OnFormLoaded();
  void ShowMode(bool run);
  // The ledger's rows in view, as an export or a print hands them on.
  ReportedRows RowsInView() const;
  // The ledger's parts wired to the form's code (once the controller stands).
  void WireLedger();
  void UpdateTitle();
  // The form as it stands is the one on file: what later changes are measured against.
  void TakeSavedState(std::string text);
  // The title's mark follows the form; checked once the current event is done.
  void ScheduleChangeCheck();
  void CheckForChanges();
  // The settings file: read at the start (a broken one is named on standard error and
  // ignored), written whenever what it holds changes and when the window closes.
  void ReadSettings();
  void RestoreWindowSettings();
  void SaveSettings();
  void FillRecentMenu();

  DeskOptions options_;
  std::string form_path_;
  ComponentCatalog catalog_;
  MessageBoxDialogs message_boxes_;
  UserDialogs* dialogs_;
  FormCanvas* canvas_ = nullptr;
  PropertyBrowser* browser_ = nullptr;
  QListWidget* toolbox_ = nullptr;
  QDockWidget* toolbox_dock_ = nullptr;
  QDockWidget* browser_dock_ = nullptr;
  QDockWidget* summary_dock_ = nullptr;
  SummaryView* summary_ = nullptr;
  QDockWidget* ledger_dock_ = nullptr;
  LedgerView* ledger_ = nullptr;
  PanelMover* mover_ = nullptr;
  StaleRecordNotice* stale_notice_ = nullptr;
  std::unique_ptr<LedgerExports> exports_;
  // Whether the ledger shows in run mode: as the person left it when design mode hid it.
  bool ledger_wanted_ = false;
  // Whether the summary shows in run mode: as the person left it when design mode hid it.
  bool summary_wanted_ = true;
  bool was_run_ = false;      // the form's code was last wired in run mode
  bool docks_sized_ = false;  // the design docks had their first width
  RecordEditor* record_ = nullptr;
  QLineEdit* reminder_ = nullptr;
  QLabel* row_status_ = nullptr;
  QLabel* file_status_ = nullptr;
  QAction* design_action_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QAction* undo_action_ = nullptr;
  QAction* redo_action_ = nullptr;
  std::unique_ptr<DesignHistory> history_;
  QWidget* side_panel_ = nullptr;  // the record and the reminder: run mode only
  std::unique_ptr<FormController> controller_;
  DeskSettings settings_;
  bool restored_geometry_ = false;
  QMenu* recent_menu_ = nullptr;
  QString start_note_;  // said in the status line once the window stands

  // Unsaved changes. The form's text as saving would write it, taken when the instances were
  // loaded or last saved; the address typed into a text box comes with no notice, so only this
  // comparison sees every change. Run mode starts from the design, so design changes not yet
  // saved are carried across the switch.
  std::string saved_text_;
  bool loaded_with_changes_ = false;  // the instances came from a design with unsaved changes
  bool design_has_changes_ = false;   // the design to return to differs from the file
  bool change_check_pending_ = false;
  bool modified_shown_ = false;  // what the title says
};

}  // namespace container

#endif  // EXPENSE_DESK_EXPENSE_DESK_H_
