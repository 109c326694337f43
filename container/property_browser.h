// The designer's property browser: the extender properties every control has on a form (Name,
// Left, Top, Width, Height), then the browsable properties of the control's type description
// (members neither hidden nor non-browsable). An edit goes through the control's own property
// put, so a value the control refuses shows the control's own error and the row goes back to
// what the control holds.
#ifndef CONTAINER_PROPERTY_BROWSER_H_
#define CONTAINER_PROPERTY_BROWSER_H_

#include <QTableWidget>
#include <vector>

#include "automation/type_description.h"

namespace container {

class FormCanvas;
class HostedControl;
class UserDialogs;

class PropertyBrowser : public QTableWidget {
  Q_OBJECT

 public:
  PropertyBrowser(FormCanvas& canvas, UserDialogs& dialogs, QWidget* parent = nullptr);

  // Shows the selected control of the form (none: empty).
  void Refresh();
  // The same once the current event is done (several asked meanwhile are one).
  void ScheduleRefresh();
  // The properties shown, in order; and setting one as a person typing it would.
  QStringList PropertyNames() const;
  QString Value(const QString& name) const;
  void Edit(const QString& name, const QString& text);

  // The browsable property gets of an interface, in slot order.
  static std::vector<const automation::MemberDescription*> BrowsableProperties(
      const automation::InterfaceDescription& iface);

 private:
  enum class Extender { kNone, kName, kLeft, kTop, kWidth, kHeight };
  struct Row {
    QString name;
    Extender extender = Extender::kNone;
    bool editable = false;
  };
  void Commit(int row, int column);
  void RefreshIfPending();
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  QString Read(HostedControl& control, const Row& row) const;

  FormCanvas& canvas_;
  UserDialogs& dialogs_;
  std::vector<Row> rows_;
  bool filling_ = false;
  bool refresh_pending_ = false;
};

}  // namespace container

#endif  // CONTAINER_PROPERTY_BROWSER_H_
