#include "container/user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "container/qt_text.h"

namespace container {
namespace {

constexpr char kDeskTitle[] = "Expense desk";

// A question box whose buttons all carry an access key.
QMessageBox* QuestionBox(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

}  // namespace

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
  return QStringLiteral("Error %1 (%2): %3")
      .arg(error.number())
      .arg(ToQString(error.source()), ToQString(error.description()));
}

void ReportError(UserDialogs& dialogs, const QString& context, const automation::ComError& error) {
  QByteArray line = FormatError(error).toUtf8();
  if (!context.isEmpty()) line = context.toUtf8() + ": " + line;
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
  dialogs.ShowError(context, error);
}

MessageBoxDialogs::~MessageBoxDialogs() {
  delete showing_.data();
}

void MessageBoxDialogs::ShowError(const QString& context, const automation::ComError& error) {
  Note note;
  note.icon = QMessageBox::Warning;
  note.title = QString::fromLatin1(kDeskTitle);
  note.text =
      context.isEmpty() ? QStringLiteral("Something went wrong; the details say what.") : context;
  note.details = QStringLiteral("Error number: %1\nSource: %2\nDescription: %3")
                     .arg(error.number())
                     .arg(ToQString(error.source()), ToQString(error.description()));
  Enqueue(std::move(note));
}

void MessageBoxDialogs::ShowMessage(const QString& title, const QString& text) {
  Enqueue({QMessageBox::Information, title, text, QString()});
}

void MessageBoxDialogs::Enqueue(Note note) {
  if ((showing_ && note == shown_) ||
      std::find(waiting_.begin(), waiting_.end(), note) != waiting_.end())
    return;
  waiting_.push_back(std::move(note));
  ShowNext();
}

void MessageBoxDialogs::ShowNext() {
  if (showing_ || asking_ || waiting_.empty()) return;
  shown_ = std::move(waiting_.front());
  waiting_.pop_front();
  auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(shown_.icon), shown_.title,
                              shown_.text, QMessageBox::Ok, parent_);
  box->button(QMessageBox::Ok)->setText(QStringLiteral("&OK"));
  if (!shown_.details.isEmpty()) box->setDetailedText(shown_.details);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Modal, but the caller goes on: the box is answered on the event loop.
  box->setWindowModality(Qt::ApplicationModal);
  connect(box, &QDialog::finished, this, [this] {
    showing_ = nullptr;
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
  box->setEscapeButton(no);
  asking_ = true;
  box->exec();
  asking_ = false;
  const bool agreed = box->clickedButton() == yes;
  delete box;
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
  if (clicked == save) return SaveChoice::kSave;
  if (clicked == discard) return SaveChoice::kDiscard;
  return SaveChoice::kCancel;
}

}  // namespace container
