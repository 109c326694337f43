// Includes what a control may include: the control-host interface it links.
#include "control_host/user_control.h"

int LayeringCheckAllowed() {
  return 0;
}
