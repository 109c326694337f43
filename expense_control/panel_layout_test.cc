// The layout against in-memory widgets: the rounding of its 16-bit lengths, its limits, and a
// host that snaps what it is given to a device grid.
#include "expense_control/panel_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace expense_control {
namespace {

using automation::BSTR;
using automation::HRESULT;

// A widget that keeps its rectangle, optionally snapped down to a grid the way a screen host
// snaps twips to whole pixels.
class GridWidget final : public control_host::IHostWidget {
 public:
  explicit GridWidget(float grid) : grid_(grid) {}
  HRESULT GetCaption(BSTR* caption) override {
    *caption = nullptr;
    return automation::S_OK;
  }
  HRESULT SetCaption(const char16_t*, uint32_t) override { return automation::S_OK; }
  HRESULT GetText(BSTR* text) override {
    *text = nullptr;
    return automation::S_OK;
  }
  HRESULT SetText(const char16_t*, uint32_t) override { return automation::S_OK; }
  HRESULT Move(float left, float top, float width, float height) override {
    left_ = Snap(left);
    top_ = Snap(top);
    width_ = Snap(width);
    height_ = Snap(height);
    return automation::S_OK;
  }
  HRESULT GetRect(float* left, float* top, float* width, float* height) override {
    *left = left_;
    *top = top_;
    *width = width_;
    *height = height_;
    return automation::S_OK;
  }
  HRESULT SetInterval(int32_t) override { return automation::E_NOTIMPL; }
  HRESULT GetInterval(int32_t*) override { return automation::E_NOTIMPL; }
  HRESULT SetEnabled(automation::VARIANT_BOOL) override { return automation::E_NOTIMPL; }
  HRESULT GetEnabled(automation::VARIANT_BOOL*) override { return automation::E_NOTIMPL; }

  float left_ = 0, top_ = 0, width_ = 0, height_ = 0;

 private:
  float Snap(float value) const { return grid_ > 0 ? std::floor(value / grid_) * grid_ : value; }
  float grid_;
};

struct Rect {
  float left, top, width, height;
};

class Panel {
 public:
  explicit Panel(float grid = 0) {
    for (int i = 0; i < 10; ++i) {
      hosts_.push_back(std::make_unique<GridWidget>(grid));
      widgets_.push_back(
          std::make_unique<control_host::Widget>(nullptr, hosts_.back().get(), i, u"w"));
    }
  }
  PanelWidgets widgets() const {
    auto w = [this](int i) { return widgets_[i].get(); };
    return {w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8), w(9)};
  }
  // In the order of PanelWidgets: border, maintain, new, update, delete, navigate, first, prev,
  // next, last.
  Rect at(int i) const {
    const GridWidget& g = *hosts_[i];
    return {g.left_, g.top_, g.width_, g.height_};
  }

 private:
  std::vector<std::unique_ptr<GridWidget>> hosts_;
  std::vector<std::unique_ptr<control_host::Widget>> widgets_;
};

constexpr int kBorder = 0, kMaintain = 1, kNew = 2, kUpdate = 3, kDelete = 4, kNavigate = 5,
              kFirst = 6, kPrev = 7, kNext = 8, kLast = 9;

TEST(LayoutLengthTest, RoundsHalfToEvenAndStaysInsideTheSixteenBitRange) {
  struct Case {
    double x;
    int16_t expected;
  } const cases[] = {
      {130.5, 130},   {131.5, 132},     {130.0, 130}, {751.25, 751},
      {2.5, 2},       {3.5, 4},         {0.5, 0},     {1.5, 2},
      {-0.4, 0},      {-1.5, 0},        {-820, 0},    {32766.5, 32766},
      {32767, 32767}, {32767.5, 32767}, {1e9, 32767}, {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LayoutLength(c.x), c.expected) << c.x;
  EXPECT_EQ(MarginMultiple(130, 5), 650);
  EXPECT_EQ(MarginMultiple(20000, 2), 32767);
}

TEST(PanelLayoutTest, HostThatSnapsToAGridGetsButtonsOneMarginApartAsReported) {
  Panel panel(/*grid=*/15);
  LayOutPanel(3915, 1965, panel.widgets());
  // The frames report 3645 x 810, so wM = int16(3125 / 3) = 1042 (reported as 1035) and
  // wN = int16(2995 / 4) = 749; each left follows its neighbour as the host reports it.
  EXPECT_FLOAT_EQ(panel.at(kNew).left, 120);      // 130 snapped
  EXPECT_FLOAT_EQ(panel.at(kUpdate).left, 1290);  // 1042 + 120 + 130 = 1292 snapped
  EXPECT_FLOAT_EQ(panel.at(kDelete).left, 2445);  // 1035 + 1290 + 130 = 2455 snapped
  EXPECT_FLOAT_EQ(panel.at(kPrev).left, 990);     // 749 + 120 + 130 = 999 snapped
  EXPECT_FLOAT_EQ(panel.at(kNext).left, 1860);    // 749 + 990 + 130 = 1869 snapped
  EXPECT_FLOAT_EQ(panel.at(kLast).left, 2730);    // 749 + 1860 + 130 = 2739 snapped
  // The lower frame starts where the upper one ends as reported (255 + 810).
  EXPECT_FLOAT_EQ(panel.at(kNavigate).top, panel.at(kMaintain).top + panel.at(kMaintain).height);
  // Button heights come from the reported frame height: int16(810 - 390) = 420.
  EXPECT_FLOAT_EQ(panel.at(kFirst).height, 420);
}

TEST(PanelLayoutTest, SizesOutsideTheSixteenBitRangeOrBelowTheButtonsGiveNoNegativeLength) {
  struct Case {
    float width, height;
  } const cases[] = {
      {3915, 300},      // lower than the buttons need: heights would be negative
      {3915, 100},      // lower than the frames need
      {3915, 0},        // nothing at all
      {0, 0},           //
      {10, 1965},       // so narrow that the margin rounds to 0
      {2000000, 1965},  // so wide that SW - 2m and 5m leave the 16-bit range
      {2000000, 3000000},
  };
  for (const Case& c : cases) {
    Panel panel;
    LayOutPanel(c.width, c.height, panel.widgets());
    for (int i = 0; i < 10; ++i) {
      const Rect r = panel.at(i);
      EXPECT_GE(r.width, 0) << c.width << " x " << c.height << " widget " << i;
      EXPECT_GE(r.height, 0) << c.width << " x " << c.height << " widget " << i;
      EXPECT_GE(r.top, 0) << c.width << " x " << c.height << " widget " << i;
      if (i != kBorder) {
        EXPECT_LE(r.width, 32767) << c.width << " x " << c.height << " widget " << i;
        EXPECT_LE(r.height, 32767) << c.width << " x " << c.height << " widget " << i;
      }
    }
  }
  // At a width of 2,000,000 the margin is 66667 -> 32767, the inner width is held at 32767 and
  // the buttons fill what the frame reports.
  Panel wide;
  LayOutPanel(2000000, 1965, wide.widgets());
  EXPECT_FLOAT_EQ(wide.at(kMaintain).left, 32767);
  EXPECT_FLOAT_EQ(wide.at(kMaintain).width, 32767);
  EXPECT_FLOAT_EQ(wide.at(kBorder).width, 2000000);
}

}  // namespace
}  // namespace expense_control
