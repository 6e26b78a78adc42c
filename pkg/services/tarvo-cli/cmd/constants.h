// Constant tables of the command package: operating-system flavours,
// Kubernetes flavours and the provider version per Kubernetes flavour.
#pragma once

#include <map>
#include <string>

namespace nerith::cmd {

struct OsFlavorEntry {
  std::string Name;
  std::string DisplayName;
  std::string ImageURI;
};

struct K8SFlavorEntry {
  std::string Name;
  std::string DisplayName;
  std::string Versions;  // comma-separated
};

// Keyed by Name.
const std::map<std::string, OsFlavorEntry>& OsFlavor();
const std::map<std::string, K8SFlavorEntry>& K8SFlavor();
// Kubernetes flavour name -> provider version.
const std::map<std::string, std::string>& K8SProviderVersion();

}  // namespace nerith::cmd
