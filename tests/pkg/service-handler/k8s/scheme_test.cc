/*
 * Checks the contents of the shared scheme after InitScheme: the order of its groups, the kinds of
 * the platform's own groups, and the difference between a kind that is merely known by name and
 * one that can be created. Order is compared as well as membership, so moving a registration makes
 * the test fail.
 */
#include <gtest/gtest.h>

#include "nerith/api/v1alpha1/groupversion_info.h"
#include "pkg/service-handler/k8s/scheme.h"
#include "tests/support/kind_support.h"

namespace nerith::k8s_handler {
namespace {

TEST(Scheme, HoldsTheRegisteredGroupsInOrder) {
  InitScheme();
  // The second call must change nothing; the exact list below would show a group that was added
  // twice.
  InitScheme();
  const auto& s = Scheme();
  // Groups in the order of their first registration.
  const std::vector<k8s::GroupVersion> order = testsupport::GroupsInOrder(s);
  EXPECT_EQ(order, (std::vector<k8s::GroupVersion>{{"", "v1"},
                                                  {"rbac.authorization.k8s.io", "v1"},
                                                  {"admissionregistration.k8s.io", "v1"},
                                                  {"discovery.k8s.io", "v1"},
                                                  {"policy", "v1"},
                                                  {"batch", "v1"},
                                                  {"apps", "v1"},
                                                  {"coordination.k8s.io", "v1"},
                                                  {"networking.k8s.io", "v1"},
                                                  {"storage.k8s.io", "v1"},
                                                  {"apiextensions.k8s.io", "v1"},
                                                  {"upgrade.cattle.io", "v1"},
                                                  {"cluster.nerith.io", "v1alpha1"},
                                                  {"cert-manager.io", "v1"},
                                                  {"fennic.nerith.io", "v1alpha1"}}));
  // The platform's own groups, kind by kind.
  auto kinds = [&](const k8s::GroupVersion& gv) {
    std::vector<std::string> out;
    for (const auto& gvk : s.KindsInOrder()) {
      // Common meta kinds are left out because they are registered beside a group's own kinds, as
      // DeleteOptions is in cluster.nerith.io. The remaining kinds keep their order of
      // registration.
      if (gvk.GroupVersionOf() == gv && !std::count(k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end(), gvk.Kind)) {
        out.push_back(gvk.Kind);
      }
    }
    return out;
  };
  EXPECT_EQ(kinds({"upgrade.cattle.io", "v1"}), (std::vector<std::string>{"Plan", "PlanList"}));
  EXPECT_EQ(kinds({"fennic.nerith.io", "v1alpha1"}),
            (std::vector<std::string>{"ClusterPodPreset", "ClusterPodPresetList", "PodPreset", "PodPresetList"}));
  auto cluster = kinds({"cluster.nerith.io", "v1alpha1"});
  // ASSERT stops the test here on a wrong size, since front and back are undefined on an empty
  // vector.
  ASSERT_EQ(cluster.size(), 28u);
  EXPECT_EQ(cluster.front(), "AwsCloudConfig");
  EXPECT_EQ(cluster.back(), "VsphereCloudConfigList");

  EXPECT_TRUE(s.Recognizes({"", "v1", "Secret"}));
  EXPECT_TRUE(s.Recognizes({"batch", "v1", "CronJobList"}));
  // This is one of the kinds that the lambda above filters out.
  EXPECT_TRUE(s.Recognizes({"cluster.nerith.io", "v1alpha1", "DeleteOptions"}));
  // The platform's kinds have records; the built-in names do not.
  EXPECT_TRUE(s.New({"cluster.nerith.io", "v1alpha1", "EdgeNativeCloudConfigList"}));
  EXPECT_TRUE(s.New({"fennic.nerith.io", "v1alpha1", "PodPreset"}));
  EXPECT_TRUE(s.New({"upgrade.cattle.io", "v1", "Plan"}));
  // Recognizes needs just the name, while New needs a record behind it and gives an empty result
  // without one.
  EXPECT_FALSE(s.New({"", "v1", "Pod"}));
  EXPECT_EQ(ImageExtensions(), (std::vector<std::string>{".png", ".jpg", ".jpeg"}));
}

}  // namespace
}  // namespace nerith::k8s_handler
