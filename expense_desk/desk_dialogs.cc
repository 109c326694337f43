/*
 * Builds the wording of the desk's dialogs as plain values: strings for the two Help texts, and
 * Question objects holding title, text, choices and sometimes a table. Nothing here opens a dialog
 * or touches the record; a caller shows the Question and acts on the answer. The three questions
 * about a record share EndingInCancel, which puts the choice that loses nothing last and makes it
 * the default. Choices are known by position, so their order has to agree with the enums callers
 * compare against.
 */
#include "expense_desk/desk_dialogs.h"

#include "database_engine/server_name.h"

namespace container {

// AboutText passes the database through here but not the registry or form path, since a database
// name can be a server's URI carrying a password.
QString ShownDatabase(const std::string& name) {
  return QString::fromStdString(database_engine::MaskedServerName(name));
}

QString AboutText(const std::string& registry_path, const std::string& database_path,
                  const std::string& form_path) {
  // All four values go into one arg() call, which fills the markers in a single pass. With chained
  // calls, a path that itself contains "%3" would have the next value put inside it.
  // QStringLiteral needs EXPENSE_DESK_VERSION to be a string literal.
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
           ShownDatabase(database_path), QString::fromStdString(form_path));
}

// The text is fixed and isn't built from the actions themselves, so a shortcut changed elsewhere
// must be changed here by hand.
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
      "  Ctrl+Z  Undo   Ctrl+Shift+Z or Ctrl+Y  Redo\n"
      "  Delete  Remove the selected control");
}

namespace {

// Three answers, the last of them Cancel: it loses nothing, and Enter and Escape give it.
Question EndingInCancel(const QString& title, const QString& text, const QString& detail,
                        const QString& first, const QString& second) {
  Question question;
  question.title = title;
  question.text = text;
  question.detail = detail;
  // The position in this list is the answer's number: first is 0, second is 1 and Cancel is 2.
  // SaveChoiceIndex, ChangedRowChoice and DeletedRowChoice all count in this order, so a choice
  // added or moved here must be matched in all three.
  question.choices = {first, second, QStringLiteral("&Cancel")};
  question.default_choice = 2;
  question.cancel_choice = 2;
  return question;
}

// "Expense 6 was changed by someone else after you opened it. Your changes are not saved yet."
QString BySomeoneElse(const QString& id, const char* what) {
  // The word in `what` is read as Latin-1 and put into the sentence as it stands, so it has to be
  // a participle that fits after "was", as "changed" and "deleted" do.
  return QStringLiteral(
             "Expense %1 was %2 by someone else after you opened it. Your changes are not saved "
             "yet.")
      .arg(id, QString::fromLatin1(what));
}

}  // namespace

// An empty id means the record has no stored row yet. It switches both the headline and the
// detail, because Save then works as New does, while with an id such as "6" it works as Update
// does.
Question SaveRecordQuestion(const QString& id) {
  return EndingInCancel(
      QStringLiteral("Unsaved changes"),
      id.isEmpty() ? QStringLiteral("Save the new expense?")
                   : QStringLiteral("Save the changes to expense %1?").arg(id),
      id.isEmpty() ? QStringLiteral("What you typed is not stored yet. Save adds it as New does, "
                                    "Discard drops it, Cancel goes back to it.")
                   : QStringLiteral("What you typed is not stored yet. Save stores it as Update "
                                    "does, Discard drops it, Cancel goes back to it."),
      QStringLiteral("&Save"), QStringLiteral("&Discard"));
}

// The first choice overwrites the other program's values and the second drops the typed ones, so
// the table lets the user compare them before either is lost.
Question ChangedRowQuestion(const QString& id, const std::vector<FieldComparison>& fields) {
  Question question = EndingInCancel(
      QStringLiteral("Expense changed by someone else"), BySomeoneElse(id, "changed"),
      QStringLiteral("Their stored values are beside yours below. Keep mine stores yours over "
                     "theirs; Take theirs shows theirs and drops what you typed; Cancel keeps "
                     "what you typed on screen, not saved."),
      QStringLiteral("&Keep mine"), QStringLiteral("&Take theirs"));
  // The heading is simply the first row of the table. Its cells set the column order, theirs
  // before yours, which the rows below must follow.
  question.table.push_back({QStringLiteral("Field"), QStringLiteral("Theirs (stored now)"),
                            QStringLiteral("Yours (typed)")});
  for (const FieldComparison& field : fields) {
    // A field that differs is marked, so the eye finds what the choice is about.
    const bool differs = field[1] != field[2];
    // The comparison is of the exact text, so "12.5" and "12.50" count as different. A field
    // {"Amount", "12.50", "15.00"} gets the label "Amount ≠", while one with equal values keeps
    // its plain label and is still listed.
    question.table.push_back(
        {differs ? QStringLiteral("%1 \u2260").arg(field[0]) : field[0], field[1], field[2]});
  }
  return question;
}

// There are no stored values left to compare with, so the table has two columns instead of three
// and no field is marked.
Question DeletedRowQuestion(const QString& id, const std::vector<std::array<QString, 2>>& typed) {
  Question question = EndingInCancel(
      QStringLiteral("Expense deleted by someone else"), BySomeoneElse(id, "deleted"),
      QStringLiteral("Save as new expense adds what you typed as a new expense; Discard drops it "
                     "and shows the first expense; Cancel keeps what you typed on screen, not "
                     "saved."),
      QStringLiteral("Save as &new expense"), QStringLiteral("&Discard"));
  question.table.push_back({QStringLiteral("Field"), QStringLiteral("Yours (typed)")});
  for (const auto& field : typed) question.table.push_back({field[0], field[1]});
  return question;
}

Question ReplacedFileQuestion(const QString& shown, bool typed) {
  Question question;
  question.title = QStringLiteral("Database file replaced");
  question.text = QStringLiteral(
                      "The database file %1 was deleted or replaced while the desk had it open, so "
                      "nothing was read from it or stored in it since.")
                      .arg(shown);
  // Only the detail depends on `typed`: the warning that input will be dropped appears just when
  // there is some to drop. The choices and the default stay the same either way.
  question.detail = typed
                        ? QStringLiteral(
                              "Open again opens the file now at that name and drops what you "
                              "typed; Not now keeps it on screen, so that you can copy it first.")
                        : QStringLiteral(
                              "Open again opens the file now at that name; Not now leaves the desk "
                              "as it is.");
  question.choices = {QStringLiteral("&Open again"), QStringLiteral("&Not now")};
  // kNotNow has to stand for the second entry of the list above. Swapping the two texts alone
  // would make opening the file the default, which drops what was typed.
  question.default_choice = kNotNow;
  question.cancel_choice = kNotNow;
  return question;
}

}  // namespace container
