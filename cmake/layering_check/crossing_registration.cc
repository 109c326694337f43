// What a component must not include: registering a library file is the host's (it loads the
// library), even though a component registers itself through the registry layer below it.
#include "automation/host/library_registration.h"

int LayeringCheckCrossingRegistration() {
  return 0;
}
