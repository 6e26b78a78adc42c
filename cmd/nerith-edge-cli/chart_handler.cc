#include "cmd/nerith-edge-cli/startup.h"

#include "pkg/service-handler/helm/helm.h"

namespace nerith::entry {

// The chart library adapter is installed into the process-wide chart handler
// here, before any command runs.
void installChartHandler() { helm::SetChartHandler(helm::NewHelmHandler()); }

}  // namespace nerith::entry
