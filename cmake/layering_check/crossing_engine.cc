// What a control must not include: the database engine, which it does not link.
#include "database_engine/engine.h"

int LayeringCheckCrossingEngine() {
  return 0;
}
