/*
 * Keeps a two-column table in step with the control selected on the canvas. A change of selection
 * rebuilds the rows at once; geometry and property notices, and a commit, ask for a rebuild
 * through ScheduleRefresh, which waits for the event loop and for an open editor to close. A typed
 * value comes back as cellChanged, and Commit passes it to the canvas, the hosted control or the
 * control's own property put. rows_[i] describes table row i, so both are filled and emptied
 * together, with filling_ set meanwhile to make Commit ignore the table's own writes.
 */
#include "container/property_browser.h"

#include <QHeaderView>

#include "automation/host/client.h"
#include "container/container_errors.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/qt_text.h"
#include "container/user_dialogs.h"
#include "site_core/names.h"

namespace container {

using automation::ComError;
using automation::MemberDescription;
using automation::MemberKind;

namespace {

// One of these flags on a get keeps the property out of the table; on the matching put it makes
// the row read-only.
constexpr uint32_t kNotShown = automation::FUNCFLAG_FNONBROWSABLE | automation::FUNCFLAG_FHIDDEN |
                               automation::FUNCFLAG_FRESTRICTED;

}  // namespace

std::vector<const MemberDescription*> PropertyBrowser::BrowsableProperties(
    const automation::InterfaceDescription& iface) {
  std::vector<const MemberDescription*> shown;
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    const MemberDescription& member = iface.members[i];
    // Only plain properties: a get without parameters of its own.
    if (member.kind != MemberKind::kPropertyGet || (member.flags & kNotShown) != 0) continue;
    // A return value listed among the parameters is not an input. A get whose one parameter is the
    // FRETVAL is shown; a get with an index and an FRETVAL is not, since a row has no place to
    // type the index.
    bool has_input = false;
    for (uint32_t p = 0; p < member.param_count; ++p)
      if (!(member.params[p].flags & automation::PARAMFLAG_FRETVAL)) has_input = true;
    if (!has_input) shown.push_back(&member);
  }
  return shown;
}

PropertyBrowser::PropertyBrowser(FormCanvas& canvas, UserDialogs& dialogs, QWidget* parent)
    : QTableWidget(0, 2, parent), canvas_(canvas), dialogs_(dialogs) {
  setObjectName(QStringLiteral("propertyBrowser"));
  setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  connect(this, &QTableWidget::cellChanged, this, &PropertyBrowser::Commit);
  connect(&canvas_, &FormCanvas::selectionChanged, this, &PropertyBrowser::Refresh);
  // A notice may come in the middle of an edit of this table (the control hears the value a
  // cell's editor commits, and tells of it): the rows are rebuilt once the edit is done, never
  // under the editor that is still closing.
  connect(&canvas_, &FormCanvas::geometryChanged, this, &PropertyBrowser::ScheduleRefresh);
  connect(&canvas_, &FormCanvas::propertyChanged, this, &PropertyBrowser::ScheduleRefresh);
  // Empties the table at once instead of queueing a refresh, so no row still describes a control
  // while the canvas clears.
  connect(&canvas_, &FormCanvas::aboutToClear, this, [this] {
    filling_ = true;
    setRowCount(0);
    rows_.clear();
    filling_ = false;
  });
}

// Gives the text for a row's value cell: the extender rows ask the hosted control, the others call
// the control's property get, which runs the control's own code.
QString PropertyBrowser::Read(HostedControl& control, const Row& row) const {
  switch (row.extender) {
    case Extender::kName:
      return ToQString(control.name());
    case Extender::kLeft:
      return QString::number(control.left());
    case Extender::kTop:
      return QString::number(control.top());
    case Extender::kWidth:
      return QString::number(control.width());
    case Extender::kHeight:
      return QString::number(control.height());
    case Extender::kNone:
      break;
  }
  try {
    return ToQString(
        automation::GetProperty(control.dispatch(), row.name.toStdU16String()).ToString());
  } catch (const ComError& error) {
    // The error becomes the cell's text, so one failing get does not keep the remaining rows from
    // being filled.
    return QStringLiteral("(error %1: %2)").arg(error.number()).arg(ToQString(error.description()));
  }
}

void PropertyBrowser::Refresh() {
  // setItem raises cellChanged too. Without the flag, filling the table would put each value
  // straight back into the control.
  filling_ = true;
  setRowCount(0);
  rows_.clear();
  HostedControl* control = canvas_.selected();
  if (control != nullptr) {
    // The extender rows come first, so Value and Edit find them before a property of the control
    // with the same name.
    rows_ = {{"Name", Extender::kName, true},
             {"Left", Extender::kLeft, true},
             {"Top", Extender::kTop, true},
             {"Width", Extender::kWidth, true},
             {"Height", Extender::kHeight, true}};
    if (const automation::InterfaceDescription* iface = control->default_interface()) {
      for (const MemberDescription* get : BrowsableProperties(*iface)) {
        // A get and its put are separate members with the same dispid. A row without a put, or
        // with a hidden one, can be read but not edited.
        const MemberDescription* put =
            automation::FindMember(*iface, get->dispid, MemberKind::kPropertyPut);
        rows_.push_back({QString::fromUtf8(get->name), Extender::kNone,
                         put != nullptr && (put->flags & kNotShown) == 0});
      }
    }
    setRowCount(static_cast<int>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
      auto* name = new QTableWidgetItem(rows_[i].name);
      name->setFlags(Qt::ItemIsEnabled);
      auto* value = new QTableWidgetItem(Read(*control, rows_[i]));
      value->setFlags(rows_[i].editable
                          ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                          : Qt::ItemIsEnabled);
      setItem(static_cast<int>(i), 0, name);
      setItem(static_cast<int>(i), 1, value);
    }
  }
  filling_ = false;
}

QStringList PropertyBrowser::PropertyNames() const {
  QStringList names;
  for (const Row& row : rows_) names << row.name;
  return names;
}

// Returns the text in the cell as of the last fill or edit, without asking the control again; a
// null string when no row has the name.
QString PropertyBrowser::Value(const QString& name) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (control_host::NamesEqual(rows_[i].name.toStdU16String(), name.toStdU16String()))
      return item(static_cast<int>(i), 1)->text();
  return QString();
}

// Names match without regard to case; an unknown name or a read-only row is passed over in
// silence. Setting the text a cell already has raises no cellChanged, so nothing is committed
// then.
void PropertyBrowser::Edit(const QString& name, const QString& text) {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (control_host::NamesEqual(rows_[i].name.toStdU16String(), name.toStdU16String()) &&
        rows_[i].editable) {
      item(static_cast<int>(i), 1)->setText(text);  // commits through cellChanged
      return;
    }
}

void PropertyBrowser::Commit(int row, int column) {
  if (filling_ || column != 1 || row < 0 || row >= static_cast<int>(rows_.size())) return;
  HostedControl* control = canvas_.selected();
  if (control == nullptr) return;
  // A copy, because the calls below can raise canvas signals that rebuild or clear rows_ before
  // the target is last used.
  const Row target = rows_[static_cast<size_t>(row)];
  const QString text = item(row, 1)->text();
  try {
    bool number_ok = true;
    // Parsed for every row, but a failure matters only where need_number is called. toFloat reads
    // the C locale without grouping: "1440" passes, "1,440" does not.
    const float number = text.toFloat(&number_ok);
    auto need_number = [&] {
      if (!number_ok)
        throw ContainerError(container_error::kInvalidPropertyValue,
                             target.name.toStdString() + " is a number of twips, not \"" +
                                 text.toStdString() + "\"");
    };
    switch (target.extender) {
      case Extender::kName:
        if (!canvas_.Rename(control, text.toStdU16String()))
          throw ContainerError(container_error::kInvalidPropertyValue,
                               "The name \"" + text.toStdString() +
                                   "\" is empty or another control on the form has it");
        break;
      case Extender::kLeft:
        need_number();
        // The other coordinate is passed back as it stands, so a new Left leaves Top alone; the
        // cases below do the same for their pair.
        control->MoveTo(number, control->top());
        break;
      case Extender::kTop:
        need_number();
        control->MoveTo(control->left(), number);
        break;
      case Extender::kWidth:
        need_number();
        control->ResizeTo(number, control->height());
        break;
      case Extender::kHeight:
        need_number();
        control->ResizeTo(control->width(), number);
        break;
      case Extender::kNone:
        // The text goes over as a String whatever the property's type; turning it into a number or
        // a date is left to the receiving side.
        automation::PutProperty(control->dispatch(), target.name.toStdU16String(),
                                automation::Variant::String(text.toStdU16String()));
        break;
    }
    // A place or size typed here counts as a drag with the mouse: the form grows to hold the
    // control, and the desk notes the edit.
    if (target.extender != Extender::kNone && target.extender != Extender::kName) {
      // This class listens to the signal as well, so the refresh is already pending when
      // ScheduleRefresh is reached below.
      emit canvas_.geometryChanged(control);
      canvas_.RevealSelection();
    }
  } catch (const ComError& error) {
    // The three texts go in with one arg call, so a "%1" typed by the person is shown as typed and
    // not filled in.
    dialogs_.ShowError(
        QStringLiteral("%1 refused %2 = \"%3\"").arg(ToQString(control->name()), target.name, text),
        error);
  }
  // Show what the control holds now, which is not always what was typed.
  ScheduleRefresh();
}

// Sets the flag and queues one call; further requests return early until RefreshIfPending has
// cleared the flag.
void PropertyBrowser::ScheduleRefresh() {
  if (refresh_pending_) return;
  refresh_pending_ = true;
  QMetaObject::invokeMethod(this, &PropertyBrowser::RefreshIfPending, Qt::QueuedConnection);
}

void PropertyBrowser::RefreshIfPending() {
  // Not under an open editor, whose row would go: closeEditor comes back here.
  if (!refresh_pending_ || state() == QAbstractItemView::EditingState) return;
  // Cleared before the rebuild, so a notice the control sends while its properties are read
  // schedules another refresh and is not lost.
  refresh_pending_ = false;
  Refresh();
}

// The base class goes first because it ends the editing state that RefreshIfPending tests. It may
// also open an editor on the next cell, in which case the flag stays set and the refresh waits for
// that one to close.
void PropertyBrowser::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableWidget::closeEditor(editor, hint);
  if (refresh_pending_)
    QMetaObject::invokeMethod(this, &PropertyBrowser::RefreshIfPending, Qt::QueuedConnection);
}

}  // namespace container
