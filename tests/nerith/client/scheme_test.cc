/*
 * Verifies how the client's scheme is put together from an ordered table of registrations. The
 * first test reads the table itself and runs each row alone; the second fills the shared scheme
 * through InitScheme and checks which groups and kinds result, and in what order. A helper reduces
 * the registered names to item kinds and checks on the way that kinds and lists come in pairs.
 * Moving a row in the table therefore means changing the expected lists here too.
 */
#include "nerith/client/scheme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/kind_support.h"

namespace nerith::client {
namespace {

// Kinds (without lists and meta kinds) registered under one group version, in
// the order of their registration.
std::vector<std::string> KindsOf(const k8s::Scheme& s, const k8s::GroupVersion& gv) {
  std::vector<std::string> out;
  const auto& meta = k8s::CommonMetaKinds();
  for (const auto& gvk : s.KindsInOrder()) {
    // Meta kinds are registered under the groups as well, so without this filter they would show
    // up in the expected lists.
    if (gvk.GroupVersionOf() != gv || std::count(meta.begin(), meta.end(), gvk.Kind)) continue;
    // The length test keeps a kind named just List from being cut down to an empty name. For
    // MachineList the last four letters are removed and Machine must be registered too.
    if (gvk.Kind.size() > 4 && gvk.Kind.ends_with("List")) {
      // EXPECT is used because the ASSERT macros return without a value, which does not compile in
      // a function that returns a vector.
      EXPECT_TRUE(s.Recognizes({gv.Group, gv.Version, gvk.Kind.substr(0, gvk.Kind.size() - 4)})) << gvk.Kind;
      continue;
    }
    // The reverse check: a kind without its List fails, so the two checks together require
    // complete pairs.
    EXPECT_TRUE(s.Recognizes({gv.Group, gv.Version, gvk.Kind + "List"})) << gvk.Kind;
    out.push_back(gvk.Kind);
  }
  return out;
}

TEST(ClientScheme, RunsTheTwentyFiveRegistrationsInOrder) {
  std::vector<std::string> names;
  for (const auto& r : Registrations()) names.push_back(r.name);
  // Several rows share a group version and differ only in the word after it, such as aws or azure
  // exp. That word is part of the name and is compared too.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "built-in kinds",
                       "cluster.nerith.io/v1alpha1",
                       "cluster.x-k8s.io/v1beta1",
                       "cluster.x-k8s.io/v1beta1 exp",
                       "infrastructure.cluster.x-k8s.io/v1beta1 aws",
                       "infrastructure.cluster.x-k8s.io/v1beta1 aws exp",
                       "controlplane.cluster.x-k8s.io/v1beta1 eks",
                       "infrastructure.cluster.x-k8s.io/v1beta1 azure",
                       "infrastructure.cluster.x-k8s.io/v1beta1 azure exp",
                       "infrastructure.cluster.x-k8s.io/v1alpha6 openstack",
                       "infrastructure.cluster.x-k8s.io/v1beta1 vsphere",
                       "infrastructure.cluster.x-k8s.io/v1beta1 gcp",
                       "infrastructure.cluster.x-k8s.io/v1beta1 maas",
                       "infrastructure.cluster.x-k8s.io/v1beta1 libvirt",
                       "infrastructure.cluster.x-k8s.io/v1alpha4 docker",
                       "infrastructure.cluster.x-k8s.io/v1alpha1 vcluster",
                       "bootstrap.cluster.x-k8s.io/v1beta1 kubeadm",
                       "controlplane.cluster.x-k8s.io/v1beta1 kubeadm",
                       "ipam.metal3.io/v1alpha1",
                       "fennic.nerith.io/v1alpha1",
                       "bootstrap.cluster.x-k8s.io/v1beta1 microk8s",
                       "controlplane.cluster.x-k8s.io/v1beta1 microk8s",
                       "bootstrap.cluster.x-k8s.io/v1beta1 eks",
                       "infrastructure.cluster.x-k8s.io/v1beta1 gcp exp",
                       "cert-manager.io/v1",
                   }));
  // Each registration succeeds on its own.
  for (const auto& r : Registrations()) {
    // A new scheme for each row shows that no row leans on kinds added by an earlier one.
    k8s::Scheme fresh;
    EXPECT_FALSE(r.add(fresh)) << r.name;
    // Catches a row that reports success but registers nothing.
    EXPECT_GT(fresh.Size(), 0u) << r.name;
  }
}

// Follows the shared scheme from group order down to single kinds. Calling InitScheme twice must
// give the same result as calling it once.
TEST(ClientScheme, FillsEveryGroupInTheRegistrationOrder) {
  InitScheme();
  InitScheme();
  const auto& s = Scheme();
  const std::vector<k8s::GroupVersion> order = testsupport::GroupsInOrder(s);
  // After the built-in groups (which end with the resource definitions).
  auto at = std::find(order.begin(), order.end(), k8s::GroupVersion{"apiextensions.k8s.io", "v1"});
  // Must stop the test on failure, because stepping past end() in the next statement would be
  // undefined.
  ASSERT_NE(at, order.end());
  // A group version appears once, where its first row puts it. Infrastructure v1beta1 is placed by
  // the first aws row and keeps that position although azure, vsphere, gcp and others add to it
  // later.
  EXPECT_EQ(std::vector<k8s::GroupVersion>(std::next(at), order.end()),
            (std::vector<k8s::GroupVersion>{{"cluster.nerith.io", "v1alpha1"},
                                            {"cluster.x-k8s.io", "v1beta1"},
                                            {"infrastructure.cluster.x-k8s.io", "v1beta1"},
                                            {"controlplane.cluster.x-k8s.io", "v1beta1"},
                                            {"infrastructure.cluster.x-k8s.io", "v1alpha6"},
                                            {"infrastructure.cluster.x-k8s.io", "v1alpha4"},
                                            {"infrastructure.cluster.x-k8s.io", "v1alpha1"},
                                            {"bootstrap.cluster.x-k8s.io", "v1beta1"},
                                            {"ipam.metal3.io", "v1alpha1"},
                                            {"fennic.nerith.io", "v1alpha1"},
                                            {"cert-manager.io", "v1"}}));

  // The groups shared by several rows collect their kinds row by row.
  EXPECT_EQ(KindsOf(s, {"cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"Cluster", "ClusterClass", "Machine", "MachineSet", "MachineDeployment",
                                      "MachineHealthCheck", "MachinePool"}));
  // The order mirrors the table: the GCPManaged kinds come last, far from GCPCluster, because the
  // gcp exp row runs near the end, after libvirt and the bootstrap rows.
  EXPECT_EQ(KindsOf(s, {"infrastructure.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{
                "AWSCluster", "AWSClusterTemplate", "AWSClusterStaticIdentity", "AWSClusterRoleIdentity",
                "AWSClusterControllerIdentity", "AWSMachine", "AWSMachineTemplate", "AWSFargateProfile",
                "AWSMachinePool", "AWSManagedMachinePool", "AzureCluster", "AzureClusterTemplate", "AzureMachine",
                "AzureMachineTemplate", "AzureClusterIdentity", "AzureMachinePool", "AzureMachinePoolMachine",
                "AzureManagedCluster", "AzureManagedControlPlane", "AzureManagedMachinePool", "VSphereCluster",
                "VSphereClusterTemplate", "VSphereMachine", "VSphereMachineTemplate", "VSphereVM",
                "VSphereClusterIdentity", "VSphereDeploymentZone", "VSphereFailureDomain", "GCPCluster",
                "GCPClusterTemplate", "GCPMachine", "GCPMachineTemplate", "MaasCluster", "MaasMachine",
                "MaasMachineTemplate", "LibvirtCluster", "LibvirtClusterTemplate", "LibvirtHost", "LibvirtTLSIdentity",
                "LibvirtSocketIdentity", "LibvirtSSHIdentity", "LibvirtMachine", "LibvirtMachineTemplate",
                "LibvirtManagedDisk", "LibvirtHostPCIDevice", "GCPManagedCluster", "GCPManagedControlPlane",
                "GCPManagedMachinePool"}));
  // Three rows feed this group: eks, then kubeadm, then microk8s.
  EXPECT_EQ(KindsOf(s, {"controlplane.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"AWSManagedControlPlane", "KubeadmControlPlane", "KubeadmControlPlaneTemplate",
                                      "MicroK8sControlPlane", "MicroK8sControlPlaneTemplate"}));
  // EKSConfig follows the MicroK8s kinds since the eks bootstrap row comes after both microk8s
  // rows.
  EXPECT_EQ(KindsOf(s, {"bootstrap.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"KubeadmConfig", "KubeadmConfigTemplate", "MicroK8sConfig",
                                      "MicroK8sConfigTemplate", "EKSConfig", "EKSConfigTemplate"}));
  EXPECT_EQ(KindsOf(s, {"infrastructure.cluster.x-k8s.io", "v1alpha6"}),
            (std::vector<std::string>{"OpenStackCluster", "OpenStackClusterTemplate", "OpenStackMachine",
                                      "OpenStackMachineTemplate"}));
  EXPECT_EQ(KindsOf(s, {"ipam.metal3.io", "v1alpha1"}), (std::vector<std::string>{"IPAddress", "IPClaim", "IPPool"}));
  EXPECT_EQ(KindsOf(s, {"fennic.nerith.io", "v1alpha1"}),
            (std::vector<std::string>{"ClusterPodPreset", "PodPreset"}));

  // The kinds this tool holds records for can be made.
  for (k8s::GroupVersionKind gvk : std::vector<k8s::GroupVersionKind>{
           {"infrastructure.cluster.x-k8s.io", "v1beta1", "AWSMachine"},
           {"bootstrap.cluster.x-k8s.io", "v1beta1", "EKSConfig"},
           {"fennic.nerith.io", "v1alpha1", "PodPreset"},
           {"controlplane.cluster.x-k8s.io", "v1beta1", "AWSManagedControlPlane"},
           {"infrastructure.cluster.x-k8s.io", "v1alpha6", "OpenStackMachineList"},
           {"ipam.metal3.io", "v1alpha1", "IPPoolList"}}) {
    // Goes further than the Recognizes calls in the helper: an object really has to be built, for
    // two list kinds as well as for single items.
    EXPECT_TRUE(s.New(gvk)) << gvk.Kind;
  }
}

}  // namespace
}  // namespace nerith::client
