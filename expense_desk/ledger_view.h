// The ledger: every expense in a table, with a filter bar above it (text in the employee ID or
// the description, the type, a purchase-date range, an amount range), the number of matching
// rows and their total below it ("1,204 expenses, 18,340.50"), and a "Go to expense ID" field.
// A click on a column's header sorts by it (again: the other way). The rows come from the
// ledger's model (ledger_model.h) off the window's thread; a question that takes longer than
// kProgressAfterMs shows that it is at work, and a new keystroke replaces it.
//
// Enter or a double-click on a row asks for that expense in the panel (`activated`); the row
// of the panel's current expense is marked (SetPanelRow) and kept in view as the panel moves.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_LEDGER_VIEW_H_
#define EXPENSE_DESK_LEDGER_VIEW_H_

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "expense_desk/ledger_model.h"
#include "expense_desk/ledger_source.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;
class QTimer;

namespace container {

class LedgerView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kProgressAfterMs = 200;
  // How long the filter waits for the next keystroke before it asks.
  static constexpr int kTypingPauseMs = 120;

  explicit LedgerView(QWidget* parent = nullptr);
  ~LedgerView() override;

  // Shows the database `path` (a file or a server URI); empty: none.
  void Open(const std::string& path);
  // The panel now shows `expense_id` (0: none): its row is marked and scrolled into view.
  void SetPanelRow(int64_t expense_id);
  // Goes to the row of `expense_id` among the rows shown, and selects it; the status line says
  // when no row shown has that id.
  void GoToExpense(int64_t expense_id);
  // The filter as the bar gives it; a field that does not read is left out (and marked).
  database_engine::ExpenseFilter FilterOfBar();
  // Focus to the search field (Ctrl+F) or the go-to field (Ctrl+G).
  void FocusSearch();
  void FocusGoTo();

  LedgerModel& model() { return *model_; }
  LedgerSource& source() { return *source_; }
  QTableView* table() const { return table_; }
  QLineEdit* search_field() const { return search_; }
  QComboBox* type_box() const { return type_; }
  QLineEdit* from_date_field() const { return from_date_; }
  QLineEdit* until_date_field() const { return until_date_; }
  QLineEdit* least_amount_field() const { return least_amount_; }
  QLineEdit* most_amount_field() const { return most_amount_; }
  QLineEdit* go_to_field() const { return go_to_; }
  QProgressBar* progress() const { return progress_; }
  // "1,204 expenses, 18,340.50", or what the ledger is at.
  QString status_text() const;

 signals:
  // Enter or a double-click on the row of `expense_id`.
  void activated(int64_t expense_id);
  // Another program committed a change (the view reads its rows again itself).
  void changedElsewhere();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyFilter();
  void UpdateStatus();
  void UpdateViewport();
  void ActivateRow(int row);
  void ScrollToRow(int64_t row, bool select);

  std::unique_ptr<LedgerSource> source_;
  LedgerModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* type_ = nullptr;
  QLineEdit* from_date_ = nullptr;
  QLineEdit* until_date_ = nullptr;
  QLineEdit* least_amount_ = nullptr;
  QLineEdit* most_amount_ = nullptr;
  QLineEdit* go_to_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* note_ = nullptr;  // "Expense 42 is not among the rows shown"
  QProgressBar* progress_ = nullptr;
  QTimer* typing_ = nullptr;
  QTimer* progress_timer_ = nullptr;
  int64_t panel_id_ = 0;
};

}  // namespace container

#endif  // EXPENSE_DESK_LEDGER_VIEW_H_
