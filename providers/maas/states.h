// The machine states of the MAAS provider (as MAAS names them, space and
// capitals included) and the three fixed sets of them.
#pragma once

#include <set>
#include <string>

namespace nerith::maas::v1beta1 {

inline constexpr const char* kMachineStateDeploying = "Deploying";
inline constexpr const char* kMachineStateDeployed = "Deployed";
inline constexpr const char* kMachineStateAllocated = "Allocated";
inline constexpr const char* kMachineStateDiskErasing = "Disk erasing";
inline constexpr const char* kMachineStateReleasing = "Releasing";
inline constexpr const char* kMachineStateReady = "Ready";
inline constexpr const char* kMachineStateNew = "New";

// A machine being or having been deployed: "Deploying", "Deployed".
const std::set<std::string>& MachineStatesInDeployment();
// The states in deployment and "Allocated".
const std::set<std::string>& MachineStatesInUse();
// The states in use and "Disk erasing", "Releasing", "Ready", "New".
const std::set<std::string>& MachineStatesRecognised();

}  // namespace nerith::maas::v1beta1
