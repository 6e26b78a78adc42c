/*
 * Checks the TarvoCluster and EdgeNativeCloudConfig records from registration through JSON to
 * copying and hooks. Encoding is compared as exact text through one small helper, so key order and
 * the choice between null, an empty value and no key are all pinned. Decoding goes through
 * ReadJson and is checked field by field. The hook test swaps the process-wide log sink and has to
 * put it back.
 */
#include <gtest/gtest.h>

#include "nerith/api/v1alpha1/edgenativecloudconfig_types.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/tarvocluster_types.h"
#include "platform/json/json.h"

namespace nerith::v1alpha1 {
namespace {

template <class T>
std::string J(const T& v) {
  return *json::Marshal(v);
}

TEST(V1alpha1Scheme, MakesRecordsOfTheRegisteredKinds) {
  k8s::Scheme a;
  ASSERT_FALSE(AddToScheme(a));
  // Fourteen kinds and their fourteen lists, plus the shared meta kinds. One extra registration
  // would break the sum.
  EXPECT_EQ(a.Size(), 28 + k8s::CommonMetaKinds().size()) << "nothing outside the group";
  auto obj = a.New({kGroup, kVersion, "TarvoCluster"});
  ASSERT_TRUE(obj);
  // The scheme hands back a base pointer; the cast proves that the object behind it is the real
  // type.
  EXPECT_NE(dynamic_cast<TarvoCluster*>(obj->get()), nullptr);
}

TEST(V1alpha1Json, EmptyRecordsWriteTheirAlwaysKeys) {
  TarvoClusterList emptyItems;
  // Makes the list present but empty, to set [] against the null of an absent list.
  emptyItems.items.emplace();
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"cluster", J(TarvoCluster{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"clusterProfileTemplate":{},"clusterConfig":{)"
       R"("hostClusterConfig":{"clusterEndpoint":{"ingressConfig":{"host":"","port":0},"loadBalancerConfig":{}}},)"
       R"("lifecycleConfig":{},"machineManagementConfig":{},"machineHealthConfig":{},"hybridClusterConfig":{}}},)"
       R"("status":{"autoUpgradeStatus":{}}})"},
      {"pack", J(PackRef{}), R"({"layer":"","server":"","name":"","tag":""})"},
      {"condition", J(ClusterCondition{}),
       R"({"type":"","status":"","lastProbeTime":null,"lastTransitionTime":null})"},
      {"absent items", J(TarvoClusterList{}), R"({"metadata":{},"items":null})"},
      {"empty items", J(emptyItems), R"({"metadata":{},"items":[]})"},
      {"port 0", J(ServicePort{}), R"({"port":0})"},
      {"patch config", J(OsPatchConfig{}), R"({})"},
      {"edge config", J(EdgeNativeCloudConfig{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"clusterConfig":{"controlPlaneEndpoint":{},)"
       R"("overlayNetworkConfiguration":{}},"machinePoolConfig":null},"status":{}})"},
      {"pool", J(EdgeNativeMachinePoolConfig{}), R"({"infraProfileTemplate":{},"infraProfileRef":{},"hosts":null})"},
      {"host", J(EdgeNativeHost{}), R"({"hostID":"","hostAddress":"","nic":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Fields set to zero or to an empty value count as set. The plain pool case above has neither
  // updateStrategy nor nodeRepaveInterval, while here they appear as {} and 0. The name is
  // assigned last yet written first, so key order follows the record and not the assignments.
  EdgeNativeMachinePoolConfig p;
  p.nodeRepaveInterval = 0;
  p.updateStrategy = UpdateStrategy{};
  p.name = "pool";
  EXPECT_EQ(J(p),
            R"({"name":"pool","updateStrategy":{},"nodeRepaveInterval":0,"infraProfileTemplate":{},)"
            R"("infraProfileRef":{},"hosts":null})");
}

// A pool's general fields, such as name and size, sit in the same JSON object as its hosts, with
// no nested object between them.
TEST(V1alpha1Json, DecodesFlatPoolsAndKeepsUnknownValues) {
  EdgeNativeCloudConfig c;
  ASSERT_FALSE(c.ReadJson(*json::Parse(
      R"({"kind":"EdgeNativeCloudConfig","apiVersion":"cluster.nerith.io/v1alpha1","spec":{"machinePoolConfig":[)"
      R"({"name":"cp","isControlPlane":true,"size":1,"nodeDeletionProperties":{"nodeDrainTimeout":"1m30s"},)"
      R"("hosts":[{"hostID":"h1","nic":{"ip":"10.0.0.2"}}],"infraProfileRef":{"name":"x"}}]}})")));
  ASSERT_TRUE(c.spec.machinePoolConfig);
  const auto& pool = c.spec.machinePoolConfig->at(0);
  EXPECT_TRUE(pool.isControlPlane);
  EXPECT_EQ(pool.infraProfileRef.name, "x");
  EXPECT_EQ(pool.hosts->at(0).nic.ip, "10.0.0.2");
  // 1m30s is 90 seconds, or 90 x 1,000,000,000 nanoseconds. The next line shows that it is written
  // back in the short form.
  EXPECT_EQ(pool.nodeDeletionProperties->nodeDrainTimeout->Nanos, 90'000'000'000);
  EXPECT_EQ(J(*pool.nodeDeletionProperties), R"({"nodeDrainTimeout":"1m30s"})");
  EXPECT_EQ(c.GetObjectKind().Kind, "EdgeNativeCloudConfig");
  // The apiVersion text is split at the slash, and the part before it becomes the group.
  EXPECT_EQ(c.GetObjectKind().Group, kGroup);

  TarvoCluster t;
  ASSERT_FALSE(t.ReadJson(*json::Parse(R"({"status":{"state":"Whatever-1","conditions":[{"type":"Odd x"}]}})")));
  // State and condition type are open text: values that no constant lists must survive decoding.
  EXPECT_EQ(t.status.state, "Whatever-1");
  EXPECT_EQ(t.status.conditions.at(0).type, "Odd x");
}

TEST(V1alpha1Copy, DeepCopiesShareNothingAndHooksAccept) {
  EXPECT_EQ(DeepCopy<TarvoCluster>(nullptr), nullptr);
  TarvoCluster src;
  src.metadata.name = "c";
  src.metadata.annotations["a"] = "1";
  src.spec.clusterProfileTemplate.packs.push_back(PackRef{.name = "p", .annotations = {{"k", "v"}}});
  auto copy = DeepCopy(&src);
  copy->metadata.annotations["a"] = "2";
  copy->spec.clusterProfileTemplate.packs[0].annotations["k"] = "w";
  // Both the outer map and a map inside a list element are checked, since a shallow copy could
  // separate the first and still share the second.
  EXPECT_EQ(src.metadata.annotations["a"], "1");
  EXPECT_EQ(src.spec.clusterProfileTemplate.packs[0].annotations["k"], "v");
  auto obj = src.DeepCopyObject();
  EXPECT_EQ(J(*static_cast<TarvoCluster*>(obj.get())), J(src));

  std::vector<k8s::LogEntry> logged;
  k8s::SetControllerLogSink([&](const k8s::LogEntry& e) { logged.push_back(e); });
  TarvoCluster before = src;
  src.Default();
  EXPECT_EQ(J(src), J(before));
  EXPECT_FALSE(src.ValidateCreate());
  EXPECT_FALSE(src.ValidateUpdate(nullptr));
  EXPECT_FALSE(src.ValidateDelete());
  // Detached before the ASSERT, which could return early and leave the sink pointing at a dead
  // vector.
  k8s::SetControllerLogSink(nullptr);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].logger, "tarvocluster-resource");
  // Entries follow the call order: default 0, create 1, update 2, delete 3.
  EXPECT_EQ(logged[2].message, "validate update");
  EXPECT_EQ(logged[3].values, (std::vector<std::pair<std::string, std::string>>{{"name", "c"}}));
}

}  // namespace
}  // namespace nerith::v1alpha1
