#include "container/design_history.h"

#include "automation/error.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"

namespace container {

namespace {

// Enough for any session's edits, and a bound on the memory a long one keeps.
constexpr size_t kMostSteps = 200;

}  // namespace

DesignHistory::State DesignHistory::Take() const {
  State state;
  state.form = canvas_.Save();
  state.text = SerializeForm(state.form);
  if (HostedControl* selected = canvas_.selected()) state.selected = selected->name();
  return state;
}

void DesignHistory::Reset() {
  try {
    State now = Take();
    if (!has_current_ || now.text != current_.text) {
      undo_.clear();
      redo_.clear();
    }
    current_ = std::move(now);
    has_current_ = true;
  } catch (const automation::ComError&) {
    // A design that cannot be written cannot be restored either: no steps from it.
    undo_.clear();
    redo_.clear();
    has_current_ = false;
  }
  emit changed();
}

void DesignHistory::Note() {
  // A drag's moves are one step, noted when the mouse lets go.
  if (restoring_ || canvas_.dragging()) return;
  State now;
  try {
    now = Take();
  } catch (const automation::ComError&) {
    return;
  }
  if (!has_current_) {
    current_ = std::move(now);
    has_current_ = true;
    return;
  }
  if (now.text == current_.text) {
    // Only the selection moved: undo comes back to it.
    current_.selected = now.selected;
    return;
  }
  undo_.push_back(std::move(current_));
  if (undo_.size() > kMostSteps) undo_.erase(undo_.begin());
  redo_.clear();
  current_ = std::move(now);
  emit changed();
}

bool DesignHistory::Undo() {
  return Step(undo_, redo_);
}

bool DesignHistory::Redo() {
  return Step(redo_, undo_);
}

bool DesignHistory::Step(std::vector<State>& from, std::vector<State>& to) {
  if (from.empty()) return false;
  to.push_back(std::move(current_));
  State next = std::move(from.back());
  from.pop_back();
  Restore(next);
  return true;
}

void DesignHistory::Restore(const State& state) {
  restoring_ = true;
  canvas_.set_design(state.form);
  canvas_.Load(state.form);
  if (!state.selected.empty()) {
    canvas_.Select(canvas_.FindByName(state.selected));
    canvas_.RevealSelection();
  }
  restoring_ = false;
  // The form as loaded is what later edits are measured from: a control restored from its set
  // reads back its place snapped to the pixel grid, which is no edit of the person's.
  try {
    current_ = Take();
  } catch (const automation::ComError&) {
  }
  emit changed();
}

}  // namespace container
