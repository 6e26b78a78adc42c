// The cluster group's kinds: registration, golden documents of every kind and
// the writing rules the tables single out.
#include <gtest/gtest.h>

#include "nerith/api/v1alpha1/awscloudconfig_types.h"
#include "nerith/api/v1alpha1/azurecloudconfig_types.h"
#include "nerith/api/v1alpha1/clusterprofile_types.h"
#include "nerith/api/v1alpha1/customcloudconfig_types.h"
#include "nerith/api/v1alpha1/gcpcloudconfig_types.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/libvirtcloudconfig_types.h"
#include "nerith/api/v1alpha1/maascloudconfig_types.h"
#include "nerith/api/v1alpha1/nestedcloudconfig_types.h"
#include "nerith/api/v1alpha1/openstackcloudconfig_types.h"
#include "nerith/api/v1alpha1/vspherecloudconfig_types.h"
#include "tests/support/kind_support.h"

namespace nerith::v1alpha1 {
namespace {

using testsupport::Compact;

// Fixes the golden folder for this group, so tests name just the file.
std::string Fixture(const std::string& name) { return testsupport::KindGolden("nerith/api/v1alpha1", name); }

// The order is alphabetical and registration has to follow it. A new kind goes in at its sorted
// place, and the counts of 14 here and 28 in v1alpha1_test.cc change with it.
const char* const kTableOrder[] = {"AwsCloudConfig",     "AzureCloudConfig",  "ClusterProfile",
                                   "ClusterProfileArchive", "CustomCloudConfig", "EdgeNativeCloudConfig",
                                   "GcpCloudConfig",     "LibvirtCloudConfig", "MaasCloudConfig",
                                   "NestedCloudConfig",  "OpenStackCloudConfig", "Pack",
                                   "TarvoCluster",       "VsphereCloudConfig"};

// Two schemes are filled from the same builder to show that a second registration yields the same
// kinds in the same order and does not make the builder grow.
TEST(ClusterGroup, RegistersTheFourteenKindsInTableOrder) {
  k8s::Scheme a, b;
  ASSERT_FALSE(AddToScheme(a));
  ASSERT_FALSE(AddToScheme(b));
  // Builds the expected sequence: a kind, its List, then the next pair. The meta kinds come after
  // the first pair, so the list starts AwsCloudConfig, AwsCloudConfigList, meta kinds,
  // AzureCloudConfig.
  std::vector<std::string> want;
  for (const char* k : kTableOrder) {
    want.push_back(k);
    want.push_back(std::string(k) + "List");
    // The common meta kinds join with the first registration.
    if (want.size() == 2) want.insert(want.end(), k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end());
  }
  for (const k8s::Scheme* s : {&a, &b}) {
    std::vector<std::string> got;
    for (const auto& gvk : s->KindsInOrder()) {
      // This holds for the meta kinds too, which are registered under the group's own version.
      EXPECT_EQ(gvk.GroupVersionOf(), GroupVersion());
      got.push_back(gvk.Kind);
    }
    EXPECT_EQ(got, want);
  }
  // One builder entry covers a kind together with its List, hence 14 entries for 28 names.
  EXPECT_EQ(SchemeBuilder().Size(), 14u);

  // The eleven loggers, made in table order before any registration.
  std::vector<std::string> loggers;
  // The list of created loggers can hold names from elsewhere in the process, so it is filtered
  // first. TarvoCluster needs its own comparison because its logger name lacks the cloudconfig
  // ending.
  for (const auto& n : k8s::CreatedLoggers()) {
    if (n.ends_with("cloudconfig-resource") || n == "tarvocluster-resource") loggers.push_back(n);
  }
  // Eleven is the fourteen kinds less ClusterProfile, ClusterProfileArchive and Pack, which have
  // no hooks. Comparing whole vectors also catches a logger that was created twice.
  EXPECT_EQ(loggers, (std::vector<std::string>{
                         "awscloudconfig-resource", "azurecloudconfig-resource", "customcloudconfig-resource",
                         "edgenativecloudconfig-resource", "gcpcloudconfig-resource", "libvirtcloudconfig-resource",
                         "maascloudconfig-resource", "nestedcloudconfig-resource", "openstackcloudconfig-resource",
                         "tarvocluster-resource", "vspherecloudconfig-resource"}));
}

// Profiles, archives and packs carry no hub marker and no hooks.
template <class T>
constexpr bool kHooked = requires(T t) {
  // The value is true only if all four calls compile for T. Because T is a template parameter, a
  // missing member makes it false instead of stopping the build.
  t.Hub();
  t.Default();
  t.ValidateCreate();
  t.SetupWebhookWithManager(std::declval<k8s::Manager&>());
};
static_assert(!kHooked<ClusterProfile> && !kHooked<ClusterProfileArchive> && !kHooked<Pack>);
// These are compile-time checks, so dropping a hook from one of the nine types breaks the build,
// not a test run. TarvoCluster is not in the list; its hooks are called in v1alpha1_test.cc.
static_assert(kHooked<AwsCloudConfig> && kHooked<VsphereCloudConfig> && kHooked<AzureCloudConfig> &&
              kHooked<GcpCloudConfig> && kHooked<MaasCloudConfig> && kHooked<OpenStackCloudConfig> &&
              kHooked<LibvirtCloudConfig> && kHooked<NestedCloudConfig> && kHooked<CustomCloudConfig>);

// The hooks may write log entries but must neither change the record nor reject it.
// LibvirtCloudConfig is the sample that is run here.
TEST(ClusterGroup, LogOnlyHooksOfTheCloudConfigurations) {
  std::vector<k8s::LogEntry> logged;
  // The sink holds a reference to the local vector, so it must be removed before that vector goes
  // out of scope.
  k8s::SetControllerLogSink([&](const k8s::LogEntry& e) { logged.push_back(e); });
  LibvirtCloudConfig c;
  c.metadata.name = "lv";
  LibvirtCloudConfig before = c;
  c.Default();
  EXPECT_EQ(c, before);
  Pack other;
  // The old object is of another kind here and null in the next call; both are accepted, so the
  // hook must not depend on what it is given.
  EXPECT_FALSE(c.ValidateUpdate(&other));
  EXPECT_FALSE(c.ValidateUpdate(nullptr));
  // Removing the sink before the first ASSERT matters: a failing ASSERT leaves the function, and
  // later log calls would then write to a destroyed vector.
  k8s::SetControllerLogSink(nullptr);
  // One entry from Default and one from each of the two ValidateUpdate calls.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].logger, "libvirtcloudconfig-resource");
  EXPECT_EQ(logged[0].message, "default");
  EXPECT_EQ(logged[2].values, (std::vector<std::pair<std::string, std::string>>{{"name", "lv"}}));
  k8s::Manager mgr;
  EXPECT_FALSE(c.SetupWebhookWithManager(mgr));
  EXPECT_EQ(mgr.Webhooks().at(0).Kind, "LibvirtCloudConfig");
}

// Covers twelve of the fourteen kinds; EdgeNativeCloudConfig and TarvoCluster have their JSON
// tests in v1alpha1_test.cc.
TEST(ClusterGroup, FullDocumentsDecodeAndEncodeUnchanged) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {
      {"awscloudconfig.json", "AwsCloudConfig"},       {"vspherecloudconfig.json", "VsphereCloudConfig"},
      {"azurecloudconfig.json", "AzureCloudConfig"},   {"gcpcloudconfig.json", "GcpCloudConfig"},
      {"maascloudconfig.json", "MaasCloudConfig"},     {"openstackcloudconfig.json", "OpenStackCloudConfig"},
      {"libvirtcloudconfig.json", "LibvirtCloudConfig"}, {"nestedcloudconfig.json", "NestedCloudConfig"},
      {"customcloudconfig.json", "CustomCloudConfig"}, {"clusterprofile.json", "ClusterProfile"},
      {"clusterprofilearchive.json", "ClusterProfileArchive"}, {"pack.json", "Pack"},
  };
  for (const auto& c : cases) {
    // Making the record by its kind name, not by its C++ type, means that a missing registration
    // fails here as well.
    auto obj = s.New({kGroup, kVersion, c.kind});
    ASSERT_TRUE(obj) << c.kind;
    testsupport::ExpectKindRoundTrip(**obj, Fixture(c.file), c.file);
  }
}

// Pins which keys are written even when a record is empty. An absent list can be left out
// (addons), written as null (items, values), or written as [] once it is present but empty.
// Changing a field from one form to another changes the documents that readers get.
TEST(ClusterGroup, EmptyRecordsWriteWhatTheTablesSay) {
  AwsCloudConfigList withItems;
  // emplace makes the optional list present with no elements, which must encode as [] and not as
  // null.
  withItems.items.emplace();
  AADProfile aadEmptyList;
  aadEmptyList.adminGroupObjectIDs.emplace();
  AzureClusterConfig aad;
  // Gives a present profile with nothing set in it, so both of its keys are expected as null.
  aad.aadProfile.emplace();
  EksClusterConfig noAddons, emptyAddons;
  emptyAddons.addons.emplace();
  VsphereNetworkConfig staticOff;
  // An explicit false is expected to leave no trace: the output has no staticIp key.
  staticOff.staticIp = false;
  struct Case {
    const char* name;
    // Both texts are complete before the loop runs. Long expected values are split into adjacent
    // raw strings, which the language joins without a space or line break, so the comparison is
    // byte for byte.
    std::string got, want;
  } cases[] = {
      {"aws spec", Compact(AwsCloudConfigSpec{}),
       R"({"clusterConfig":{"region":"","bastion":{},"endpointAccess":{},"controlPlaneLoadBalancerSpec":{}}})"},
      {"aws pool", Compact(AwsMachinePoolConfig{}), R"({"infraProfileTemplate":{},"infraProfileRef":{},"instanceConfig":{}})"},
      {"absent addons", Compact(noAddons), R"({"endpointAccess":{}})"},
      {"empty addons", Compact(emptyAddons), R"({"endpointAccess":{},"addons":[]})"},
      {"filter without values", Compact(Filter{}), R"({"name":"","values":null})"},
      {"aws list without items", Compact(AwsCloudConfigList{}), R"({"metadata":{},"items":null})"},
      {"aws list with empty items", Compact(withItems), R"({"metadata":{},"items":[]})"},
      {"vsphere spec", Compact(VsphereCloudConfigSpec{}),
       R"({"cloudAccountRef":null,"clusterConfig":{"network":{"networkName":"","ipPool":{"nameserver":{}}},)"
       R"("controlPlaneEndpoint":{},"placement":{"network":{"networkName":"","ipPool":{"nameserver":{}}}}},)"
       R"("machinePoolConfig":null})"},
      {"vsphere instance type", Compact(VsphereInstanceType{}), R"({"numCPUs":0,"memoryMiB":0,"diskGiB":0})"},
      {"vsphere static off", Compact(staticOff), R"({"networkName":"","ipPool":{"nameserver":{}}})"},
      {"azure cluster", Compact(AzureClusterConfig{}),
       R"({"subscriptionId":"","resourceGroup":"","location":"","sshKey":"","controlPlaneSubnet":{},)"
       R"("workerSubnet":{},"infraLBConfig":{"apiServerLB":{}}})"},
      {"aad present", Compact(*aad.aadProfile), R"({"managed":null,"adminGroupObjectIDs":null})"},
      {"aad empty list", Compact(aadEmptyList), R"({"managed":null,"adminGroupObjectIDs":[]})"},
      {"azure status", Compact(AzureCloudConfigStatus{}), R"({"vhdImage":{},"images":{}})"},
      {"gcp status", Compact(GcpCloudConfigStatus{}), R"({"images":{}})"},
      {"gcp machine", Compact(GcpMachineConfig{}), R"({"instanceType":"","instanceConfig":{}})"},
      {"maas cluster", Compact(MaasClusterConfig{}), R"({"domain":""})"},
      {"maas machine", Compact(MaasMachineConfig{}), R"({"instanceType":{}})"},
      {"openstack cluster", Compact(OpenStackClusterConfig{}), R"({"domain":{},"project":{},"network":{},"subnet":{}})"},
      {"openstack machine", Compact(OpenStackMachineConfig{}), R"({"flavor":"","instanceConfig":{},"subnet":{}})"},
      {"libvirt spec", Compact(LibvirtCloudConfigSpec{}), R"({"clusterConfig":{"controlPlaneEndpoint":{}},"machinePoolConfig":null})"},
      {"libvirt machine", Compact(LibvirtMachineConfig{}),
       R"({"instanceType":{"numCPUs":0,"memoryInMB":0,"gpuConfig":{}},"placements":null})"},
      {"libvirt placement", Compact(LibvirtPlacementConfig{}),
       R"({"hostID":"","hostAddress":"","hostIdentity":{},"networks":null,"sourceStoragePool":""})"},
      {"nested cluster", Compact(NestedClusterConfig{}), R"({"controlPlaneEndpoint":{"host":"","port":0}})"},
      {"helm release", Compact(HelmRelease{}), R"({"chart":{}})"},
      {"nested spec", Compact(NestedCloudConfigSpec{}), R"({"clusterConfig":{"controlPlaneEndpoint":{"host":"","port":0}}})"},
      {"custom pool", Compact(CustomMachinePoolConfig{}), R"({})"},
      {"profile", Compact(ClusterProfile{}), R"({"metadata":{"creationTimestamp":null},"spec":{"published":{},"draft":{}},"status":{}})"},
      {"archive", Compact(ClusterProfileArchive{}), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})"},
      {"pack", Compact(Pack{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"packConfigSpec":{"layer":""},)"
       R"("packRef":{"layer":"","server":"","name":"","tag":""}},"status":{}})"},
      {"readiness", Compact(ReadinessStatus{}), R"({"replica":{"desired":0,"ready":0}})"},
      {"parameter", Compact(Parameter{}), R"({"name":""})"},
  };
  // EXPECT lets the loop go on after a mismatch, and the case name tells which record differed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Covers input that a careless decoder would accept, round or flatten.
TEST(ClusterGroup, DecodingQuirks) {
  // The archive's status has no fields: whatever it held is dropped.
  ClusterProfileArchive a;
  ASSERT_FALSE(a.ReadJson(*json::Parse(R"({"status":{"phase":"x","count":3}})")));
  EXPECT_EQ(Compact(a.status), "{}");

  // Unsigned sizes refuse negative numbers.
  LibvirtInstanceType t;
  // Reading -1 into an unsigned field must fail and not wrap around to a huge number. The message
  // has to name the type so that a user can see why the value was refused.
  auto err = t.ReadJson(*json::Parse(R"({"numCPUs":-1})"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("uint64"), std::string::npos) << err.Message();
  DiskSpec d;
  EXPECT_TRUE(d.ReadJson(*json::Parse(R"({"sizeInGB":-5})")));
  // This is 2^64 - 1, the largest value the field can hold. Passing it through a signed 64-bit
  // integer or a double would lose it. The earlier failed read does not stop the record from being
  // used again.
  EXPECT_FALSE(t.ReadJson(*json::Parse(R"({"memoryInMB":18446744073709551615})")));
  EXPECT_EQ(t.memoryInMB, 18446744073709551615u);

  // Null entries of lists of optional texts are kept; an absent add-on list
  // differs from an empty one.
  EksClusterConfig e;
  ASSERT_FALSE(e.ReadJson(*json::Parse(R"({"endpointAccess":{"publicCIDRs":[null,"a"]},"addons":[]})")));
  // A null entry stays as nullopt and keeps its position; it is neither dropped nor turned into an
  // empty string.
  EXPECT_EQ(e.endpointAccess.publicCIDRs, (std::vector<std::optional<std::string>>{std::nullopt, "a"}));
  // Has to be an ASSERT, because the next line looks inside the optional.
  ASSERT_TRUE(e.addons);
  EXPECT_TRUE(e.addons->empty());
  // The right side has the same endpointAccess but no add-on list, so equality must tell a present
  // empty list from an absent one.
  EXPECT_NE(e, (EksClusterConfig{e.endpointAccess, std::nullopt, std::nullopt}));
}

// Edits a copy at many depths and compares the source's JSON text before and after. A pointer or
// container shared by the two records would show up as a change in the source.
TEST(ClusterGroup, CopiesShareNothing) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  AwsCloudConfig src;
  ASSERT_FALSE(src.ReadJson(*json::Parse(Fixture("awscloudconfig.json"))));
  const std::string before = Compact(src);
  auto copy = DeepCopy(&src);
  // The edits below rely on the fixture: it needs a pool with a launch template, root volume
  // throughput and a taint, plus an add-on, at least two public CIDRs and a Fargate profile with a
  // selector.
  auto& pool = copy->spec.machinePoolConfig.at(0);
  pool.subnetIds["us-east-1a"] = "other";
  *pool.awsLaunchTemplate->rootVolume->throughput = 1;
  copy->spec.clusterConfig.addons->at(0).conflictResolution = "none";
  copy->spec.clusterConfig.endpointAccess.publicCIDRs[1] = "x";
  copy->spec.fargateProfiles.at(0).selectors.at(0).labels["app"] = "db";
  pool.taints.at(0).timeAdded.reset();
  EXPECT_EQ(Compact(src), before);
  // Guards the check above: if the edits had not reached the copy, an unchanged source would prove
  // nothing.
  EXPECT_NE(Compact(*copy), before);
  // The type is spelled out because it cannot be deduced from nullptr.
  EXPECT_EQ(DeepCopy<AwsCloudConfig>(nullptr), nullptr);
}

}  // namespace
}  // namespace nerith::v1alpha1
