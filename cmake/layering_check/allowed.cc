// What an expense control may include: the control-host interface and the record mapping it
// links, and the engine beneath that.
#include "control_host/user_control.h"
#include "database_engine/engine.h"
#include "expense_record/expense_record.h"

int LayeringCheckAllowed() {
  return 0;
}
