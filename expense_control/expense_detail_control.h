// ctlExpenseDetail: a framed panel with seven command buttons over the table Expenses of the
// database file named by strDatabaseName. It keeps the current row in its expense record, asks
// its container through ValidateData before each change and tells it through DataChanged after
// each change or move. The commands exist only as buttons: only the user's clicks run them.
#ifndef EXPENSE_CONTROL_EXPENSE_DETAIL_CONTROL_H_
#define EXPENSE_CONTROL_EXPENSE_DETAIL_CONTROL_H_

#include <span>
#include <string>

#include "control_host/user_control.h"
#include "database_engine/engine.h"
#include "expense_control/panel_layout.h"
#include "expense_control/type_library.h"
#include "expense_record/expense_binding.h"
#include "expense_record/expense_record.h"

namespace expense_control {

// The control's own errors. Everything else it raises is the engine's, the host's or the
// platform's error, passed on unchanged.
inline constexpr int32_t kReadOnlyAtDesignTime = 31013;
inline constexpr std::u16string_view kReadOnlyAtDesignTimeText =
    u"Property is read-only at design time.";

// The id column as this control names it (column names match without regard to case).
inline constexpr std::u16string_view kIdColumn = u"expenseid";

// "Spendpanel.ctlExpenseDetail": the default source of the errors the control raises itself.
inline constexpr std::u16string_view kProgId = u"Spendpanel.ctlExpenseDetail";

class ExpenseDetailControl : public control_host::UserControl {
 public:
  ExpenseDetailControl();

  // The member table of _ctlExpenseDetail, which binds each property to its accessor or field
  // (type_library.cc).
  struct Members;

 protected:
  ~ExpenseDetailControl() override;

  void OnInitialize() override;
  void OnInitProperties() override;
  void OnReadProperties(control_host::PropertyBag& bag) override;
  void OnWriteProperties(control_host::PropertyBag& bag) override;
  void OnResize() override;
  void OnClick(control_host::Widget& widget) override;
  void OnTerminate() override;

 private:
  std::u16string Caption() const;
  void SetCaption(std::u16string_view caption);
  // The outer frame, which holds the caption; fails when the control has no widgets.
  control_host::Widget& RequireBorder() const;
  void BindDatabase(std::u16string_view name);
  void SetExpenseType(std::u16string_view text);

  // The record commands, one per button.
  void AddRow();
  void UpdateRow();
  void DeleteRow();
  void MoveToEnd(bool first);
  void MoveNext();
  void MovePrevious();

  // Fires ValidateData with Response 0 by reference and returns the container's answer.
  int32_t AskContainer(ChangeType change);
  void NotifyDataChanged();
  // The recordset the commands work on; fails the way both expense components fail when none is
  // held.
  database_engine::Recordset& Records();
  // Brings the current row into the record.
  void ReadCurrentRow();

  // The database name, the database and recordset opened for it, and the database-open flag.
  expense_record::ExpenseBinding binding_;
  // Every field zero at creation (both dates 30 December 1899): the control does not clear its
  // record until a command reads or deletes a row.
  expense_record::ExpenseRecord record_;
  PanelWidgets widgets_{};
};

// What the class factory calls: a new control with one reference, owned by the caller.
automation::IUnknown* CreateExpenseDetailControl();

}  // namespace expense_control

#endif  // EXPENSE_CONTROL_EXPENSE_DETAIL_CONTROL_H_
