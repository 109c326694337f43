#include "container/user_dialogs.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace container {
namespace {

QString FromUtf16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A message box that does not block: it shows, and deletes itself when closed.
void ShowModeless(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                  const QString& text, const QString& details = QString()) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  if (!details.isEmpty()) box->setInformativeText(details);
  box->show();
}

}  // namespace

QString FormatError(const automation::ComError& error) {
  return QStringLiteral("Error %1 (%2): %3")
      .arg(error.number())
      .arg(FromUtf16(error.source()), FromUtf16(error.description()));
}

void ReportError(UserDialogs& dialogs, const QString& context, const automation::ComError& error) {
  QByteArray line = FormatError(error).toUtf8();
  if (!context.isEmpty()) line = context.toUtf8() + ": " + line;
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
  dialogs.ShowError(context, error);
}

void MessageBoxDialogs::ShowError(const QString& context, const automation::ComError& error) {
  QString text = QStringLiteral("Error %1\nSource: %2\n\n%3")
                     .arg(error.number())
                     .arg(FromUtf16(error.source()), FromUtf16(error.description()));
  ShowModeless(parent_, QMessageBox::Warning, QStringLiteral("Expense desk"),
               context.isEmpty() ? text : context, context.isEmpty() ? QString() : text);
}

void MessageBoxDialogs::ShowMessage(const QString& title, const QString& text) {
  ShowModeless(parent_, QMessageBox::Information, title, text);
}

bool MessageBoxDialogs::Confirm(const QString& title, const QString& text) {
  return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

SaveChoice MessageBoxDialogs::AskToSave(const QString& title, const QString& text) {
  // Escape and the window's close button mean Cancel: nothing is lost by either.
  switch (QMessageBox::question(parent_, title, text,
                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                QMessageBox::Save)) {
    case QMessageBox::Save:
      return SaveChoice::kSave;
    case QMessageBox::Discard:
      return SaveChoice::kDiscard;
    default:
      return SaveChoice::kCancel;
  }
}

}  // namespace container
