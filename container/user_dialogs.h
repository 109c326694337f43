// How the container talks to the person in front of it. The desk and the host go through this
// interface so that tests can answer questions and collect messages instead of blocking in a
// modal dialog.
#ifndef CONTAINER_USER_DIALOGS_H_
#define CONTAINER_USER_DIALOGS_H_

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "automation/error.h"

class QWidget;

namespace container {

// The answers to "save before the form goes?".
enum class SaveChoice { kSave, kDiscard, kCancel };

// A question with answers of its own: "Save the changes to expense 6?" with Save, Discard and
// Cancel, or a write conflict with its choices.
struct Question {
  QString title;
  QString text;    // leads: what happened to the person's data and what the choices do
  QString detail;  // a second paragraph under it; may be empty
  // A table under the text (their stored values beside the typed ones): the first row is the
  // header. Empty: none.
  std::vector<QStringList> table;
  QStringList choices;     // the buttons, in order, each with its "&" access key
  int default_choice = 0;  // Enter
  int cancel_choice = 0;   // Escape and the window's close button: the one that loses nothing
};

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  // An error: `context` leads (what happened to the person's data and what to do, in their
  // words); `where` (which control, which click; may be empty), the number, the source and
  // the description go under the details. Returns at once (the dialog stays up).
  virtual void ShowError(const QString& context, const automation::ComError& error,
                         const QString& where) = 0;
  void ShowError(const QString& context, const automation::ComError& error) {
    ShowError(context, error, QString());
  }
  // A message; returns at once.
  virtual void ShowMessage(const QString& title, const QString& text) = 0;
  // A yes/no question; blocks until answered. True for yes.
  virtual bool Confirm(const QString& title, const QString& text) = 0;
  // Save / Discard / Cancel for work that is about to go; blocks until answered.
  virtual SaveChoice AskToSave(const QString& title, const QString& text) = 0;
  // Asks `question`; blocks until answered. The index of the choice taken.
  virtual int Ask(const Question& question) = 0;
};

// "Error <number> (<source>): <description>".
QString FormatError(const automation::ComError& error);

// What happens to an error that reached the host (it left a click handler or a tick, or a
// library failed to load): one line on standard error, then the dialog. The container goes on.
void ReportError(UserDialogs& dialogs, const QString& context, const automation::ComError& error,
                 const QString& where = QString());

// Asks for a file to open or a name to save under, and returns it (empty when the person
// cancelled). The toolkit's own file dialog gives its Open, Save and Cancel buttons no access
// keys; this one has "&Open" or "&Save", and "&Cancel". A desktop that offers its own file
// dialog still gets that one, with the desktop's keys. `start` is a folder, or a file that the
// dialog starts on.
enum class FileChoice { kOpen, kSave };
QString ChooseFile(QWidget* parent, FileChoice choice, const QString& title, const QString& start,
                   const QString& filter);

// The dialogs of the desktop: message boxes centred over `parent`, modal, one at a time. An
// error or message that comes while another is up (or while a question waits for its answer)
// waits its turn instead of stacking on it, and one that is the same as one already up or
// waiting is not shown twice. An error's box leads with the sentence the caller gave (what
// happened, what to do) and keeps its number, source and description under Details.
class MessageBoxDialogs final : public QObject, public UserDialogs {
  Q_OBJECT

 public:
  explicit MessageBoxDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  ~MessageBoxDialogs() override;

  using UserDialogs::ShowError;
  void ShowError(const QString& context, const automation::ComError& error,
                 const QString& where) override;
  void ShowMessage(const QString& title, const QString& text) override;
  bool Confirm(const QString& title, const QString& text) override;
  SaveChoice AskToSave(const QString& title, const QString& text) override;
  int Ask(const Question& question) override;

  // The box up now (null when none), and how many wait behind it: for tests.
  QMessageBox* showing() const { return showing_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  struct Note {
    int icon;  // QMessageBox::Icon
    QString title, text, details;
    bool operator==(const Note& other) const {
      return title == other.title && text == other.text && details == other.details;
    }
  };
  void Enqueue(Note note);
  void ShowNext();

  QWidget* parent_;
  std::deque<Note> waiting_;
  Note shown_;
  QPointer<QMessageBox> showing_;
  bool asking_ = false;
};

}  // namespace container

#endif  // CONTAINER_USER_DIALOGS_H_
