/*
 * Gives the desk's tests a temporary folder with its own registry and data home, a desk opened on
 * a fresh database path, dialogs answered from queues and a clock that can be set.
 * SetUpTestEnvironment must run before anything that uses the folder, because the folder does not
 * exist until then. DeliverWhatWaits belongs after the last test, to finish deletions and pool
 * work before the process ends.
 */
#include "expense_desk/testing/test_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QThreadPool>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "automation/host/loader.h"
#include "automation/testing/temporary_directory.h"
#include "expense_desk/expense_desk.h"

namespace container::testing {

QString SettledStatus(ExpenseDesk& desk) {
  QCoreApplication::processEvents();
  // Waits about ten seconds at most, then returns the status as it stands even if the counter is
  // still busy.
  for (int waited = 0; desk.row_counter().busy() && waited < 10000; waited += 5) QTest::qWait(5);
  QCoreApplication::processEvents();
  return desk.status_text();
}

// Works only inside a running test, whose name becomes the folder's. A second call in the same
// test empties that folder first. The desk is given the address of `dialogs`, which must therefore
// outlive it. Returns null, with a failure recorded, when the window does not appear.
std::unique_ptr<ExpenseDesk> ShowDeskForTest(UserDialogs& dialogs) {
  const std::string folder =
      FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  DeskOptions options;
  options.database_path = folder + "/expenses.db";
  options.form_path = folder + "/desk.form";
  options.dialogs = &dialogs;
  auto desk = std::make_unique<ExpenseDesk>(options);
  desk->show();
  if (!QTest::qWaitForWindowExposed(desk.get())) {
    ADD_FAILURE() << "the desk's window was never shown";
    return nullptr;
  }
  return desk;
}

namespace {
// The run's folder (registry, data home, databases), removed at exit.
std::optional<automation::testing::TemporaryDirectory>& Folder() {
  // Empty until SetUpTestEnvironment fills it; TestFolder must not be called earlier.
  static std::optional<automation::testing::TemporaryDirectory> folder;
  return folder;
}
}  // namespace

void SetUpTestEnvironment() {
  Folder().emplace("container-tests");
  const std::filesystem::path folder = Folder()->path();
  std::filesystem::create_directories(folder / "data");
  ::setenv("AUTOMATION_REGISTRY", (folder / "registry.txt").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  // Each library is registered and let go again: the desk loads what it uses through the
  // registry, and unloads it when its last object is gone, as it does for a person.
  for (const auto& entry : std::filesystem::directory_iterator(COMPONENTS_DIR)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".ocx" && extension != ".dll") continue;
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(entry.path().string());
    // Without its libraries the desk cannot be tested, so one failed registration ends the run.
    if (automation::Failed(library.RegisterServer())) {
      std::fprintf(stderr, "cannot register %s\n", entry.path().c_str());
      std::exit(1);
    }
  }
}

const std::string& TestFolder() {
  return Folder()->path();
}

void DeliverWhatWaits() {
  QCoreApplication::sendPostedEvents(nullptr, 0);
  // Objects given to deleteLater are normally deleted by a running event loop. None runs here, so
  // their events are sent by type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // Painting hands work to the global thread pool; its threads are joined here, so that none is
  // still ending, its thread data half released, when the process exits and the leak checker
  // looks.
  QThreadPool::globalInstance()->waitForDone();
}

// Whatever an earlier call left under the same name is deleted, so the folder starts empty.
std::string FreshFolder(const std::string& name) {
  std::filesystem::path folder = std::filesystem::path(TestFolder()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// The question is recorded and while_asking runs before the queue is looked at, so the hook can
// see the question and still add an answer. A question with no answer queued fails the test and
// counts as no.
bool RecordingDialogs::Confirm(const QString& title, const QString& text) {
  questions.push_back(title + ": " + text);
  if (while_asking) while_asking();
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << text.toStdString();
    return false;
  }
  bool answer = answers.front();
  answers.pop_front();
  return answer;
}

// Draws on a queue of its own, save_answers, and does not run while_asking.
SaveChoice RecordingDialogs::AskToSave(const QString& title, const QString& text) {
  questions.push_back(title + ": " + text);
  if (save_answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << text.toStdString();
    return SaveChoice::kCancel;
  }
  SaveChoice answer = save_answers.front();
  save_answers.pop_front();
  return answer;
}

int RecordingDialogs::Ask(const Question& question) {
  asked.push_back(question);
  questions.push_back(question.title + ": " + question.text);
  if (while_asking) while_asking();
  if (picks.empty()) {
    ADD_FAILURE() << "unexpected question: " << question.text.toStdString();
    return question.cancel_choice;
  }
  const QString pick = picks.front();
  picks.pop_front();
  // Picks are button texts without the "&" and must match exactly: with choices "&Keep" and
  // "&Discard", the pick "Discard" returns 1. The choice is copied because remove changes the
  // string in place.
  for (int i = 0; i < question.choices.size(); ++i)
    if (QString(question.choices[i]).remove('&') == pick) return i;
  ADD_FAILURE() << "no choice \"" << pick.toStdString() << "\" in: " << question.text.toStdString();
  return question.cancel_choice;
}

automation::DATE SettableClock::Now() const {
  // Whole seconds, as the system clock gives them.
  const double now = automation::SystemClock().Now() + offset_days_;
  // Adding the offset to a fraction of a day leaves tiny errors; rounding to 1/86400 of a day
  // removes them.
  return std::round(now * 86400.0) / 86400.0;
}

void SettableClock::SetTimeOfDay(int seconds_after_midnight) {
  const automation::DATE system = automation::SystemClock().Now();
  const double today = std::floor(system);
  // Only the offset is stored, so the clock runs on from the time set. At 45355.75, asking for
  // 32400 (9:00) gives an offset of -0.375, and Now returns 45355.375.
  offset_days_ = today + seconds_after_midnight / 86400.0 - system;
}

QString TimeText(int seconds) {
  const int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  // Hours 0 and 12 both show as 12: 0 seconds gives "12:00:00 AM" and 46805 gives "1:00:05 PM".
  // Meant for 0 to 86399.
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  return QStringLiteral("%1:%2:%3 %4")
      .arg(shown)
      .arg(minute, 2, 10, QLatin1Char('0'))
      .arg(second, 2, 10, QLatin1Char('0'))
      .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace container::testing
