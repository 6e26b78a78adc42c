/*
 * Serves three fixed tables, each built on the first call of its accessor and returned by const
 * reference, so callers share one copy that they cannot change.
 */
#include "pkg/services/tarvo-cli/cmd/constants.h"

namespace nerith::cmd {

const std::map<std::string, OsFlavorEntry>& OsFlavor() {
  static const std::map<std::string, OsFlavorEntry> table = {
      {"opensuse-leap", {"opensuse-leap", "Opensuse Leap 15.4", "quay.io/nerith/core-opensuse-leap:latest"}},
      {"ubuntu-20", {"ubuntu-20", "Ubuntu 20.4 LTS", "quay.io/nerith/core-ubuntu-20-lts:latest"}},
      {"ubuntu-22", {"ubuntu-22", "Ubuntu 22.4 LTS", "quay.io/nerith/core-ubuntu-22-lts:latest"}},
  };
  return table;
}

const std::map<std::string, K8SFlavorEntry>& K8SFlavor() {
  // Versions is one string split by commas without spaces. The k3s and rke2 entries carry a
  // suffix, as in 1.26.4-k3s1, where kubeadm has plain 1.26.4.
  static const std::map<std::string, K8SFlavorEntry> table = {
      {"k3s", {"k3s", "Rancher K3s", "1.26.4-k3s1,1.25.2-k3s1,1.24.6-k3s1,1.23.12-k3s1,1.22.15-k3s1"}},
      {"kubeadm", {"kubeadm", "Kubernetes kubeadm", "1.26.4,1.25.2,1.24.6,1.23.12,1.22.15"}},
      {"rke2", {"rke2", "Rancher RK2", "1.26.4-rke2r1,1.25.2-rke2r1,1.24.6-rke2r1,1.23.12-rke2r1,1.22.15-rke2r1"}},
  };
  return table;
}

const std::map<std::string, std::string>& K8SProviderVersion() {
  // The keys match those of K8SFlavor(); a flavour added there needs a row here for its version to
  // be found.
  static const std::map<std::string, std::string> table = {
      {"k3s", "v2.3.0-alpha1"},
      {"kubeadm", "v2.3.0-alpha1"},
      {"rke2", "v2.3.0-alpha1"},
  };
  return table;
}

}  // namespace nerith::cmd
