#include <gtest/gtest.h>

#include "nerith/api/v1alpha1/groupversion_info.h"
#include "pkg/service-handler/k8s/scheme.h"

namespace nerith::k8s_handler {
namespace {

TEST(Scheme, HoldsTheRegisteredGroups) {
  InitScheme();
  InitScheme();
  const auto& s = Scheme();
  std::set<k8s::GroupVersion> want = {{"", "v1"},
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
                                      {"cert-manager.io", "v1"},
                                      {"cluster.nerith.io", "v1alpha1"}};
  EXPECT_EQ(s.GroupVersions(), want);
  EXPECT_TRUE(s.Recognizes({"", "v1", "Secret"}));
  EXPECT_TRUE(s.Recognizes({"batch", "v1", "CronJobList"}));
  EXPECT_TRUE(s.Recognizes({"cluster.nerith.io", "v1alpha1", "TarvoCluster"}));
  EXPECT_TRUE(s.Recognizes({"cluster.nerith.io", "v1alpha1", "DeleteOptions"}));
  // The cluster group's kinds have records; the built-in names do not.
  EXPECT_TRUE(s.New({"cluster.nerith.io", "v1alpha1", "EdgeNativeCloudConfigList"}));
  EXPECT_FALSE(s.New({"", "v1", "Pod"}));
  EXPECT_EQ(ImageExtensions(), (std::vector<std::string>{".png", ".jpg", ".jpeg"}));
}

}  // namespace
}  // namespace nerith::k8s_handler
