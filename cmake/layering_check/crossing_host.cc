// What a component must not include: the host's loader.
#include "automation/loader.h"

int LayeringCheckCrossingHost() {
  return 0;
}
