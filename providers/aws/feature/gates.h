// The AWS provider's feature gates. They live in the process-wide shared set;
// Register adds them (once; a conflicting gate stops the process) and
// Enabled asks, registering first when start-up has not yet done it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/featuregate/featuregate.h"

namespace nerith::aws::feature {

inline constexpr std::string_view EKS = "EKS";
inline constexpr std::string_view EKSEnableIAM = "EKSEnableIAM";
inline constexpr std::string_view EKSAllowAddRoles = "EKSAllowAddRoles";
inline constexpr std::string_view EKSFargate = "EKSFargate";
inline constexpr std::string_view EventBridgeInstanceState = "EventBridgeInstanceState";
inline constexpr std::string_view MachinePool = "MachinePool";
inline constexpr std::string_view AutoControllerIdentityCreator = "AutoControllerIdentityCreator";
inline constexpr std::string_view BootstrapFormatIgnition = "BootstrapFormatIgnition";
inline constexpr std::string_view ExternalResourceGC = "ExternalResourceGC";

// The nine gates with their defaults and stages.
const std::map<std::string, featuregate::FeatureSpec>& DefaultFeatureGates();

// Adds the table to the shared set once; on failure writes the error and
// aborts (the process must not come up with a conflicting gate).
void Register();

// Whether the gate is on in the shared set.
bool Enabled(std::string_view gate);

}  // namespace nerith::aws::feature
