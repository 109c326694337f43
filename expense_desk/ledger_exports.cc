/*
 * Runs one export or print of the ledger at a time on a pool thread and reports the outcome in the
 * status line or an error dialog. ExportCsv, ExportPdf and Print each wrap their work in a closure
 * and hand it to Start, which queues it; the result comes back through Answer in this object's own
 * thread. The mailbox shared with the job lets the object be destroyed while work is still
 * running.
 */
#include "expense_desk/ledger_exports.h"

#include <QMetaObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QThreadPool>

#include "container/qt_text.h"
#include "container/user_dialogs.h"
#include "expense_desk/ledger_report.h"

namespace container {
namespace {

// Where a print run goes, as the status line and the error say it.
QString PrintTarget(const QPrinter& printer) {
  // A printer set to print to a file has an output file name, and that is what the user will look
  // for; otherwise the printer's name is shown.
  if (!printer.outputFileName().isEmpty()) return printer.outputFileName();
  return QStringLiteral("the printer %1").arg(printer.printerName());
}

}  // namespace

bool AskForPrinter(QWidget* parent, QPrinter& printer) {
  // The dialog works on the caller's printer, so the accepted choices are already in it when this
  // returns true; on false nothing should be printed.
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("Print the ledger"));
  return dialog.exec() == QDialog::Accepted;
}

LedgerExports::LedgerExports(QStatusBar& status, UserDialogs& dialogs)
    : status_(status), dialogs_(dialogs) {
  // Jobs keep the mailbox and reach this object only through it, never by a pointer of their own.
  mailbox_->exports = this;
}

LedgerExports::~LedgerExports() {
  // Waits for a job that is just posting its answer; later jobs find null and drop theirs. An
  // answer already queued is discarded by Qt when the QObject goes. The work itself is not
  // stopped.
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  mailbox_->exports = nullptr;
}

bool LedgerExports::ExportCsv(const std::string& path, ReportedRows rows) {
  const QString file = QString::fromStdString(path);
  // The closure owns copies of all it needs, since this call returns before the work runs. True
  // means only that the job was started; whether it succeeded comes with the finished signal.
  return Start(
      QStringLiteral("Writing %1…").arg(file),
      QStringLiteral("The ledger could not be written to %1; nothing was written there.").arg(file),
      [path, file, rows = std::move(rows)] {
        const int64_t count = ExportLedgerCsv(rows.database, rows.filter, rows.order, path);
        return QStringLiteral("%1 written to %2")
            .arg(CountText(count, "expense", "expenses"), file);
      });
}

bool LedgerExports::ExportPdf(const std::string& path, ReportedRows rows) {
  const QString file = QString::fromStdString(path);
  return Start(
      QStringLiteral("Writing %1…").arg(file),
      QStringLiteral("The report could not be written to %1; nothing was written there.").arg(file),
      [path, file, rows = std::move(rows)] {
        const int pages = WriteLedgerPdf(path, rows.database, rows.filter, rows.order);
        return QStringLiteral("The report (%1) written to %2")
            .arg(CountText(pages, "page", "pages"), file);
      });
}

bool LedgerExports::Print(std::unique_ptr<QPrinter> printer, ReportedRows rows) {
  // Read before the printer is moved from below.
  const QString target = PrintTarget(*printer);
  // Shared only because a job's work is copyable; the job holds the one reference.
  std::shared_ptr<QPrinter> owned(std::move(printer));
  return Start(QStringLiteral("Printing the ledger to %1…").arg(target),
               QStringLiteral("The ledger could not be printed to %1.").arg(target),
               [owned, target, rows = std::move(rows)]() mutable {
                 const int pages =
                     PaintLedgerReport(*owned, rows.database, rows.filter, rows.order);
                 // The print run has ended (the spool file or the PDF is closed); the printer goes
                 // here, on the thread that painted on it, before the desk hears that it is done.
                 owned.reset();
                 return QStringLiteral("The report (%1) printed to %2")
                     .arg(CountText(pages, "page", "pages"), target);
               });
}

bool LedgerExports::Start(const QString& doing, const QString& failed, Work work) {
  // A second request while one runs is refused, not queued, and nothing is shown for it. The flag
  // is set before the signal, so a slot that tries to start another job is refused as well.
  if (running_) return false;
  running_ = true;
  emit runningChanged(true);
  status_.showMessage(doing);
  QThreadPool::globalInstance()->start(
      [mailbox = mailbox_, failed, work = std::move(work)]() mutable {
        QString done;
        std::optional<automation::ComError> failure;
        try {
          done = work();
        } catch (const automation::ComError& error) {
          failure = error;
        }
        // Whatever the work holds (a printer) goes now, on this thread, whoever is told.
        work = nullptr;
        // Held across the check and the post, so the object cannot be destroyed between them. The
        // queued call only posts an event; Answer runs later in the object's thread, without this
        // lock.
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (mailbox->exports == nullptr) return;
        QMetaObject::invokeMethod(
            mailbox->exports,
            [exports = mailbox->exports, done, failure, failed] {
              exports->Answer(done, failure, failed);
            },
            Qt::QueuedConnection);
      });
  return true;
}

void LedgerExports::Answer(const QString& done, const std::optional<automation::ComError>& failure,
                           const QString& failed) {
  // Cleared before the signals and the error report, so a new job can be started from any of them.
  running_ = false;
  emit runningChanged(false);
  if (failure) {
    // The message set by Start has no timeout and would otherwise still say that the work is going
    // on.
    status_.clearMessage();
    ReportError(dialogs_, failed, *failure);
  } else {
    // Shown for 10000 ms, that is ten seconds.
    status_.showMessage(done, 10000);
  }
  emit finished(!failure);
}

}  // namespace container
