// Design mode of the desk: the toolbox from the registry, placing, moving and sizing controls,
// the property browser over the type descriptions, and the switch between design and run
// instances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <map>

#include "automation/host/client.h"
#include "container/design_history.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "container/property_browser.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class DesignModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = testing::ShowDeskForTest(dialogs_);
    ASSERT_NE(desk_, nullptr);
    desk_->SetDesignMode(true);
    ASSERT_FALSE(desk_->canvas().user_mode());
  }
  HostedControl* Find(const char* prog_id) { return desk_->canvas().FindByProgId(prog_id); }
  QString FrameCaption(HostedControl* panel) {
    return static_cast<QGroupBox*>(panel->FindWidget(u"fraBorder")->widget())->title();
  }

  testing::RecordingDialogs dialogs_;
  std::unique_ptr<ExpenseDesk> desk_;
};

TEST_F(DesignModeTest, TheToolboxListsTheRegisteredControlsWithTheirPictures) {
  QStringList names;
  for (int i = 0; i < desk_->toolbox().count(); ++i) {
    QListWidgetItem* item = desk_->toolbox().item(i);
    names << item->text();
    EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
  }
  // The expense record class has no face and is not offered.
  EXPECT_THAT(names, UnorderedElementsAre("ctlExpenseDetail", "ctlAddress", "ctlChimewatch"));
}

TEST_F(DesignModeTest, ThePropertyBrowserShowsTheBrowsablePropertiesAndEditsThroughTheControl) {
  HostedControl* panel = Find("Spendpanel.ctlExpenseDetail");
  desk_->canvas().Select(panel);
  PropertyBrowser& browser = desk_->property_browser();
  EXPECT_THAT(browser.PropertyNames(),
              ElementsAre("Name", "Left", "Top", "Width", "Height", "Caption", "strDatabaseName"));
  EXPECT_EQ(browser.Value("Caption"), "Expense Data Control");

  browser.Edit("Caption", "Designed caption");
  EXPECT_EQ(FrameCaption(panel), "Designed caption");
  EXPECT_TRUE(dialogs_.errors.empty());

  // The panel refuses a database while it is being designed, with its own error.
  browser.Edit("strDatabaseName", "/tmp/other.db");
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].number, 31013);
  EXPECT_EQ(dialogs_.errors[0].description, u"Property is read-only at design time.");
  // The browser shows what the control holds again once the refusal is done.
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser.Value("strDatabaseName") == ""; }))
      << browser.Value("strDatabaseName").toStdString();

  HostedControl* timer = Find("Chimewatch.ctlChimewatch");
  desk_->canvas().Select(timer);
  EXPECT_THAT(browser.PropertyNames(),
              ElementsAre("Name", "Left", "Top", "Width", "Height", "Enabled", "TimeToTrigger"));
  browser.Edit("TimeToTrigger", "soon");
  ASSERT_EQ(dialogs_.errors.size(), 2u);
  EXPECT_NE(dialogs_.errors[1].number, 0);
  EXPECT_THAT(dialogs_.errors[1].context.toStdString(), HasSubstr("TimeToTrigger"));
  // Its size is its own: a resize through the browser ends at 420 x 420.
  browser.Edit("Width", "2000");
  EXPECT_EQ(timer->width(), timer->surface()->width() * 1440.0f /
                                static_cast<float>(desk_->canvas().scale().dots_per_inch()));
  EXPECT_NEAR(timer->width(), 420, 15);
}

// Qt's warnings while alive (each "QAbstractItemView::..." a person would see on the terminal).
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::Collect); }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& seen() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains("propagateSizeHints"))
      seen().push_back(text.toStdString());
  }
  QtMessageHandler previous_;
};

TEST_F(DesignModeTest, AValueTypedIntoTheBrowserAndRefusedLeavesNoQtWarnings) {
  desk_->canvas().Select(Find("Spendpanel.ctlExpenseDetail"));
  PropertyBrowser& browser = desk_->property_browser();
  QtWarnings warnings;
  QtWarnings::seen().clear();
  // As a person does it: the cell's editor opened, a value typed, Enter; refused, then accepted.
  for (const char* typed : {"/tmp/other.db", "Typed caption"}) {
    const int row = browser.PropertyNames().indexOf(
        std::string(typed) == "Typed caption" ? "Caption" : "strDatabaseName");
    ASSERT_GE(row, 0);
    browser.setCurrentCell(row, 1);
    browser.editItem(browser.item(row, 1));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    auto* line = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, typed);
    const QPointer<QLineEdit> open_editor(line);
    QTest::keyClick(line, Qt::Key_Return);
    // The next cell is edited once this editor has given its value and closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_editor.isNull() || !open_editor->isVisible(); }))
        << typed;
  }
  // The browser shows what the control holds once the editor has closed, through the event loop,
  // which a busy machine may take a while to come round to.
  const bool settled = QTest::qWaitFor([&] {
    return browser.Value("strDatabaseName") == "" && browser.Value("Caption") == "Typed caption";
  });
  EXPECT_TRUE(settled);
  EXPECT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(browser.Value("strDatabaseName"), "");
  EXPECT_EQ(browser.Value("Caption"), "Typed caption");
  EXPECT_TRUE(QtWarnings::seen().empty()) << QtWarnings::seen().front();
}

TEST_F(DesignModeTest, UndoAndRedoTakeBackPlacingMovingRemovingAndPropertyEdits) {
  DesignHistory& history = desk_->design_history();
  FormCanvas& canvas = desk_->canvas();
  PropertyBrowser& browser = desk_->property_browser();
  // Each edit is a step once the history has taken the form as it is after it.
  auto steps_become = [&](size_t steps) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return history.undo_steps() == steps; }))
        << history.undo_steps() << " steps, not " << steps;
  };
  // A key press is done once the history has taken the step back or made it again.
  auto keys = [&](Qt::KeyboardModifiers modifiers) {
    QApplication::setActiveWindow(desk_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
    const size_t before = history.undo_steps();
    QTest::keyClick(desk_->windowHandle(), Qt::Key_Z, modifiers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.undo_steps() != before; }))
        << "Ctrl+Z" << (modifiers & Qt::ShiftModifier ? " with Shift" : "") << " did nothing";
  };
  auto undo = [&] { keys(Qt::ControlModifier); };
  auto redo = [&] { keys(Qt::ControlModifier | Qt::ShiftModifier); };
  auto panel = [this] { return Find("Spendpanel.ctlExpenseDetail"); };
  const float left = panel()->left();
  EXPECT_FALSE(history.can_undo());

  canvas.Select(panel());
  browser.Edit("Caption", "Edited caption");
  steps_become(1);
  browser.Edit("Left", "600");
  steps_become(2);
  HostedControl* placed = canvas.Place("Echoframe.ctlAddress", QPoint(40, 40));
  ASSERT_NE(placed, nullptr);
  steps_become(3);
  const std::u16string placed_name = placed->name();
  canvas.Remove(placed);
  steps_become(4);
  ASSERT_EQ(canvas.controls().size(), 3u);
  EXPECT_EQ(desk_->statusBar()->currentMessage().toStdString(),
            automation::Utf8FromUtf16(placed_name) + " removed; Edit > Undo (Ctrl+Z) puts it back");

  undo();  // the removal
  EXPECT_NE(canvas.FindByName(placed_name), nullptr);
  EXPECT_EQ(desk_->statusBar()->currentMessage(), "");
  undo();  // the placing
  EXPECT_EQ(canvas.FindByName(placed_name), nullptr);
  EXPECT_NEAR(panel()->left(), 600, 15);
  undo();  // the move
  EXPECT_NEAR(panel()->left(), left, 15);
  EXPECT_EQ(FrameCaption(panel()), "Edited caption");
  // The control selected when the step was made is selected again.
  EXPECT_EQ(canvas.selected(), panel());
  undo();  // the property edit
  EXPECT_EQ(FrameCaption(panel()), "Expense Data Control");
  EXPECT_FALSE(history.can_undo());
  // Back to the form as it was opened: the title loses its mark of unsaved changes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !desk_->windowTitle().startsWith('*'); }))
      << desk_->windowTitle().toStdString();

  redo();
  redo();
  EXPECT_EQ(FrameCaption(panel()), "Edited caption");
  EXPECT_NEAR(panel()->left(), 600, 15);
  EXPECT_TRUE(history.can_redo());
  // A new edit after undoing drops what was undone.
  browser.Edit("Top", "300");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !history.can_redo(); }));
  // Run mode and back keeps the steps.
  desk_->SetDesignMode(false);
  desk_->SetDesignMode(true);
  EXPECT_TRUE(history.can_undo());
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DesignModeTest, RedoAnswersCtrlShiftZAndCtrlYEachBoundOnce) {
  // No key of the window is bound twice: Qt takes a key on two shortcuts as ambiguous and runs
  // neither.
  std::map<QString, QString> bound;
  for (QAction* action : desk_->findChildren<QAction*>()) {
    for (const QKeySequence& key : action->shortcuts()) {
      const QString text = key.toString();
      EXPECT_TRUE(bound.emplace(text, action->text()).second)
          << text.toStdString() << " on " << action->text().toStdString() << " and on "
          << bound[text].toStdString();
    }
  }
  // The keys are named, not taken from the platform's standard Redo, which is Ctrl+Shift+Z
  // itself on X11 (the two bound together were one key twice there) and other keys here.
  QAction* redo_action = nullptr;
  for (QAction* action : desk_->findChildren<QAction*>())
    if (action->text() == "&Redo") redo_action = action;
  ASSERT_NE(redo_action, nullptr);
  EXPECT_EQ(redo_action->shortcuts(),
            QList<QKeySequence>({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                 QKeySequence(Qt::CTRL | Qt::Key_Y)}));
  PropertyBrowser& browser = desk_->property_browser();
  desk_->canvas().Select(Find("Spendpanel.ctlExpenseDetail"));
  QtWarnings warnings;
  QtWarnings::seen().clear();
  QApplication::setActiveWindow(desk_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
  for (const QKeyCombination redo : {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}) {
    const QString caption = QKeySequence(redo).toString();
    const auto shown = [&] { return FrameCaption(Find("Spendpanel.ctlExpenseDetail")); };
    browser.Edit("Caption", caption);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == caption; }));
    QTest::keyClick(desk_->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != caption; }));
    QTest::keyClick(desk_->windowHandle(), redo.key(), redo.keyboardModifiers());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == caption; })) << caption.toStdString();
  }
  EXPECT_TRUE(QtWarnings::seen().empty()) << QtWarnings::seen().front();
}

TEST_F(DesignModeTest, OneDragIsOneUndoStepHoweverManyMovesItTakes) {
  desk_->resize(1100, 760);
  ASSERT_TRUE(QTest::qWaitFor([&] { return desk_->size() == QSize(1100, 760); }));
  DesignHistory& history = desk_->design_history();
  HostedControl* panel = Find("Spendpanel.ctlExpenseDetail");
  QWidget* frame = desk_->canvas().findChild<QWidget*>(QStringLiteral("ctlExpenseDetail1_design"));
  ASSERT_NE(frame, nullptr);
  const QPoint place = panel->surface()->pos();
  const QSize size = panel->surface()->size();
  const QPoint handle(frame->width() - 4, frame->height() - 4);
  // A move by the frame, then a resize by the handle, each in three mouse moves with the event
  // loop running between them, as a person's hand gives them.
  struct Drag {
    QPoint from;
    QPoint by;
  };
  for (const Drag drag : {Drag{QPoint(40, 40), QPoint(10, 6)}, Drag{handle, QPoint(12, 8)}}) {
    const size_t steps = history.undo_steps();
    // The frame follows the control, so each point is taken from where the press was.
    const QPoint pressed = frame->mapToGlobal(drag.from);
    QTest::mousePress(frame, Qt::LeftButton, {}, drag.from);
    for (int move = 1; move <= 3; ++move) {
      QTest::mouseMove(frame, frame->mapFromGlobal(pressed + move * drag.by));
      QCoreApplication::processEvents();  // what a move sets off runs before the next move
      EXPECT_EQ(history.undo_steps(), steps) << "a step noted mid-drag";
    }
    QTest::mouseRelease(frame, Qt::LeftButton, {}, frame->mapFromGlobal(pressed + 3 * drag.by));
    EXPECT_TRUE(QTest::qWaitFor([&] { return history.undo_steps() == steps + 1; }));
    EXPECT_EQ(history.undo_steps(), steps + 1);
  }
  EXPECT_EQ(panel->surface()->pos(), place + QPoint(30, 18));
  EXPECT_EQ(panel->surface()->size(), size + QSize(36, 24));
  // Undone once each, the panel stands as it stood before the drag.
  ASSERT_TRUE(history.Undo());
  EXPECT_EQ(Find("Spendpanel.ctlExpenseDetail")->surface()->size(), size);
  EXPECT_EQ(Find("Spendpanel.ctlExpenseDetail")->surface()->pos(), place + QPoint(30, 18));
  ASSERT_TRUE(history.Undo());
  EXPECT_EQ(Find("Spendpanel.ctlExpenseDetail")->surface()->pos(), place);
  EXPECT_FALSE(history.can_undo());
}

TEST_F(DesignModeTest, LeavingDesignModeShowsTheFormFromItsUpperLeftCorner) {
  // At its smallest the view holds less than the form, whatever the window's size settles at;
  // the waits below are for what each step needs.
  desk_->resize(desk_->minimumSizeHint());
  FormCanvas& canvas = desk_->canvas();
  QScrollArea* area = nullptr;
  for (QWidget* ancestor = canvas.parentWidget(); ancestor; ancestor = ancestor->parentWidget())
    if ((area = qobject_cast<QScrollArea*>(ancestor))) break;
  ASSERT_NE(area, nullptr);
  // A control moved far to the right widens the form beyond the view in both modes; design
  // mode scrolled as far right and down as it goes.
  canvas.Select(Find("Echoframe.ctlAddress"));
  desk_->property_browser().Edit("Left", "20000");
  ASSERT_TRUE(QTest::qWaitFor([&] { return area->horizontalScrollBar()->maximum() > 0; }));
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  desk_->SetDesignMode(false);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return area->horizontalScrollBar()->value() == 0 && area->verticalScrollBar()->value() == 0;
  }));
  ASSERT_GT(area->horizontalScrollBar()->maximum(), 0);  // the form is still wider than the view
  EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(area->verticalScrollBar()->value(), 0);
  // The panel's buttons at its left stand whole in the view.
  HostedControl* panel = Find("Spendpanel.ctlExpenseDetail");
  for (const char16_t* name : {u"cmdNew", u"cmdFirst"}) {
    QWidget* button = panel->FindWidget(name)->widget();
    const QRect shown(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown))
        << automation::Utf8FromUtf16(name) << " at " << shown.x() << "," << shown.y();
  }
}

TEST_F(DesignModeTest, TheFormGrowsToHoldAControlPlacedAtItsEdgeAndTheCanvasGetsTheRoom) {
  FormCanvas& canvas = desk_->canvas();
  EXPECT_FALSE(desk_->record().isVisible());  // the record and reminder give way in design mode
  const QSize before = canvas.minimumSize();
  HostedControl* placed =
      canvas.Place("Echoframe.ctlAddress", QPoint(before.width() - 10, before.height() - 10));
  ASSERT_NE(placed, nullptr);
  EXPECT_GE(canvas.minimumWidth(), placed->surface()->geometry().right());
  EXPECT_GE(canvas.minimumHeight(), placed->surface()->geometry().bottom());
  const FormDocument form = canvas.Save();
  EXPECT_GE(form.width, placed->left() + placed->width());
  EXPECT_GE(form.height, placed->top() + placed->height());
  // Moved further out by the browser, it grows the form again.
  canvas.Select(placed);
  desk_->property_browser().Edit("Left", QString::number(form.width + 1000));
  EXPECT_GE(canvas.Save().width, placed->left() + placed->width());
  desk_->SetDesignMode(false);
  EXPECT_TRUE(desk_->record().isVisible());
}

// The scroll area the form stands in, and the part of the form in its view.
QScrollArea* FormView(FormCanvas& canvas) {
  for (QWidget* ancestor = canvas.parentWidget(); ancestor; ancestor = ancestor->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(ancestor)) return area;
  return nullptr;
}
QRect InView(FormCanvas& canvas) {
  return QRect(-canvas.pos(), FormView(canvas)->viewport()->size());
}

TEST_F(DesignModeTest, AControlLargerThanTheViewHasItsHandleInTheCornerOfWhatShows) {
  desk_->resize(760, 520);
  FormCanvas& canvas = desk_->canvas();
  QScrollArea* area = FormView(canvas);
  ASSERT_NE(area, nullptr);
  QWidget* view = area->viewport();
  HostedControl* panel = Find("Spendpanel.ctlExpenseDetail");
  canvas.Select(panel);
  desk_->property_browser().Edit("Width", "30000");
  desk_->property_browser().Edit("Height", "20000");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return panel->surface()->width() > view->width() && panel->surface()->height() > view->height();
  })) << panel->surface()->width()
      << " x " << panel->surface()->height();
  QWidget* frame = canvas.findChild<QWidget*>(QStringLiteral("ctlExpenseDetail1_design"));
  ASSERT_NE(frame, nullptr);
  const QColor handle_colour(0, 90, 200);
  // Where the handle belongs for the view as it stands: in the corner of the part that shows.
  const auto handle_in_view = [&] {
    const QRect shown = QRect(frame->mapFrom(view, QPoint(0, 0)), view->size()) & frame->rect();
    return shown.bottomRight() - QPoint(4, 4);
  };
  const auto colour_there = [&] {
    return view->grab().toImage().pixelColor(frame->mapTo(view, handle_in_view()));
  };

  // Wherever the view stands over the panel, the handle is drawn in the corner of what shows,
  // once the frame has been painted for the scrolled view.
  for (double along : {0.0, 0.5, 1.0}) {
    area->horizontalScrollBar()->setValue(int(along * area->horizontalScrollBar()->maximum()));
    area->verticalScrollBar()->setValue(int(along * area->verticalScrollBar()->maximum()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return colour_there() == handle_colour; }))
        << along << ": " << colour_there().name().toStdString();
  }

  // Dragged there, it resizes the panel by as much as the mouse moved.
  area->horizontalScrollBar()->setValue(0);
  area->verticalScrollBar()->setValue(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return colour_there() == handle_colour; }));
  const QPoint handle = handle_in_view();
  const QPoint place = panel->surface()->pos();
  const QSize size = panel->surface()->size();
  QTest::mousePress(frame, Qt::LeftButton, {}, handle);
  QTest::mouseMove(frame, handle - QPoint(30, 40));
  QTest::mouseRelease(frame, Qt::LeftButton, {}, handle - QPoint(30, 40));
  EXPECT_EQ(panel->surface()->size(), size - QSize(30, 40));
  EXPECT_EQ(panel->surface()->pos(), place);
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DesignModeTest, AControlMovedOutOfViewByTheBrowserOrByUndoIsScrolledIntoView) {
  desk_->resize(1100, 600);
  FormCanvas& canvas = desk_->canvas();
  ASSERT_NE(FormView(canvas), nullptr);
  HostedControl* address = Find("Echoframe.ctlAddress");
  QWidget* frame = canvas.findChild<QWidget*>(QStringLiteral("ctlAddress1_design"));
  ASSERT_NE(frame, nullptr);
  canvas.Select(address);
  // Once the window has its new size, the panel is in view, and the view is wider and taller
  // than the panel, so all of it can be brought into view; once the history has noted the
  // selection, undo comes back to it.
  DesignHistory& history = desk_->design_history();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return InView(canvas).intersects(frame->geometry()) &&
           InView(canvas).width() > frame->width() && InView(canvas).height() > frame->height() &&
           history.noted_selection() == address->name();
  }));

  // Far to the right and down: the form grows and the view goes along. Each edit is a step of
  // its own once the history has taken it.
  const size_t steps = history.undo_steps();
  desk_->property_browser().Edit("Left", "20000");
  ASSERT_TRUE(QTest::qWaitFor([&] { return history.undo_steps() == steps + 1; }));
  desk_->property_browser().Edit("Top", "15000");
  ASSERT_TRUE(QTest::qWaitFor([&] { return history.undo_steps() == steps + 2; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return InView(canvas).contains(frame->geometry()); }))
      << frame->geometry().x() << " not in view at " << InView(canvas).x();

  // Undone, it stands where it was, and the view comes back to it (the undone form has widgets
  // of its own: each look finds the frame afresh).
  ASSERT_TRUE(history.Undo());
  ASSERT_TRUE(history.Undo());
  const auto design_frame = [&](const QString& name) {
    return canvas.findChild<QWidget*>(name + "_design");
  };
  EXPECT_TRUE(QTest::qWaitFor([&] {
    frame = design_frame("ctlAddress1");
    return frame != nullptr && InView(canvas).contains(frame->geometry());
  }));
  EXPECT_EQ(canvas.selected(), Find("Echoframe.ctlAddress"));

  // A control placed in a corner scrolled out of view is brought into it.
  FormView(canvas)->horizontalScrollBar()->setValue(
      FormView(canvas)->horizontalScrollBar()->maximum());
  HostedControl* placed = canvas.Place("Echoframe.ctlAddress", QPoint(8, 8));
  ASSERT_NE(placed, nullptr);
  const QString placed_name = QString::fromStdU16String(placed->name());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    frame = design_frame(placed_name);
    return frame != nullptr && InView(canvas).contains(frame->geometry());
  }));
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DesignModeTest, APlaceOrSizeNoFormCanHoldIsRefusedAndTheFormStillReopens) {
  HostedControl* panel = Find("Spendpanel.ctlExpenseDetail");
  desk_->canvas().Select(panel);
  const float left = panel->left(), width = panel->width();
  PropertyBrowser& browser = desk_->property_browser();
  for (const char* name : {"Left", "Top", "Width", "Height"}) {
    dialogs_.errors.clear();
    const QString shown = browser.Value(name);
    browser.Edit(name, "1e9");
    ASSERT_EQ(dialogs_.errors.size(), 1u) << name;
    EXPECT_EQ(dialogs_.errors[0].number, 380) << name;
    // The browser shows the value that stands again before the next edit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.Value(name) == shown; })) << name;
  }
  EXPECT_EQ(panel->left(), left);
  EXPECT_EQ(panel->width(), width);
  ASSERT_TRUE(desk_->SaveForm());
  EXPECT_TRUE(desk_->OpenForm(desk_->form_path()));
  EXPECT_EQ(desk_->canvas().controls().size(), 3u);
}

TEST_F(DesignModeTest, ControlsArePlacedMovedAndSizedWithTheMouse) {
  desk_->resize(1100, 760);  // the whole panel in view, its handle at its own corner
  FormCanvas& canvas = desk_->canvas();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QWidget* panel_frame = canvas.findChild<QWidget*>(QStringLiteral("ctlExpenseDetail1_design"));
    return panel_frame != nullptr && InView(canvas).contains(panel_frame->geometry());
  }));
  canvas.ArmPlacement("Echoframe.ctlAddress");
  QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(30, 400));
  HostedControl* placed = canvas.FindByName(u"ctlAddress2");
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(canvas.selected(), placed);
  EXPECT_EQ(placed->surface()->pos(), QPoint(30, 400));
  // The address panel keeps its fixed size whatever it is placed at.
  EXPECT_NEAR(placed->width(), 5445, 15);
  EXPECT_NEAR(placed->height(), 2325, 15);

  // Drag the expense panel by its frame, then by its handle.
  HostedControl* panel = canvas.FindByProgId("Spendpanel.ctlExpenseDetail");
  QWidget* frame = canvas.findChild<QWidget*>(QStringLiteral("ctlExpenseDetail1_design"));
  ASSERT_NE(frame, nullptr);
  const QPoint start = panel->surface()->pos();
  QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(40, 40));
  QTest::mouseMove(frame, QPoint(60, 50));
  QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(60, 50));
  EXPECT_EQ(panel->surface()->pos(), start + QPoint(20, 10));

  const QSize size = panel->surface()->size();
  const QPoint handle(frame->width() - 4, frame->height() - 4);
  QTest::mousePress(frame, Qt::LeftButton, {}, handle);
  QTest::mouseMove(frame, handle + QPoint(30, 40));
  QTest::mouseRelease(frame, Qt::LeftButton, {}, handle + QPoint(30, 40));
  EXPECT_EQ(panel->surface()->size(), size + QSize(30, 40));
  // The panel heard Resize and laid itself out for the new size.
  const QRect border = panel->FindWidget(u"fraBorder")->widget()->geometry();
  EXPECT_EQ(border.size(), size + QSize(30, 40));
}

TEST_F(DesignModeTest, RunModeRestoresFreshInstancesFromTheDesignAndComesBack) {
  HostedControl* design_panel = Find("Spendpanel.ctlExpenseDetail");
  automation::PutProperty(design_panel->dispatch(), u"Caption",
                          automation::Variant::String(u"Set in the designer"));
  design_panel->MoveTo(300, 300);
  EXPECT_FALSE(automation::GetProperty(design_panel->dispatch(), u"Caption").IsEmpty());

  desk_->SetDesignMode(false);
  HostedControl* run_panel = Find("Spendpanel.ctlExpenseDetail");
  ASSERT_NE(run_panel, nullptr);
  EXPECT_EQ(FrameCaption(run_panel), "Set in the designer");
  EXPECT_NEAR(run_panel->left(), 300, 15);
  // The run-time instance is bound and shows the first row.
  EXPECT_EQ(testing::SettledStatus(*desk_), "Row 1 of 5");
  EXPECT_EQ(desk_->record().Text(RecordField::kEmployeeId), "E1001");
  // The trigger timer hides at run time.
  EXPECT_FALSE(Find("Chimewatch.ctlChimewatch")->surface()->isVisible());
  // A caption changed at run time is not the design.
  automation::PutProperty(run_panel->dispatch(), u"Caption",
                          automation::Variant::String(u"Changed while running"));

  desk_->SetDesignMode(true);
  HostedControl* back = Find("Spendpanel.ctlExpenseDetail");
  EXPECT_EQ(FrameCaption(back), "Set in the designer");
  EXPECT_TRUE(Find("Chimewatch.ctlChimewatch")->surface()->isVisible());
  EXPECT_TRUE(dialogs_.errors.empty());
}

}  // namespace
}  // namespace container
