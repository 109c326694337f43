/*
 * Works from the outside in: the margin and frame height come from the scale size, the frames are
 * moved, and the buttons are then sized from what the frames report. Each button after the first
 * in a row is placed from its left neighbour's reported position, so the moves must keep this
 * order.
 */
#include "expense_control/panel_layout.h"

#include <cmath>

namespace expense_control {

int16_t LayoutLength(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 32767) return 32767;
  double rounded = std::floor(x);
  const double fraction = x - rounded;
  // 130.5 floors to 130, which is even and stays; 131.5 floors to 131, which is odd and becomes
  // 132.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  return static_cast<int16_t>(rounded);
}

int16_t MarginMultiple(int16_t margin, int k) {
  // The product is formed in 32 bits, so 20000 * 2 arrives as 40000 and is limited instead of
  // wrapping.
  return LayoutLength(static_cast<double>(static_cast<int32_t>(margin) * k));
}

void LayOutPanel(float scale_width, float scale_height, const PanelWidgets& w) {
  // The scale size and every sum of read-back lengths are Singles; the frame height is the one
  // length computed in double precision.
  const int16_t m = LayoutLength(scale_width / 30.0f);
  // For 3915 x 1965, m is 130 and each frame gets (1965 - 195 - 130) / 2 = 820. Starting at 260,
  // the two end at 1900, half a margin above the bottom.
  const int16_t frame_height =
      LayoutLength((static_cast<double>(scale_height) - static_cast<double>(m) * 1.5 - m) / 2.0);
  const int16_t m2 = MarginMultiple(m, 2);
  const int16_t m3 = MarginMultiple(m, 3);
  const int16_t m4 = MarginMultiple(m, 4);
  const int16_t m5 = MarginMultiple(m, 5);

  w.border->Move(0, 0, std::fmax(scale_width, 0.0f), std::fmax(scale_height, 0.0f));

  const int16_t inner_width = LayoutLength(static_cast<double>(scale_width) - m2);
  w.maintain->Move(m, m2, inner_width, frame_height);
  w.navigate->Move(m, w.maintain->Top() + w.maintain->Height(), inner_width, frame_height);

  const int16_t maintain_height = LayoutLength(w.maintain->Height() - static_cast<float>(m3));
  const int16_t maintain_width =
      LayoutLength((w.maintain->Width() - static_cast<float>(m4)) / 3.0f);
  w.add->Move(m, m2, maintain_width, maintain_height);
  w.update->Move(static_cast<float>(maintain_width) + w.add->Left() + static_cast<float>(m), m2,
                 maintain_width, maintain_height);
  w.remove->Move(w.update->Width() + w.update->Left() + static_cast<float>(m), m2, maintain_width,
                 maintain_height);

  const int16_t navigate_height = LayoutLength(w.navigate->Height() - static_cast<float>(m3));
  const int16_t navigate_width =
      LayoutLength((w.navigate->Width() - static_cast<float>(m5)) / 4.0f);
  control_host::Widget* const row[] = {w.first, w.previous, w.next, w.last};
  row[0]->Move(m, m2, navigate_width, navigate_height);
  for (int i = 1; i < 4; ++i) {
    row[i]->Move(static_cast<float>(navigate_width) + row[i - 1]->Left() + static_cast<float>(m),
                 m2, navigate_width, navigate_height);
  }
}

}  // namespace expense_control
