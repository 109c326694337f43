// How the container talks to the person in front of it. The desk and the host go through this
// interface so that tests can answer questions and collect messages instead of blocking in a
// modal dialog.
#ifndef CONTAINER_USER_DIALOGS_H_
#define CONTAINER_USER_DIALOGS_H_

#include <QString>

#include "automation/error.h"

class QWidget;

namespace container {

// The answers to "save before the form goes?".
enum class SaveChoice { kSave, kDiscard, kCancel };

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  // An error with its number, source and description; returns at once (the dialog stays up).
  virtual void ShowError(const QString& context, const automation::ComError& error) = 0;
  // A message; returns at once.
  virtual void ShowMessage(const QString& title, const QString& text) = 0;
  // A yes/no question; blocks until answered. True for yes.
  virtual bool Confirm(const QString& title, const QString& text) = 0;
  // Save / Discard / Cancel for work that is about to go; blocks until answered.
  virtual SaveChoice AskToSave(const QString& title, const QString& text) = 0;
};

// "Error <number> (<source>): <description>".
QString FormatError(const automation::ComError& error);

// What happens to an error that reached the host (it left a click handler or a tick, or a
// library failed to load): one line on standard error, then the dialog. The container goes on.
void ReportError(UserDialogs& dialogs, const QString& context, const automation::ComError& error);

// The dialogs of the desktop: message boxes over `parent`.
class MessageBoxDialogs final : public UserDialogs {
 public:
  explicit MessageBoxDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }

  void ShowError(const QString& context, const automation::ComError& error) override;
  void ShowMessage(const QString& title, const QString& text) override;
  bool Confirm(const QString& title, const QString& text) override;
  SaveChoice AskToSave(const QString& title, const QString& text) override;

 private:
  QWidget* parent_;
};

}  // namespace container

#endif  // CONTAINER_USER_DIALOGS_H_
