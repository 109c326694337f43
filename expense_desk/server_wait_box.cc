#include "expense_desk/server_wait_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <type_traits>

#include "database_engine/server_wait.h"

namespace container {
namespace {

// A wait shorter than this is not worth a box that flashes up and goes.
constexpr int kShowAfterMs = 1000;

struct WaitBox {
  QPointer<QWidget> window;
  QPointer<QMessageBox> box;
  QTimer* hide = nullptr;  // hides the box once the engine stops asking: the wait is over
  bool stop = false;       // "Stop waiting" was clicked
};

WaitBox& Box() {
  static WaitBox box;
  return box;
}

void ShowWaiting(WaitBox& state, const QString& server, int waited_ms) {
  if (state.box == nullptr) {
    state.box = new QMessageBox(state.window);
    state.box->setWindowTitle(QStringLiteral("Waiting for the database server"));
    state.box->setIcon(QMessageBox::Information);
    QPushButton* stop =
        state.box->addButton(QStringLiteral("&Stop waiting"), QMessageBox::RejectRole);
    state.box->setDefaultButton(stop);
    state.box->setEscapeButton(stop);
    // The box itself is what the person may touch while the command waits: the form behind it
    // takes no click until the command has returned.
    state.box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(stop, &QPushButton::clicked, [&state] { state.stop = true; });
    state.hide = new QTimer(state.box);
    state.hide->setSingleShot(true);
    QObject::connect(state.hide, &QTimer::timeout, state.box, &QWidget::hide);
  }
  state.box->setText(QStringLiteral("The database server %1 has not answered for %2 s.")
                         .arg(server)
                         .arg(waited_ms / 1000));
  state.box->setInformativeText(
      QStringLiteral("The desk waits until the server answers or its deadline passes. Stop "
                     "waiting ends the wait now: the command does nothing, and what you typed "
                     "stays on screen."));
  if (!state.box->isVisible()) {
    state.stop = false;
    state.box->show();
  }
  state.hide->start(4 * static_cast<int>(database_engine::kServerWaitSlice.count()));
}

}  // namespace

void AnswerServerWaitsOver(QWidget* window) {
  Box().window = window;
}

}  // namespace container

// Found by name by every copy of the engine in the process (database_engine/server_wait.h); the
// desk's executable exports it.
extern "C" __attribute__((visibility("default"))) int ExpenseServerWaitHook(const char* server,
                                                                            int waited_ms);
// The engine names it by kServerWaitHookName and calls it as this type.
static_assert(std::is_same_v<decltype(&ExpenseServerWaitHook), ExpenseServerWaitHookFunction>);
extern "C" int ExpenseServerWaitHook(const char* server, int waited_ms) {
  container::WaitBox& state = container::Box();
  if (state.window == nullptr || QApplication::instance() == nullptr ||
      QThread::currentThread() != QApplication::instance()->thread()) {
    return 0;
  }
  if (waited_ms < container::kShowAfterMs) return 0;
  container::ShowWaiting(state, QString::fromUtf8(server), waited_ms);
  // Draws the window and the box, and takes the box's click; the form's own events wait in its
  // queue behind the command under way.
  QApplication::processEvents(QEventLoop::AllEvents,
                              static_cast<int>(database_engine::kServerWaitSlice.count()) / 2);
  if (!state.stop) return 0;
  state.stop = false;
  state.box->hide();
  return 1;
}
