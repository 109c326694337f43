/*
 * Puts files, errors, messages and questions to the person at the desk. Errors and messages become
 * notes in a queue: Enqueue drops repeats, ShowNext opens one box at a time, and the caller goes
 * on without waiting. Confirm, AskToSave and Ask do wait, each in a nested event loop, and return
 * the answer. The two kinds share asking_: while it is set ShowNext holds the notes back, so every
 * question must clear it and then start the queue again.
 */
#include "container/user_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "container/qt_text.h"

namespace container {
namespace {

constexpr char kDeskTitle[] = "Expense desk";

// A question box whose buttons all carry an access key.
QMessageBox* QuestionBox(QWidget* parent, const QString& title, const QString& text) {
  // Starts with no buttons; the caller adds its own with their roles. The box is on the heap, and
  // the caller deletes it after reading the answer.
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

}  // namespace

// Blocks until the dialog is answered. A cancelled dialog gives a null string, so callers test for
// empty before using the path.
QString ChooseFile(QWidget* parent, FileChoice choice, const QString& title, const QString& start,
                   const QString& filter) {
  QFileDialog dialog(parent, title, start, filter);
  const bool open = choice == FileChoice::kOpen;
  dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // Opening wants a file that is there; saving may name a new one (and asks before it
  // replaces one that is there).
  dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setLabelText(QFileDialog::Accept,
                      open ? QStringLiteral("&Open") : QStringLiteral("&Save"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("&Cancel"));
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

QString FormatError(const automation::ComError& error) {
  // Source and description go in with one arg call, so a "%3" inside the source is not taken for a
  // place to fill. Number 380, source "Panel" and description "Bad value" give "Error 380 (Panel):
  // Bad value".
  return QStringLiteral("Error %1 (%2): %3")
      .arg(error.number())
      .arg(ToQString(error.source()), ToQString(error.description()));
}

// Writes the error to standard error before it goes to the dialogs, so a repeat that the note
// queue drops still leaves its line there.
void ReportError(UserDialogs& dialogs, const QString& context, const automation::ComError& error,
                 const QString& where) {
  // Built from the back: context "Save failed" and where "Form1" give "Save failed Form1: Error
  // 380 (Panel): Bad value". An empty part leaves no separator behind.
  QByteArray line = FormatError(error).toUtf8();
  if (!where.isEmpty()) line = where.toUtf8() + ": " + line;
  if (!context.isEmpty()) line = context.toUtf8() + " " + line;
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
  dialogs.ShowError(context, error, where);
}

MessageBoxDialogs::~MessageBoxDialogs() {
  // The box's parent is parent_, so it could otherwise outlive this object. With no box open this
  // deletes null, which does nothing; notes still waiting are never shown.
  delete showing_.data();
}

void MessageBoxDialogs::ShowError(const QString& context, const automation::ComError& error,
                                  const QString& where) {
  Note note;
  note.icon = QMessageBox::Warning;
  note.title = QString::fromLatin1(kDeskTitle);
  note.text =
      context.isEmpty() ? QStringLiteral("Something went wrong; the details say what.") : context;
  note.details = QStringLiteral("Error number: %1\nSource: %2\nDescription: %3")
                     .arg(error.number())
                     .arg(ToQString(error.source()), ToQString(error.description()));
  // The place goes in front of the finished details, so they never pass through arg a second time.
  if (!where.isEmpty()) note.details = QStringLiteral("Where: %1\n").arg(where) + note.details;
  Enqueue(std::move(note));
}

void MessageBoxDialogs::ShowMessage(const QString& title, const QString& text) {
  // With no details, ShowNext gives the box no details section.
  Enqueue({QMessageBox::Information, title, text, QString()});
}

void MessageBoxDialogs::Enqueue(Note note) {
  // An error that repeats while its box is open, or while an equal note waits, adds nothing: three
  // equal reports in a row give one box. shown_ keeps its value after the box closes, so showing_
  // is tested too; once answered, the same error can be shown again.
  if ((showing_ && note == shown_) ||
      std::find(waiting_.begin(), waiting_.end(), note) != waiting_.end())
    return;
  waiting_.push_back(std::move(note));
  ShowNext();
}

void MessageBoxDialogs::ShowNext() {
  // Called after every enqueue, every closed box and every question, so it must do nothing when a
  // box is up, a question is open or the queue is empty.
  if (showing_ || asking_ || waiting_.empty()) return;
  shown_ = std::move(waiting_.front());
  waiting_.pop_front();
  auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(shown_.icon), shown_.title,
                              shown_.text, QMessageBox::Ok, parent_);
  box->button(QMessageBox::Ok)->setText(QStringLiteral("&OK"));
  if (!shown_.details.isEmpty()) box->setDetailedText(shown_.details);
  // The box deletes itself once closed; showing_ is cleared in the handler below.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Modal, but the caller goes on: the box is answered on the event loop.
  box->setWindowModality(Qt::ApplicationModal);
  connect(box, &QDialog::finished, this, [this] {
    showing_ = nullptr;
    // Deferred to the event loop, so the next box opens after this one has finished closing.
    QTimer::singleShot(0, this, &MessageBoxDialogs::ShowNext);
  });
  showing_ = box;
  box->show();
}

bool MessageBoxDialogs::Confirm(const QString& title, const QString& text) {
  QMessageBox* box = QuestionBox(parent_, title, text);
  QPushButton* yes = box->addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  box->setDefaultButton(no);
  // Enter, Escape and the close button all mean No, so agreeing takes a deliberate choice of Yes.
  box->setEscapeButton(no);
  asking_ = true;
  box->exec();
  asking_ = false;
  // Read before the delete, since the box owns its buttons.
  const bool agreed = box->clickedButton() == yes;
  delete box;
  // Notes that came in during the question were held back; without this call they would wait for
  // the next Enqueue.
  QTimer::singleShot(0, this, &MessageBoxDialogs::ShowNext);
  return agreed;
}

SaveChoice MessageBoxDialogs::AskToSave(const QString& title, const QString& text) {
  QMessageBox* box = QuestionBox(parent_, title, text);
  QPushButton* save = box->addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
  QPushButton* discard = box->addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(save);
  // Escape and the window's close button mean Cancel: nothing is lost by either.
  box->setEscapeButton(cancel);
  asking_ = true;
  box->exec();
  asking_ = false;
  QAbstractButton* clicked = box->clickedButton();
  delete box;
  QTimer::singleShot(0, this, &MessageBoxDialogs::ShowNext);
  // Anything but Save or Discard, no clicked button included, counts as Cancel.
  if (clicked == save) return SaveChoice::kSave;
  if (clicked == discard) return SaveChoice::kDiscard;
  return SaveChoice::kCancel;
}

// Returns the index of the chosen entry in question.choices, or cancel_choice when the dialog is
// dismissed. The dialog is on the stack and owns the widgets laid out in it, so they go with it on
// return.
int MessageBoxDialogs::Ask(const Question& question) {
  QDialog dialog(parent_);
  dialog.setObjectName(QStringLiteral("question"));
  dialog.setWindowTitle(question.title);
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(&dialog);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  const int icon_size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(
      dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(icon_size, icon_size));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* words = new QVBoxLayout;
  auto* text = new QLabel(question.text);
  text->setObjectName(QStringLiteral("questionText"));
  text->setWordWrap(true);
  QFont lead = text->font();
  lead.setBold(true);
  text->setFont(lead);
  words->addWidget(text);
  if (!question.detail.isEmpty()) {
    auto* detail = new QLabel(question.detail);
    detail->setObjectName(QStringLiteral("questionDetail"));
    detail->setWordWrap(true);
    words->addWidget(detail);
  }
  top->addLayout(words, 1);
  layout->addLayout(top);
  // Row 0 of the question's table is the header and sets the number of columns. Three entries make
  // two table rows, entry 1 landing in row 0; a header alone draws no table.
  if (question.table.size() > 1) {
    auto* table = new QTableWidget(static_cast<int>(question.table.size() - 1),
                                   static_cast<int>(question.table[0].size()));
    table->setObjectName(QStringLiteral("questionTable"));
    table->setHorizontalHeaderLabels(question.table[0]);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    for (size_t row = 1; row < question.table.size(); ++row)
      for (int column = 0; column < question.table[row].size(); ++column)
        table->setItem(static_cast<int>(row - 1), column,
                       new QTableWidgetItem(question.table[row][column]));
    // Sizes are settled before they are added up below, or the fixed height would come from the
    // default row heights.
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    // Every row in sight: a person compares them all.
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    // With a header of 24, a frame of 1 and three rows of 30 the height is 24 + 2 + 90 = 116.
    for (int row = 0; row < table->rowCount(); ++row) height += table->rowHeight(row);
    table->setFixedHeight(height);
    // The width follows the columns up to 900 pixels: columns totalling 400 with a frame of 1 ask
    // for 410.
    table->setMinimumWidth(
        std::min(900, table->horizontalHeader()->length() + 2 * table->frameWidth() + 8));
    layout->addWidget(table);
  }
  auto* buttons = new QDialogButtonBox;
  int chosen = question.cancel_choice;
  for (int i = 0; i < question.choices.size(); ++i) {
    // A button with ActionRole does not close the dialog by itself; the click handler below does
    // that through done.
    QPushButton* button = buttons->addButton(question.choices[i], QDialogButtonBox::ActionRole);
    button->setObjectName(QStringLiteral("choice%1").arg(i));
    const bool is_default = i == question.default_choice;
    button->setDefault(is_default);
    // Auto-default is on by default for buttons in a dialog and would let Enter press whichever
    // has the focus; turning it off for the others keeps Enter on the default choice.
    button->setAutoDefault(is_default);
    if (is_default) button->setFocus();
    // i is captured by value, as it changes with the loop; dialog and chosen are captured by
    // reference and live until exec has returned.
    connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
      chosen = i;
      dialog.done(QDialog::Accepted);
    });
  }
  layout->addWidget(buttons);
  asking_ = true;
  // Escape and the close button reject: the choice that loses nothing.
  if (dialog.exec() != QDialog::Accepted) chosen = question.cancel_choice;
  asking_ = false;
  QTimer::singleShot(0, this, &MessageBoxDialogs::ShowNext);
  return chosen;
}

}  // namespace container
