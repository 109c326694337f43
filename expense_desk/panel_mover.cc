#include "expense_desk/panel_mover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <limits>
#include <optional>

#include "container/qt_text.h"
#include "expense_desk/form_controller.h"
#include "expense_desk/ledger_source.h"

namespace container {
PanelMover::PanelMover(FormController& form, LedgerSource& source, QWidget* parent)
    : QWidget(parent), form_(form), source_(source) {
  setObjectName(QStringLiteral("panelMover"));
  label_ = new QLabel;
  bar_ = new QProgressBar;
  bar_->setMaximumWidth(160);
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setObjectName(QStringLiteral("cancelMove"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  layout->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, &PanelMover::Cancel);
  hide();
}

void PanelMover::MoveTo(int64_t expense_id) {
  if (moving()) Finish(false);
  // Typed changes are saved or discarded first, as before any move; Cancel keeps them here.
  if (!form_.SettleRecordChanges()) return;
  target_ = expense_id;
  attempts_ = 0;
  clicks_ = 0;
  clock_.start();
  Ask();
}

void PanelMover::Cancel() {
  if (moving()) Finish(false);
}

void PanelMover::Ask() {
  if (++attempts_ > kAttempts) {
    Finish(false);
    return;
  }
  const uint64_t serial = ++serial_;
  const int64_t current = form_.PanelRowId();
  const int64_t target = target_;
  // Moves are not the ledger's filter or sort: no new question of the ledger drops them.
  source_.Ask(
      LedgerSource::kAnyGeneration,
      [this, serial, current, target](database_engine::ExpenseReader& reader) {
        const database_engine::ExpenseOrder by_id{0, false}, by_id_descending{0, true};
        const std::optional<int64_t> to = reader.PositionOf({}, by_id, target);
        const std::optional<int64_t> after =
            to ? reader.PositionOf({}, by_id_descending, target) : std::nullopt;
        const std::optional<int64_t> from =
            to && current != 0 ? reader.PositionOf({}, by_id, current) : std::nullopt;
        source_.Deliver([this, serial, to, after, from] {
          if (serial != serial_ || !moving()) return;
          if (!to) {
            Finish(false);  // gone meanwhile
            return;
          }
          // The fewest clicks: from where the panel stands, or from either end.
          Plan plan{u"cmdFirst", u"cmdNext", *to};
          if (*after + 1 < plan.steps + 1) plan = {u"cmdLast", u"cmdPrev", *after};
          if (from) {
            const int64_t distance = *to - *from;
            if ((distance < 0 ? -distance : distance) < plan.steps + 1)
              plan = {nullptr, distance < 0 ? u"cmdPrev" : u"cmdNext",
                      distance < 0 ? -distance : distance};
          }
          Begin(plan);
        });
      },
      // The database could not say where the row is: the panel stays where it is.
      [this, serial](const automation::ComError&) {
        if (serial == serial_ && moving()) Finish(false);
      });
}

void PanelMover::Begin(const Plan& plan) {
  plan_ = plan;
  done_ = 0;
  form_.SetQuiet(true);
  if (plan_.start != nullptr) {
    form_.MovePanel(plan_.start);
    ++clicks_;
  }
  Step();
}

void PanelMover::Step() {
  if (!moving()) return;
  QElapsedTimer slice;
  slice.start();
  form_.SetQuiet(true);
  while (done_ < plan_.steps && slice.elapsed() < slice_ms_) {
    if (!form_.MovePanel(plan_.step)) break;
    ++done_;
    ++clicks_;
  }
  if (done_ < plan_.steps && form_.quiet()) {
    if (clock_.elapsed() >= progress_after_ms_) {
      label_->setText(QStringLiteral("Moving the panel to expense %1…").arg(target_));
      bar_->setRange(0, 1000);
      bar_->setValue(static_cast<int>(done_ * 1000 / std::max<int64_t>(plan_.steps, 1)));
      show();
    }
    // The window's events (Cancel among them) before the next slice.
    QTimer::singleShot(0, this, &PanelMover::Step);
    return;
  }
  // Where it came to: the row asked for, or (rows added or deleted meanwhile) find it again.
  if (form_.PanelRowId() == target_) {
    Finish(true);
  } else {
    Ask();
  }
}

void PanelMover::Finish(bool reached) {
  target_ = 0;
  ++serial_;
  hide();
  form_.SetQuiet(false);
  form_.ShowPanelRow();
  emit finished(reached);
}

}  // namespace container
