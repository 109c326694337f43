// Undo and redo of the designer's edits. A step is the whole design before and after an edit,
// as saving would write it (every control's place and stored property set), so every kind of
// edit (placing, moving, resizing, removing, renaming, a property edit) is undone the same way:
// the form is loaded again as it stood, each control restored from its stored set. A drag is
// one step, since the canvas tells of a move or resize when the mouse lets go.
//
// Called on the host's thread only.
#ifndef CONTAINER_DESIGN_HISTORY_H_
#define CONTAINER_DESIGN_HISTORY_H_

#include <QObject>
#include <string>
#include <vector>

#include "container/form_file.h"

namespace container {

class FormCanvas;

class DesignHistory : public QObject {
  Q_OBJECT

 public:
  explicit DesignHistory(FormCanvas& canvas) : canvas_(canvas) {}

  // Takes the design as it stands as the state later edits are measured from. The steps so
  // far are kept when it is the state they end in (design mode entered again after a run),
  // and dropped otherwise (another form).
  void Reset();
  // After something may have changed the design: records a step when it did.
  void Note();

  // Load the design as it stood before the last step (after the step undone); false when
  // there is none. A control selected then is selected again.
  bool Undo();
  bool Redo();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  size_t undo_steps() const { return undo_.size(); }
  // The name of the control selected in the design as last noted (empty: none); Undo of the
  // next step selects it again.
  const std::u16string& noted_selection() const { return current_.selected; }
  // True while Undo or Redo loads the form.
  bool restoring() const { return restoring_; }

 signals:
  void changed();  // can_undo or can_redo may have changed

 private:
  struct State {
    FormDocument form;
    std::string text;  // SerializeForm(form): what equality means
    std::u16string selected;
  };
  // Throws ComError when a control cannot write its set.
  State Take() const;
  void Restore(const State& state);
  // Undo and Redo: the newest state of `from` is loaded, the current one goes onto `to`.
  bool Step(std::vector<State>& from, std::vector<State>& to);

  FormCanvas& canvas_;
  State current_;
  bool has_current_ = false;
  std::vector<State> undo_;  // the states before each step, the newest last
  std::vector<State> redo_;  // the states after each undone step, the newest undone last
  bool restoring_ = false;
};

}  // namespace container

#endif  // CONTAINER_DESIGN_HISTORY_H_
