// The quiet-time release on the headless backend: nothing is held for speed,
// so it is only recorded.
#include "framework/headless.h"

namespace fw {

void HeadlessBackend::release_memory() { record({"release_memory", "", Json()}); }

}  // namespace fw
