// Includes what a control must not: the database engine, which it does not link.
#include "database_engine/engine.h"

int LayeringCheckCrossing() {
  return 0;
}
