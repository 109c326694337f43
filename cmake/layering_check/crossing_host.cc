// What a component must not include: the host's loader.
#include "automation/host/loader.h"

int LayeringCheckCrossingHost() {
  return 0;
}
