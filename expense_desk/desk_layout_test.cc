// The desk's window as a layout: at its minimum size nothing overlaps or is cut off and the
// panels on the form keep their size; larger, the room goes where it is useful; the address
// panel's captions stand whole at the top left of their labels. CMake runs these tests again
// with QT_FONT_DPI at 120 and 144 (DESK_TEST_DPI says which), as a desktop set to those
// resolutions has it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/summary_view.h"
#include "expense_desk/testing/summary_labels.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

std::string Name(const QWidget* widget) {
  return (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                         : widget->objectName())
      .toStdString();
}

// A label's caption as drawn: its access-key mark is no character of the text.
QString Shown(const QString& caption) {
  QString text = caption;
  return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
      .remove(QLatin1Char('&'))
      .replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

class DeskLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under QT_FONT_DPI the screen must really have taken it: the test would otherwise pass at
    // 96 DPI while claiming another.
    if (const char* wanted = std::getenv("DESK_TEST_DPI")) {
      const QScreen* screen = QGuiApplication::primaryScreen();
      ASSERT_NE(screen, nullptr);
      EXPECT_NEAR(screen->logicalDotsPerInch() * screen->devicePixelRatio(), std::atof(wanted),
                  0.5);
    }
    desk_ = testing::ShowDeskForTest(dialogs_);
    ASSERT_NE(desk_, nullptr);
    testing::SettledStatus(*desk_);
    for (int waited = 0; desk_->summary().busy() && waited < 10000; waited += 5) QTest::qWait(5);
    ASSERT_TRUE(desk_->summary().totals().has_value());
  }
  void TearDown() override {
    desk_.reset();
    testing::DeliverWhatWaits();
  }
  void ResizeAndSettle(QSize size) {
    desk_->resize(size);
    QTest::qWait(50);
  }
  QRect InWindow(const QWidget* widget) const {
    return QRect(widget->mapTo(desk_.get(), QPoint(0, 0)), widget->size());
  }
  HostedControl* Control(const char* prog_id) { return desk_->canvas().FindByProgId(prog_id); }

  // Every widget that a layout places, from `top` down: it lies whole inside its parent and
  // the window, is no smaller than it needs, and overlaps none of its laid-out siblings. The
  // controls on the form are placed by their own twips layout, not by the desk's, and are
  // checked by the tests of their own.
  void ExpectLaidOutWhole(QWidget* top) {
    const QRect window = desk_->rect();
    std::vector<QWidget*> placed;
    for (QObject* child : top->children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget == nullptr || widget->isWindow() || !widget->isVisible()) continue;
      // The toolkit's own parts (a dock's float and close buttons) are sized by the toolkit.
      if (widget == &desk_->canvas() || widget->objectName().startsWith(QStringLiteral("qt_")))
        continue;
      if (top->layout() == nullptr || top->layout()->indexOf(widget) < 0) continue;
      placed.push_back(widget);
      EXPECT_TRUE(top->rect().contains(widget->geometry()))
          << Name(widget) << " is cut off by " << Name(top);
      EXPECT_TRUE(window.contains(InWindow(widget))) << Name(widget) << " is cut off the window";
      const QSize needed = widget->minimumSizeHint();
      if (needed.isValid()) {
        EXPECT_GE(widget->width(), needed.width()) << Name(widget) << " is squeezed";
        EXPECT_GE(widget->height(), needed.height()) << Name(widget) << " is squeezed";
      }
      if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap()) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(Shown(label->text())),
                  label->contentsRect().width())
            << Name(widget) << " \"" << label->text().toStdString() << "\" is clipped";
      }
      ExpectLaidOutWhole(widget);
    }
    for (size_t i = 0; i < placed.size(); ++i)
      for (size_t j = i + 1; j < placed.size(); ++j)
        EXPECT_FALSE(placed[i]->geometry().intersects(placed[j]->geometry()))
            << Name(placed[i]) << " overlaps " << Name(placed[j]) << " in " << Name(top);
  }

  testing::RecordingDialogs dialogs_;
  std::unique_ptr<ExpenseDesk> desk_;
};

TEST_F(DeskLayoutTest, AtItsMinimumSizeNothingOverlapsOrIsCutOffAndThePanelsKeepTheirSize) {
  ResizeAndSettle(desk_->minimumSizeHint());
  ExpectLaidOutWhole(desk_.get());
  // The two panels stand at the size the form gives them (the address panel's is its own,
  // fixed); the form scrolls rather than squeezing them.
  const TwipsScale& scale = desk_->canvas().scale();
  const struct {
    const char* prog_id;
    float width, height;
  } panels[] = {{"Spendpanel.ctlExpenseDetail", 5445, 2400}, {"Echoframe.ctlAddress", 5445, 2325}};
  for (const auto& panel : panels) {
    HostedControl* control = Control(panel.prog_id);
    ASSERT_NE(control, nullptr) << panel.prog_id;
    EXPECT_EQ(control->surface()->size(),
              QSize(scale.ToPixels(panel.width), scale.ToPixels(panel.height)))
        << panel.prog_id;
    EXPECT_GE(desk_->canvas().width(), control->surface()->geometry().right()) << panel.prog_id;
  }
  // The summary's figures show all their columns, the count included, without scrolling.
  QTreeWidget* figures = desk_->summary().figures();
  EXPECT_FALSE(figures->horizontalScrollBar()->isVisible());
  EXPECT_LE(figures->header()->length(), figures->viewport()->width());
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskLayoutTest, AtItsMinimumSizeEveryBarOfTheSummaryHasItsLabel) {
  ResizeAndSettle(desk_->minimumSizeHint());
  // A label wider than its bar is left out by the chart; each of the five types must show.
  EXPECT_EQ(testing::DrawnLabels(desk_->summary(), "By expense type").categories,
            (std::vector<std::string>{"TRAVEL", "MEALS", "OFFICE", "AUTO", "TOLL/PARK"}));
  EXPECT_EQ(testing::DrawnLabels(desk_->summary(), "By month").categories,
            std::vector<std::string>{"Mar"});
}

TEST_F(DeskLayoutTest, LargerTheFormAndTheSummaryTakeTheRoomAndTheRecordKeepsItsShape) {
  ResizeAndSettle(desk_->minimumSizeHint());
  QWidget* record = &desk_->record();
  const int field_height = desk_->record().editor(RecordField::kEmployeeId)->height();
  const int form_width = desk_->canvas().width();
  const int summary_height = desk_->summary_dock()->height();
  ResizeAndSettle(QSize(1600, 1100));
  ExpectLaidOutWhole(desk_.get());
  EXPECT_GT(desk_->canvas().width(), form_width + 200);
  EXPECT_GT(desk_->summary_dock()->height(), summary_height);
  // The record is a column of fields: wider up to a point, never taller per field.
  EXPECT_LE(record->width(), 420);
  EXPECT_EQ(desk_->record().editor(RecordField::kEmployeeId)->height(), field_height);
}

TEST_F(DeskLayoutTest, TheAddressCaptionsStandWholeAtTheTopLeftOfTheirLabels) {
  HostedControl* address = Control("Echoframe.ctlAddress");
  ASSERT_NE(address, nullptr);
  // Each caption with the text box below it.
  const struct {
    const char16_t* label;
    const char16_t* box;
  } pairs[] = {{u"lblFirstName", u"txtFirstName"}, {u"lblLastName", u"txtLastName"},
               {u"lblAddress", u"txtAddress"},     {u"lblCity", u"txtCity"},
               {u"lblState", u"txtState"},         {u"lblZip", u"txtZip"}};
  int caption_top = -1;
  for (const auto& pair : pairs) {
    auto* label = qobject_cast<QLabel*>(address->FindWidget(pair.label)->widget());
    QWidget* box = address->FindWidget(pair.box)->widget();
    ASSERT_NE(label, nullptr);
    const std::string name = QString::fromStdU16String(pair.label).toStdString();
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop) << name;
    const QRect caption = label->fontMetrics().boundingRect(
        label->contentsRect(), static_cast<int>(label->alignment()), label->text());
    EXPECT_TRUE(label->contentsRect().contains(caption)) << name << " is clipped";
    // Drawn above its box, not on it.
    EXPECT_LE(label->y() + caption.bottom(), box->y()) << name << " runs into its text box";
    EXPECT_TRUE(address->surface()->rect().contains(label->geometry())) << name;
    // The captions of one row stand on one line whatever their labels' heights.
    if (label->y() == address->FindWidget(u"lblCity")->widget()->y()) {
      if (caption_top >= 0) {
        EXPECT_EQ(label->y() + caption.top(), caption_top) << name;
      }
      caption_top = label->y() + caption.top();
    }
  }
  // A click on the part of a text box that its label reaches over goes to the box.
  auto* first = qobject_cast<QLineEdit*>(address->FindWidget(u"txtFirstName")->widget());
  QWidget* label = address->FindWidget(u"lblFirstName")->widget();
  ASSERT_GT(label->geometry().bottom(), first->y());
  const QPoint top_of_box = first->geometry().topLeft() + QPoint(10, 2);
  QWidget* under_mouse = address->surface()->childAt(top_of_box);
  ASSERT_EQ(under_mouse, first);
  QApplication::setActiveWindow(desk_.get());
  QTest::mouseClick(under_mouse, Qt::LeftButton, {}, QPoint(10, 2));
  EXPECT_TRUE(first->hasFocus());
}

}  // namespace
}  // namespace container
