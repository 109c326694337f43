#include "expense_desk/desk_dialogs.h"

#include "database_engine/server_name.h"

namespace container {

QString ShownDatabase(const std::string& name) {
  return QString::fromStdString(database_engine::MaskedServerName(name));
}

QString AboutText(const std::string& registry_path, const std::string& database_path,
                  const std::string& form_path) {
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
      .arg(QStringLiteral(EXPENSE_DESK_VERSION), QString::fromStdString(registry_path),
           QString::fromStdString(database_path), QString::fromStdString(form_path));
}

QString ShortcutsText() {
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
      "  Ctrl+D  Design mode       Ctrl+T  Summary       Ctrl+P  Print\n"
      "  F5  Refresh the summary   F1  These shortcuts\n"
      "  Alt+F  File   Alt+E  Edit   Alt+M  Mode   Alt+V  View   Alt+H  Help\n\n"
      "The ledger\n"
      "  Ctrl+L  Show or hide it   Ctrl+F  Search   Ctrl+G  Go to expense ID\n"
      "  A header's click  Sort by it (again: the other way)\n"
      "  Enter, double-click  Show that expense in the panel\n\n"
      "Design mode\n"
      "  Ctrl+Z  Undo   Ctrl+Shift+Z  Redo\n"
      "  Delete  Remove the selected control");
}

}  // namespace container
