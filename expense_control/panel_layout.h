// The layout of the expense panel: an outer frame filling the control, two inner frames stacked
// inside it, and a row of buttons in each. Every length follows one margin, a thirtieth of the
// control's width, so the panel keeps its proportions at any size.
//
// Lengths derived from the margin are 16-bit integers, rounded half to even; positions read back
// from the widgets are Single twips, so a host that snaps to its device grid still gets buttons
// spaced one margin apart as it reports them.
#ifndef EXPENSE_CONTROL_PANEL_LAYOUT_H_
#define EXPENSE_CONTROL_PANEL_LAYOUT_H_

#include <cstdint>

#include "control_host/user_control.h"

namespace expense_control {

// x rounded to the nearest integer, a half going to the even neighbour, as a 16-bit length.
// A length is never negative and never wraps: values below 0 give 0 and values above 32767 give
// 32767 (a control too small for its buttons shows them with no height; one too wide for 16-bit
// lengths keeps its widgets at the largest length they can take). NaN gives 0.
int16_t LayoutLength(double x);

// k times the margin as a 16-bit product, limited to the 16-bit range as LayoutLength is.
int16_t MarginMultiple(int16_t margin, int k);

struct PanelWidgets {
  control_host::Widget* border;    // fraBorder
  control_host::Widget* maintain;  // fraMaintain
  control_host::Widget* add;       // cmdNew
  control_host::Widget* update;    // cmdUpdate
  control_host::Widget* remove;    // cmdDelete
  control_host::Widget* navigate;  // fraNavigate
  control_host::Widget* first;     // cmdFirst
  control_host::Widget* previous;  // cmdPrev
  control_host::Widget* next;      // cmdNext
  control_host::Widget* last;      // cmdLast
};

// Moves every widget for a control of scale width and height (twips). Keeps no state: each pass
// recomputes everything from the scale size and from what the widgets report back.
void LayOutPanel(float scale_width, float scale_height, const PanelWidgets& widgets);

}  // namespace expense_control

#endif  // EXPENSE_CONTROL_PANEL_LAYOUT_H_
