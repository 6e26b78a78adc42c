/*
 * Holds the gate table and puts it into the shared set on first use. Enabled goes through Register
 * before each lookup, so a caller needs no start-up step; the once flag lets a single Add run, and
 * threads that arrive meanwhile wait until it has finished.
 */
#include "providers/aws/feature/gates.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nerith::aws::feature {

const std::map<std::string, featuregate::FeatureSpec>& DefaultFeatureGates() {
  // Built on the first call and kept until the process ends, so callers may hold on to the
  // reference.
  static const std::map<std::string, featuregate::FeatureSpec> table = {
      {std::string(EKS), {true, false, "BETA"}},
      {std::string(EKSEnableIAM), {false, false, "BETA"}},
      {std::string(EKSAllowAddRoles), {false, false, "BETA"}},
      {std::string(EKSFargate), {false, false, "ALPHA"}},
      {std::string(EventBridgeInstanceState), {false, false, "ALPHA"}},
      {std::string(MachinePool), {false, false, "ALPHA"}},
      {std::string(AutoControllerIdentityCreator), {true, false, "ALPHA"}},
      {std::string(BootstrapFormatIgnition), {false, false, "ALPHA"}},
      {std::string(ExternalResourceGC), {false, false, "ALPHA"}},
  };
  return table;
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (Error e = featuregate::SharedFeatureGates().Add(DefaultFeatureGates())) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      std::abort();
    }
  });
}

bool Enabled(std::string_view gate) {
  Register();
  return featuregate::SharedFeatureGates().Enabled(gate);
}

}  // namespace nerith::aws::feature
