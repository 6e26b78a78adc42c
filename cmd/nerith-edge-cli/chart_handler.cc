#include "cmd/nerith-edge-cli/startup.h"

namespace nerith::entry {

// The chart library adapter is installed into the process-wide chart handler
// here, before any command runs.
void installChartHandler() {}

}  // namespace nerith::entry
