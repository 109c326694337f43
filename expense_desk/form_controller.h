// The form's code: what the desk does on the events of the controls it hosts. When the canvas
// has loaded the form in run mode, the controller finds the expense panel and the trigger
// timer among its instances, puts a handler on each one's connection point, binds the panel to
// the database and shows its first row. Then:
//  - DataChanged: the panel's seven values into the record editor, the move to the row
//    counter, the change to the summary (totalled again a moment later);
//  - ValidateData: the veto. A delete is asked about, an update with nothing current refused,
//    and for New and Update the record's fields are copied into the panel; a refusal sets
//    Response to cancel, so the panel stores nothing;
//  - the reminder: the time field into TimeToTrigger, and on ExtendedTimerPop the message and
//    the timer set again for the next day.
// In design mode it holds no instance: the record is empty and the status line says the mode.
// The record's changes are settled in record_changes.cc: the save-changes question before the
// record goes, and the write conflict an Update meets.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_FORM_CONTROLLER_H_
#define EXPENSE_DESK_FORM_CONTROLLER_H_

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "automation/com.h"
#include "automation/date_time.h"
#include "automation/variant.h"
#include "container/form_file.h"
#include "container/user_dialogs.h"
#include "expense_desk/record_editor.h"
#include "expense_desk/row_counter.h"

class QLabel;
class QLineEdit;
class QStatusBar;
class QTimer;

namespace container {

class FormCanvas;
class HostedControl;
class SummaryView;

// The form the desk starts with when no form file has been saved yet: the expense panel, the
// address panel below it and the trigger timer.
FormDocument DefaultDeskForm();

class FormController : public QObject {
  Q_OBJECT

 public:
  // The window's parts the form's code works on; all outlive the controller.
  struct Parts {
    FormCanvas* canvas;
    RecordEditor* record;
    QLineEdit* reminder;  // the reminder's time field
    SummaryView* summary;
    QLabel* row_status;  // the status line's "Row k of N"
    QStatusBar* status_bar;
    UserDialogs* dialogs;
    const automation::Clock* clock;  // null: the system clock
  };
  FormController(Parts parts, std::string database_path, QObject* parent = nullptr);

  // The canvas has (re)loaded the form: in run mode the instances are wired and bound to the
  // database, in design mode let go of.
  void Wire();
  // The instances are about to go (the canvas clears the form).
  void Release();

  // Before the record goes (a move to another row, Blank, another database, design mode,
  // quitting): when it holds changes not stored yet, asks "Save the changes to expense 6?"
  // with Save (runs Update, or New for a new expense), Discard (shows the row as stored) and
  // Cancel (the default). True when the caller may go on: nothing to save, saved, or
  // discarded; false on Cancel and on a Save that was refused or failed, which keeps the typed
  // values and the row. Not to be called from inside a control's event.
  bool SettleRecordChanges();
  // A move of the desk's own (cmdFirst, cmdPrev, cmdNext, cmdLast), past the click gate, so
  // nothing is asked: settle the record's changes first. False when the panel has no such
  // enabled button. The row counter and the record follow it as they follow a person's click.
  bool MovePanel(const char16_t* button);

  // Binds the panel to `path`, the record's changes settled first. False when they were kept
  // (Cancel) or `path` cannot be opened: the error is shown once and the panel goes back to
  // the database it had open.
  bool OpenDatabase(const std::string& path);
  // Empties the record's fields to start a new expense (the Blank command), the record's
  // changes settled first; the purchase date starts at today's, by the desk's clock.
  void BlankRecord();
  // Applies the time field to the trigger timer and starts it.
  void ApplyReminderTime();
  // Totals the table afresh in the summary, off the window's thread.
  void RefreshSummary();

  const std::string& database_path() const { return database_path_; }
  // The database the panel is bound to now; empty in design mode or when none could be opened.
  const std::string& bound_path() const { return bound_path_; }
  RowCounter& rows() { return rows_; }

  // For moving the panel to a row chosen elsewhere (the ledger) with its own commands: while
  // quiet, the desk's handlers leave the panel's events alone (no record shown, no row
  // counted, no veto asked); the moves go by MovePanel (the caller settles the record's changes
  // once, first); ShowPanelRow then shows where it came to, as one move.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }
  // The id of the panel's current row (0: none), and its seven values as the panel holds them
  // (Empty where one cannot be read).
  int32_t PanelRowId() const;
  std::array<automation::Variant, kRecordFieldCount> PanelValues() const;
  void ShowPanelRow();
  HostedControl* expense_panel() const { return expense_; }
  int reminders_shown() const { return reminders_shown_; }

 signals:
  // The panel shows the row `expense_id` now (0: none), after any move or change.
  void panelRowShown(int64_t expense_id);
  // The panel was bound to `path` (empty: to none, or design mode).
  void databaseBound(const std::string& path);
  // A click on the panel's New, Update or Delete is about to reach it: the panel commits on
  // this thread, now (the desk's readers of a file let go of it first).
  void panelAboutToWrite();

 private:
  // The members the form's code uses, looked up once per control when the form is wired.
  struct ExpensePanelIds {
    automation::DISPID data_changed = automation::DISPID_UNKNOWN;
    automation::DISPID validate_data = automation::DISPID_UNKNOWN;
    std::array<automation::DISPID, kRecordFieldCount> fields{};
  };
  struct TimerIds {
    automation::DISPID timer_pop = automation::DISPID_UNKNOWN;
  };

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
  void ShowReminderTime();
  // Puts the focus on a refused field, its text selected to type over.
  void FocusField(RecordField field);
  // Clicks the panel's button `name` as the person would; false when there is none.
  bool ClickPanelButton(const char16_t* name);
  // Stores the record as shown: Update, or New for a new expense. True when it was stored.
  bool SaveRecord();
  // The panel reads the row `id` again (Prev, then Next when that left it); false when it is
  // not there any more.
  bool ReadRowAgain(const QString& id);
  // The fields' texts, in the record's order; and the editable ones put back as typed.
  std::array<QString, kRecordFieldCount> FieldTexts() const;
  void PutTyped(const std::array<QString, kRecordFieldCount>& typed);
  // An Update met another program's change (3012) or delete (3011): asks the person what to
  // do with what they typed (ChangedRowQuestion, DeletedRowQuestion) and does it.
  void SettleConflict();
  // The open database file was deleted or replaced (3031): asks whether to open the file now at
  // its name (ReplacedFileQuestion) and does it.
  void OfferToReopen();

  Parts parts_;
  std::string database_path_;
  RowCounter rows_;
  QTimer* summary_refresh_ = nullptr;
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
  bool quiet_ = false;
  std::string bound_path_;
  bool moving_itself_ = false;    // the desk's own move: the click gate lets it by
  int32_t pending_conflict_ = 0;  // 3011 or 3012 from an Update, until settled
  bool reopen_pending_ = false;   // a 3031 met, its question still to come
};

}  // namespace container

#endif  // EXPENSE_DESK_FORM_CONTROLLER_H_
