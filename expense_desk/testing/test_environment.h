// What the container's tests share: a private registry with the built component libraries
// registered in it, a private data folder, dialogs that record instead of blocking, and a clock
// that can be set.
#ifndef EXPENSE_DESK_TESTING_TEST_ENVIRONMENT_H_
#define EXPENSE_DESK_TESTING_TEST_ENVIRONMENT_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/error.h"
#include "container/user_dialogs.h"

namespace container {
class ExpenseDesk;
}

namespace container::testing {

// The desk's status line once its row counter has answered everything it was asked.
QString SettledStatus(ExpenseDesk& desk);

// A desk on its own database and form in a fresh folder named after the running test, its
// dialogs going to `dialogs`, shown; null (and a test failure) when its window never shows.
std::unique_ptr<ExpenseDesk> ShowDeskForTest(UserDialogs& dialogs);

// Points AUTOMATION_REGISTRY and XDG_DATA_HOME into a fresh temporary folder and registers
// every library found in the build's components folder. Called once, from main.
void SetUpTestEnvironment();
// The temporary folder of this test run.
const std::string& TestFolder();
// A fresh, empty folder under it for one test.
std::string FreshFolder(const std::string& name);

// Delivers the events still posted, runs the deletions still deferred and joins the thread
// pool's workers, so that nothing a test's desk left behind outlives it (and the leak checker
// sees only what was really lost).
void DeliverWhatWaits();

class RecordingDialogs final : public UserDialogs {
 public:
  struct Error {
    QString context;
    int32_t number;
    std::u16string source;
    std::u16string description;
    QString where;  // under the details: which control, which click
  };
  struct Message {
    QString title;
    QString text;
  };
  using UserDialogs::ShowError;
  void ShowError(const QString& context, const automation::ComError& error,
                 const QString& where) override {
    errors.push_back({context, error.number(), error.source(), error.description(), where});
  }
  void ShowMessage(const QString& title, const QString& text) override {
    messages.push_back({title, text});
  }
  // Answers with the next queued answer; a question nobody expected fails the test.
  bool Confirm(const QString& title, const QString& text) override;
  // Likewise, from `save_answers`; an unexpected question is answered Cancel, which loses
  // nothing.
  SaveChoice AskToSave(const QString& title, const QString& text) override;
  // Answers with the choice named by the next of `picks` (its label without the "&"); a
  // question nobody expected fails the test and is answered with its cancel choice.
  int Ask(const Question& question) override;

  std::vector<Error> errors;
  std::vector<Message> messages;
  std::vector<QString> questions;
  std::deque<bool> answers;
  std::deque<SaveChoice> save_answers;
  std::vector<Question> asked;
  std::deque<QString> picks;
  // Runs while a question is up, as the person takes their time (a real question runs its own
  // event loop until answered).
  std::function<void()> while_asking;
};

// The system clock moved by an offset: it runs on in real time from wherever it was set.
class SettableClock final : public automation::Clock {
 public:
  automation::DATE Now() const override;
  // From now on Now() reads `time_of_day` (seconds after midnight) of today, then runs on.
  void SetTimeOfDay(int seconds_after_midnight);

 private:
  double offset_days_ = 0;
};

// "h:mm:ss AM/PM" of a number of seconds after midnight, as a person types it.
QString TimeText(int seconds_after_midnight);

}  // namespace container::testing

#endif  // EXPENSE_DESK_TESTING_TEST_ENVIRONMENT_H_
