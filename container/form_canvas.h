// A form on the screen: the control instances on it, in design mode or in run mode as the
// ambient UserMode tells them.
//
// In design mode each instance wears a design frame: a click selects it, a drag moves it, a
// drag on the handle at its lower right corner resizes it (the control hears Resize and may
// keep its own size), Delete removes it, and a click on empty form places the class the
// toolbox armed. Going to run mode saves every design instance's property set, ends those
// instances and restores fresh run-time instances from the saved sets; going back to design
// mode does the same from the design saved then.
#ifndef CONTAINER_FORM_CANVAS_H_
#define CONTAINER_FORM_CANVAS_H_

#include <QPointer>
#include <QWidget>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "container/event_queue.h"
#include "container/form_file.h"
#include "container/hosted_control.h"
#include "container/twips.h"

class QLabel;
class QScrollArea;

namespace container {

class ComponentCatalog;
class DesignFrame;
class UserDialogs;

class FormCanvas : public QWidget {
  Q_OBJECT

 public:
  FormCanvas(ComponentCatalog& catalog, UserDialogs& dialogs, QWidget* parent = nullptr);
  ~FormCanvas() override;

  // Both take effect for the instances made from then on.
  void set_clock(const automation::Clock* clock) { clock_ = clock; }
  void set_scale(TwipsScale scale) { scale_ = scale; }
  const TwipsScale& scale() const { return scale_; }
  bool user_mode() const { return user_mode_; }
  EventQueue& events() { return events_; }

  // Shows `form` in the given mode, as the design to return to.
  void Start(const FormDocument& form, bool run);
  // Replaces the controls with fresh instances of `form`'s, restored from their stored sets,
  // in the current mode. A control that cannot be made is reported (which class, which file,
  // why) and kept as stored, shown as a placeholder, so that saving the form loses nothing.
  void Load(const FormDocument& form);
  // The class `prog_id` was already reported as not loading (its library failed the start's
  // check): a control of it that cannot be made is not reported in a dialog again.
  void MarkReported(std::string_view prog_id);
  // Design mode: the form grows to hold `control` with a margin, so that nothing placed beyond
  // its edge is lost from sight at run time (and the handles stay on the form).
  void GrowToHold(const HostedControl& control);
  // The form as it stands: each instance's place and the set its WriteProperties gave, and the
  // placeholders as they were read. Throws the first control's error.
  FormDocument Save();
  // The design that run mode returns to; a save in run mode makes it the saved form.
  void set_design(const FormDocument& form) { design_ = form; }
  const FormDocument& design() const { return design_; }
  void SetUserMode(bool run);

  // Design mode: a new instance of `prog_id` with a fresh name, its upper left corner at `at`
  // (pixels on the form). Errors are reported; null then.
  HostedControl* Place(const std::string& prog_id, QPoint at);
  void Remove(HostedControl* control);
  // The next click on empty form places `prog_id` (empty: none).
  void ArmPlacement(std::string prog_id) { armed_prog_id_ = std::move(prog_id); }
  // A name no control on the form has (without regard to case): `base` followed by a number.
  std::u16string UniqueName(std::u16string_view base) const;
  bool Rename(HostedControl* control, const std::u16string& name);

  const std::vector<std::unique_ptr<HostedControl>>& controls() const { return controls_; }
  HostedControl* FindByName(std::u16string_view name) const;
  HostedControl* FindByProgId(std::string_view prog_id) const;
  HostedControl* selected() const { return selected_; }
  void Select(HostedControl* control);
  // Design mode, on a form in a scroll area: once the current event is done, scrolls as little
  // as it can so that the selected control stands in view, or, when it is larger than the
  // view, enough of it with its resize handle. For a control moved, sized or restored by
  // something else than the mouse (the property browser, undo, placing); a drag stays where
  // the person's eyes are, and the handle is drawn in the corner of the part in view anyway.
  void RevealSelection();
  size_t placeholder_count() const { return placeholders_.size(); }
  // Design mode: true while the mouse drags a control (moves or resizes it). The moves of one
  // drag are one edit: geometryChanged tells of it once, when the mouse lets go.
  bool dragging() const { return dragging_; }

 signals:
  void aboutToClear();  // the instances are about to go
  void formLoaded();    // fresh instances stand
  void selectionChanged();
  void propertyChanged(container::HostedControl* control, const QString& name);
  void geometryChanged(container::HostedControl* control);
  // A change that comes with no notice of the control's: text typed into one of its text
  // boxes, a control placed, removed or renamed.
  void edited();
  // Design mode: the control named `name` was removed from the form.
  void controlRemoved(const QString& name);
  // The mode is about to change: the instances of the mode being left still stand.
  void aboutToSwitchMode(bool run);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Placeholder {
    FormControl record;
    QLabel* label;
  };
  void Clear();
  HostServices Services();
  HostedControl* Add(std::unique_ptr<HostedControl> control);
  void ApplyFormSize(const FormDocument& form);
  // The view over the form (the parent: a scroll area's viewport) is watched for its size, so
  // that the handle follows the corner of what is in view.
  void WatchParent();
  void FollowView();
  QScrollArea* ScrollArea() const;
  static std::string ClassKey(std::string_view prog_id);

  ComponentCatalog& catalog_;
  UserDialogs& dialogs_;
  EventQueue events_;
  TwipsScale scale_;
  const automation::Clock* clock_ = nullptr;
  bool user_mode_ = false;
  FormDocument design_;
  std::u16string caption_;
  std::vector<std::unique_ptr<HostedControl>> controls_;
  std::vector<DesignFrame*> frames_;
  std::vector<Placeholder> placeholders_;
  HostedControl* selected_ = nullptr;
  QPointer<QWidget> watched_parent_;
  std::string armed_prog_id_;
  std::set<std::string> reported_classes_;  // lower-cased ProgIDs whose failure was shown
  bool dragging_ = false;                   // set by the design frame under the mouse

  friend class DesignFrame;
};

}  // namespace container

#endif  // CONTAINER_FORM_CANVAS_H_
