// File > Export ledger as CSV, Export ledger as PDF and Print ledger: the ledger's rows in view
// handed on off the window's thread. Each is a job on Qt's thread pool with a reader of its own
// (a million rows take seconds to write or paint), one job at a time; the status line says what
// is being done and then what was written or printed, and a failure goes to the desk's dialogs.
// The answer comes back through a mailbox that is closed when the exports go, so a window
// closed in the middle of a job is never touched by it.
//
// Called on the window's thread only; the jobs share nothing with it but the mailbox.
#ifndef EXPENSE_DESK_LEDGER_EXPORTS_H_
#define EXPENSE_DESK_LEDGER_EXPORTS_H_

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "automation/error.h"
#include "database_engine/expense_reader.h"

class QPrinter;
class QStatusBar;
class QWidget;

namespace container {

class UserDialogs;

// The rows a job hands on: those of `database` that match `filter`, in `order`.
struct ReportedRows {
  std::string database;
  database_engine::ExpenseFilter filter;
  database_engine::ExpenseOrder order;
};

// The print dialog over `parent`, on `printer`: true when the person chose to print.
bool AskForPrinter(QWidget* parent, QPrinter& printer);

class LedgerExports final : public QObject {
  Q_OBJECT

 public:
  // `status` and `dialogs` must outlive this object.
  LedgerExports(QStatusBar& status, UserDialogs& dialogs);
  // A job still running finishes on its own and tells nobody.
  ~LedgerExports() override;

  // Each starts a job and returns true, or returns false and starts nothing while another job
  // runs. The CSV is the one `expensedb export` writes; the PDF and the print are the report of
  // ledger_report.h.
  bool ExportCsv(const std::string& path, ReportedRows rows);
  bool ExportPdf(const std::string& path, ReportedRows rows);
  // Paints the report on `printer` (as the print dialog left it), which the job owns from here
  // on: it is deleted on the pool's thread once the job has ended its print run.
  bool Print(std::unique_ptr<QPrinter> printer, ReportedRows rows);

  bool running() const { return running_; }

 signals:
  // A job started (true) or ended (false): the menu entries that start one are greyed meanwhile.
  void runningChanged(bool running);
  // A job ended: `written` false when it failed (the error was shown).
  void finished(bool written);

 private:
  // What a job does on the pool: writes or paints, and returns what the status line says when
  // it is done; throws ComError.
  using Work = std::function<QString()>;
  // The one road of every job: `doing` in the status line while it runs, then its answer;
  // `failed` leads the error's dialog.
  bool Start(const QString& doing, const QString& failed, Work work);
  void Answer(const QString& done, const std::optional<automation::ComError>& failure,
              const QString& failed);

  struct Mailbox {
    std::mutex mutex;
    LedgerExports* exports = nullptr;
  };

  QStatusBar& status_;
  UserDialogs& dialogs_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  bool running_ = false;
};

}  // namespace container

#endif  // EXPENSE_DESK_LEDGER_EXPORTS_H_
