// What a folder must not include from a subfolder that is a layer of its own (one with its own
// build file, as automation/registry/ is under automation/): it sees the subfolder's headers
// only by linking the target that offers them, not because the subfolder lies beneath it.
#include "cmake/layering_check/sublayer/sublayer.h"

int LayeringCheckCrossingSublayer() {
  return kSublayerValue;
}
