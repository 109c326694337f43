// The line above the record that tells of another program's change to the row the panel shows:
// "Expense 6 was changed by someone else — Show the new values" (or deleted: "— Show the next
// one"). Checked whenever the ledger's reader hears of another program's commit: the row as
// stored now is read on the reader's worker and compared with the panel's values. Shown only
// while the record holds no typed changes (with typed changes, saving settles it: the panel's
// Update finds the row changed and the desk asks what to keep). Show brings the panel up to date
// with its own commands (Prev and Next back, which read the row again; Next past a deleted one).
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_STALE_RECORD_NOTICE_H_
#define EXPENSE_DESK_STALE_RECORD_NOTICE_H_

#include <QFrame>
#include <cstdint>

class QLabel;
class QPushButton;

namespace container {

class FormController;
class LedgerSource;
class RecordEditor;

class StaleRecordNotice : public QFrame {
  Q_OBJECT

 public:
  StaleRecordNotice(FormController& form, LedgerSource& source, RecordEditor& record,
                    QWidget* parent = nullptr);

  // Another program committed: compares the panel's row with the row as stored.
  void Check();
  // Show: the panel reads the row again (or moves past it when it is gone).
  void ShowNewValues();
  // The panel moved or the record changed: the line goes.
  void Dismiss();
  QString text() const;
  QPushButton* show_button() const { return show_; }

 private:
  FormController& form_;
  LedgerSource& source_;
  RecordEditor& record_;
  int64_t expense_id_ = 0;  // the row the line tells of
  bool deleted_ = false;
  uint64_t serial_ = 0;
  QLabel* label_ = nullptr;
  QPushButton* show_ = nullptr;
};

}  // namespace container

#endif  // EXPENSE_DESK_STALE_RECORD_NOTICE_H_
