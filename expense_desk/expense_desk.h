// The expense desk: the form a person works in. It holds the expense panel bound to the
// database, a labelled field for each of the seven record values beside it, the address panel
// for the employee's address, and the trigger timer with a time field that brings up a
// reminder to submit expenses. The form's code is here: it shows the record in the fields on
// DataChanged, copies the fields into the panel on ValidateData and cancels the change with a
// message when the panel refuses a value, and asks before a delete.
#ifndef EXPENSE_DESK_EXPENSE_DESK_H_
#define EXPENSE_DESK_EXPENSE_DESK_H_

#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "automation/date_time.h"
#include "automation/variant.h"
#include "container/component_catalog.h"
#include "container/design_history.h"
#include "container/form_file.h"
#include "container/user_dialogs.h"
#include "expense_desk/record_editor.h"
#include "expense_desk/row_counter.h"

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QListWidget;
class QDockWidget;

namespace container {

class FormCanvas;
class HostedControl;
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
};

class ExpenseDesk : public QMainWindow {
  Q_OBJECT

 public:
  explicit ExpenseDesk(DeskOptions options, QWidget* parent = nullptr);
  ~ExpenseDesk() override;

  // The form the desk starts with when no form file has been saved yet.
  static FormDocument DefaultForm();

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
  // Applies the time field to the trigger timer and starts it.
  void ApplyReminderTime();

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
  RowCounter& row_counter() { return rows_; }
  DesignHistory& design_history() { return *history_; }
  SummaryView& summary() const { return *summary_; }
  QDockWidget* summary_dock() const { return summary_dock_; }
  // Totals the table afresh in the summary, off the window's thread.
  void RefreshSummary();
  // Empties the record's fields to start a new expense (the Blank command); the purchase date
  // starts at today's, by the desk's clock.
  void BlankRecord();
  QLineEdit* reminder_field() const { return reminder_; }
  QString status_text() const;
  const std::string& database_path() const { return database_path_; }
  const std::string& form_path() const { return form_path_; }
  int reminders_shown() const { return reminders_shown_; }

 protected:
  // Closing the window (File > Quit too) asks to save unsaved changes first.
  void closeEvent(QCloseEvent* event) override;
  // Alt+F: the panel's First while the focus is on the form, the File menu elsewhere.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  // Help > About: the version, the four components, where the registry, data and form live.
  QString AboutText() const;
  static QString ShortcutsText();
  void FillToolbox();
  void ReportLibraryProblems();
  // An installed desk's first start: registers the libraries of the components folder that
  // the registry does not name yet.
  void RegisterInstalledComponents();
  void StartForm();
  void WireFormCode();
  void BindDatabase();
  // Gives the panel database_path_ and shows its first row; the error when it cannot be opened
  // (the panel then holds no table and the status line says so).
  std::optional<automation::ComError> TryBindDatabase();
  void OnExpenseEvent(automation::DISPID id, std::span<automation::Variant> args);
  void OnTimerEvent(automation::DISPID id);
  // Reads the panel's seven values into the fields; the id shown (0 when none).
  int32_t ShowRecord();
  // True when the fields went into the panel; false (and a message) when it refused one.
  bool CopyFieldsIntoPanel();
  // "TRAVEL, 412.80": the panel's current row as it holds it, for the delete question.
  QString StoredSummary() const;
  // Whether a change may go ahead: asks before a delete, refuses an update with nothing to
  // update, and copies the fields into the panel.
  bool AllowChange(const std::u16string& button, int32_t change);
  void OnDataChanged();
  void UpdateTitle();
  void ShowReminderTime();
  // The form as it stands is the one on file: what later changes are measured against.
  void TakeSavedState(std::string text);
  // The title's mark follows the form; checked once the current event is done.
  void ScheduleChangeCheck();
  void CheckForChanges();
  automation::DISPID EventId(HostedControl* control, const char16_t* name) const;

  // The members the form's code uses, looked up once per control when the form is wired.
  struct ExpensePanelIds {
    automation::DISPID data_changed = automation::DISPID_UNKNOWN;
    automation::DISPID validate_data = automation::DISPID_UNKNOWN;
    std::array<automation::DISPID, kRecordFieldCount> fields{};
  };
  struct TimerIds {
    automation::DISPID timer_pop = automation::DISPID_UNKNOWN;
  };

  DeskOptions options_;
  std::string database_path_;
  std::string form_path_;
  ComponentCatalog catalog_;
  MessageBoxDialogs message_boxes_;
  UserDialogs* dialogs_;
  RowCounter rows_;
  FormCanvas* canvas_ = nullptr;
  PropertyBrowser* browser_ = nullptr;
  QListWidget* toolbox_ = nullptr;
  QDockWidget* toolbox_dock_ = nullptr;
  QDockWidget* browser_dock_ = nullptr;
  QDockWidget* summary_dock_ = nullptr;
  SummaryView* summary_ = nullptr;
  QTimer* summary_refresh_ = nullptr;
  // Whether the summary shows in run mode: as the person left it when design mode hid it.
  bool summary_wanted_ = true;
  bool was_run_ = false;      // the form's code was last wired in run mode
  bool docks_sized_ = false;  // the design docks had their first width
  QWidget* record_panel_ = nullptr;
  RecordEditor* record_ = nullptr;
  QLineEdit* reminder_ = nullptr;
  QLabel* row_status_ = nullptr;
  QLabel* file_status_ = nullptr;
  QAction* design_action_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QAction* undo_action_ = nullptr;
  QAction* redo_action_ = nullptr;
  std::unique_ptr<DesignHistory> history_;
  QWidget* side_panel_ = nullptr;     // the record and the reminder: run mode only
  HostedControl* expense_ = nullptr;  // the form's instances, while they stand
  HostedControl* timer_ = nullptr;
  ExpensePanelIds expense_ids_;
  TimerIds timer_ids_;
  // What the change being asked about turned out to be, for the status line and the message
  // that follows its DataChanged.
  bool delete_went_ahead_ = false;
  int32_t id_before_change_ = 0;
  QString deleted_summary_;  // "TRAVEL, 412.80": what the deleted row was, for the message
  int reminders_shown_ = 0;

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
