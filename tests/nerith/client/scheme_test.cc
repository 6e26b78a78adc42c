#include "nerith/client/scheme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/kind_support.h"

namespace nerith::client {
namespace {

TEST(ClientScheme, RegistersTheProvidersInOrder) {
  InitScheme();
  InitScheme();
  const auto& s = Scheme();
  const std::vector<k8s::GroupVersion> order = testsupport::GroupsInOrder(s);
  // After the built-in groups (which end with the resource definitions).
  auto at = std::find(order.begin(), order.end(), k8s::GroupVersion{"apiextensions.k8s.io", "v1"});
  ASSERT_NE(at, order.end());
  EXPECT_EQ(std::vector<k8s::GroupVersion>(std::next(at), order.end()),
            (std::vector<k8s::GroupVersion>{{"cluster.nerith.io", "v1alpha1"},
                                            {"infrastructure.cluster.x-k8s.io", "v1beta1"},
                                            {"controlplane.cluster.x-k8s.io", "v1beta1"},
                                            {"infrastructure.cluster.x-k8s.io", "v1alpha6"},
                                            {"ipam.metal3.io", "v1alpha1"},
                                            {"fennic.nerith.io", "v1alpha1"},
                                            {"bootstrap.cluster.x-k8s.io", "v1beta1"},
                                            {"cert-manager.io", "v1"}}));
  for (const char* k : {"OpenStackCluster", "OpenStackClusterList", "OpenStackClusterTemplate",
                        "OpenStackClusterTemplateList", "OpenStackMachine", "OpenStackMachineList",
                        "OpenStackMachineTemplate", "OpenStackMachineTemplateList"}) {
    EXPECT_TRUE(s.New({"infrastructure.cluster.x-k8s.io", "v1alpha6", k})) << k;
  }
  for (const char* k : {"IPAddress", "IPAddressList", "IPClaim", "IPClaimList", "IPPool", "IPPoolList"}) {
    EXPECT_TRUE(s.New({"ipam.metal3.io", "v1alpha1", k})) << k;
  }
  EXPECT_TRUE(s.New({"fennic.nerith.io", "v1alpha1", "PodPreset"}));
  EXPECT_TRUE(s.New({"bootstrap.cluster.x-k8s.io", "v1beta1", "EKSConfig"}));
  EXPECT_TRUE(s.New({"controlplane.cluster.x-k8s.io", "v1beta1", "AWSManagedControlPlane"}));

  // The providers sharing v1beta1 register in turn: AWS (infrastructure, then
  // machine pools), GCP, MAAS, libvirt and,
  // after the pod presets, the managed GCP kinds.
  std::vector<std::string> beta;
  for (const auto& gvk : s.KindsInOrder()) {
    if (gvk.GroupVersionOf() == k8s::GroupVersion{"infrastructure.cluster.x-k8s.io", "v1beta1"} &&
        s.New(gvk) && gvk.Kind.find("List") == std::string::npos) {
      beta.push_back(gvk.Kind);
    }
  }
  EXPECT_EQ(beta, (std::vector<std::string>{
                      "AWSCluster", "AWSClusterTemplate", "AWSClusterStaticIdentity", "AWSClusterRoleIdentity",
                      "AWSClusterControllerIdentity", "AWSMachine", "AWSMachineTemplate", "AWSFargateProfile",
                      "AWSMachinePool", "AWSManagedMachinePool", "GCPCluster", "GCPClusterTemplate", "GCPMachine", "GCPMachineTemplate", "MaasCluster",
                      "MaasMachine", "MaasMachineTemplate", "LibvirtCluster", "LibvirtClusterTemplate", "LibvirtHost",
                      "LibvirtTLSIdentity", "LibvirtSocketIdentity", "LibvirtSSHIdentity", "LibvirtMachine",
                      "LibvirtMachineTemplate", "LibvirtManagedDisk", "LibvirtHostPCIDevice", "GCPManagedCluster",
                      "GCPManagedControlPlane", "GCPManagedMachinePool"}));
}

}  // namespace
}  // namespace nerith::client
