// Brings the expense panel to a row chosen in the ledger with the panel's own commands: the
// panel's interface has no "go to", so the mover clicks First, Next, Prev or Last, as a person
// would, the fewest times that reach the row (from where the panel stands, or from either end,
// by the row's place in id order, which the ledger's reader finds). The desk's handlers stay
// quiet while it moves; the record then shows where the panel came to, as after one move.
//
// The clicks run on the window's thread in slices of kSliceMs, with the window's events in
// between, so the window answers throughout; past kProgressAfterMs a line shows how far the
// move has come, with Cancel, which leaves the panel where it came to. When other programs add
// or delete rows meanwhile, the move finds the row again (a few times at most).
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_PANEL_MOVER_H_
#define EXPENSE_DESK_PANEL_MOVER_H_

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace container {

class FormController;
class LedgerSource;

class PanelMover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSliceMs = 20;
  static constexpr int kProgressAfterMs = 1000;
  static constexpr int kAttempts = 3;

  // `this` is the progress line (hidden until a move takes long); place it in the window.
  PanelMover(FormController& form, LedgerSource& source, QWidget* parent = nullptr);

  // Moves the panel to `expense_id`, once the record's typed changes are settled (asked
  // about: Save, Discard or Cancel, which leaves the panel where it is).
  void MoveTo(int64_t expense_id);
  void Cancel();
  bool moving() const { return target_ != 0; }
  QPushButton* cancel_button() const { return cancel_; }
  // How many clicks the last move took.
  int64_t clicks() const { return clicks_; }
  // Shorter slices and an earlier progress line (tests: a move of a few thousand rows then
  // shows both).
  void set_timing(int slice_ms, int progress_after_ms) {
    slice_ms_ = slice_ms;
    progress_after_ms_ = progress_after_ms;
  }

 signals:
  // The move ended: `reached` when the panel shows the row asked for.
  void finished(bool reached);

 private:
  struct Plan {
    const char16_t* start = nullptr;  // cmdFirst / cmdLast, or none: from where it stands
    const char16_t* step = nullptr;   // cmdNext / cmdPrev
    int64_t steps = 0;
  };
  void Ask();
  void Begin(const Plan& plan);
  void Step();
  void Finish(bool reached);

  FormController& form_;
  LedgerSource& source_;
  int64_t target_ = 0;
  int attempts_ = 0;
  uint64_t serial_ = 0;  // of the move in progress: a late answer of an older one is dropped
  Plan plan_;
  int64_t done_ = 0;
  int64_t clicks_ = 0;
  int slice_ms_ = kSliceMs;
  int progress_after_ms_ = kProgressAfterMs;
  QElapsedTimer clock_;
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace container

#endif  // EXPENSE_DESK_PANEL_MOVER_H_
