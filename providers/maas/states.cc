#include "providers/maas/states.h"

#include "providers/maas/maascluster_types.h"

namespace nerith::maas::v1beta1 {

namespace {

// Each set is a new one made from its smaller neighbour, which it leaves as
// it is.
std::set<std::string> With(const std::set<std::string>& base, std::initializer_list<const char*> more) {
  std::set<std::string> s = base;
  s.insert(more.begin(), more.end());
  return s;
}

}  // namespace

const std::set<std::string>& MachineStatesInDeployment() {
  static const std::set<std::string> s = With({}, {kMachineStateDeploying, kMachineStateDeployed});
  return s;
}

const std::set<std::string>& MachineStatesInUse() {
  static const std::set<std::string> s = With(MachineStatesInDeployment(), {kMachineStateAllocated});
  return s;
}

const std::set<std::string>& MachineStatesRecognised() {
  static const std::set<std::string> s = With(
      MachineStatesInUse(), {kMachineStateDiskErasing, kMachineStateReleasing, kMachineStateReady, kMachineStateNew});
  return s;
}

bool APIEndpoint::IsZero() const { return host.empty() && port == 0; }

}  // namespace nerith::maas::v1beta1
