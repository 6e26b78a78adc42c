/*
 * Pins the fixed component tables, the name patterns and the settings read from the environment.
 * The combined component pairs are compared with the single entries they are built from, so a
 * change to one that misses the other fails here. The settings are tested through functions that
 * take the raw text, which avoids changing the process environment.
 */
#include "nerith/pkg/utils/utils.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "nerith/pkg/atop/atop.h"

namespace nerith::libutils {
namespace {

TEST(PlatformTables, ComponentPairsShareTheSingleEntries) {
  EXPECT_EQ(CertManager().first.size(), 3u);
  EXPECT_TRUE(CertManager().second.empty());
  EXPECT_EQ(Autoscaler(), (Component{"autoscaler", {}, {{"cluster-autoscaler", "cluster-autoscaler"}}}));
  EXPECT_EQ(Capi().second, (std::vector<Workload>{{"capi-controller-manager", ""},
                                                  {"capi-kubeadm-bootstrap-controller-manager", ""},
                                                  {"capi-kubeadm-control-plane-controller-manager", ""}}));
  EXPECT_EQ(CertManagerWithCapi().first, (Component{"cert-manager", CertManager().first, {}}));
  // The second half is the entire Capi entry, not just its workloads.
  EXPECT_EQ(CertManagerWithCapi().second, Capi());
  EXPECT_EQ(CertManagerWithMicroK8s().first, CertManagerWithCapi().first);
  EXPECT_EQ(CertManagerWithMicroK8s().second.name, "microk8s");
  EXPECT_EQ(CertManagerWithMicroK8s().second.first, (std::vector<Workload>{{"capi-controller-manager", "capi-webhook-system"}}));
  EXPECT_EQ(CertManagerWithMicroK8s().second.second.size(), 3u);
  EXPECT_EQ(ErrValueNotFound().Message(), "unable to find value");
  EXPECT_EQ(ErrNilValueItem().Message(), "nil value item");
  EXPECT_TRUE(EmptyTable().empty());
}

TEST(PlatformTables, NamePatterns) {
  // FullMatch covers the entire text, so a hyphen at either end or an empty name fails.
  for (const char* ok : {"a", "a-b", "abc123", "0"}) EXPECT_TRUE(RE2::FullMatch(ok, WholeLabelPattern())) << ok;
  for (const char* bad : {"-a", "a-", "A", "", "a_b"}) EXPECT_FALSE(RE2::FullMatch(bad, WholeLabelPattern())) << bad;
  EXPECT_TRUE(RE2::PartialMatch("My-Name", LabelPattern()));
  std::string s = "a b_c-d.e";
  // GlobalReplace edits the string in place, so `s` is set afresh before each pattern.
  RE2::GlobalReplace(&s, NonAlphanumericPattern(), "");
  EXPECT_EQ(s, "abcde");
  s = "a b_c-d.e";
  RE2::GlobalReplace(&s, NonNameCharacterPattern(), "");
  EXPECT_EQ(s, "ab_c-de");
  s = "A b-c.d";
  RE2::GlobalReplace(&s, NonLowerNamePattern(), "");
  EXPECT_EQ(s, "b-c.d");
}

TEST(PlatformTables, EnvironmentSettings) {
  EXPECT_TRUE(FipsEndpointFrom("true"));
  // Only the exact text "true" turns the setting on; other case, "1" or a trailing space does not.
  for (const char* v : {"TRUE", "True", "1", "", "true "}) EXPECT_FALSE(FipsEndpointFrom(v)) << v;
  // getenv returns null for an unset variable.
  EXPECT_FALSE(FipsEndpointFrom(nullptr));
  // Comparing with the live variable holds on a machine with or without it set.
  EXPECT_EQ(UseFipsEndpoint(), FipsEndpointFrom(std::getenv("AWS_USE_FIPS_ENDPOINT")));
  EXPECT_EQ(atop::NamespaceFrom(nullptr), "");
  EXPECT_EQ(atop::NamespaceFrom("edge"), "edge");
  EXPECT_EQ(atop::Namespace(), atop::NamespaceFrom(std::getenv("NAMESPACE")));
}

}  // namespace
}  // namespace nerith::libutils
