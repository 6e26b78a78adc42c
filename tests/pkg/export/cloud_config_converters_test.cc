#include "pkg/export/cloud_config_converters.h"

#include <gtest/gtest.h>

#include "pkg/export/cluster_export.h"
#include "platform/io/io.h"

namespace nerith::export_ {
namespace {

const char* kSource = R"({
  "metadata": {"name": "cc", "namespace": "ns", "uid": "u-1", "labels": {"a": "b"}},
  "spec": {
    "clusterConfig": {"sshKeys": ["k"], "staticIp": true, "ntpServers": ["ntp"],
                      "controlPlaneEndpoint": {"host": "10.0.0.9", "type": "VIP"},
                      "overlayNetworkConfiguration": {"cidr": "100.64.0.0/16", "enable": true}},
    "machinePoolConfig": [
      {"name": "empty", "hosts": []},
      {"name": "cp", "osType": "Windows", "isControlPlane": true, "nodeRepaveInterval": 5,
       "machinePoolProperties": {"archType": "arm64"},
       "taints": [{"key": "k1", "effect": "NoSchedule"}, {"key": "k2", "timeAdded": "2024-01-02T03:04:05.000Z"}],
       "hosts": [{"hostUid": "h1", "hostAddress": "10.0.0.1", "hostName": "one", "nicName": "eth9",
                  "nic": {"ip": "10.0.0.1", "dns": ["1.1.1.1"], "isDefault": true}},
                 {"hostUid": "h2", "hostAddress": null}]},
      {"name": "w", "machinePoolProperties": {"archType": "x86"}, "hosts": [{"hostUid": "h3"}]}
    ]}})";

models::V1EdgeNativeCloudConfig Source() {
  models::V1EdgeNativeCloudConfig s;
  EXPECT_FALSE(s.UnmarshalBinary(kSource));
  return s;
}

TEST(CloudConfigConverters, Converter) {
  auto src = Source();
  auto doc = FromApiEdgeNativeCloudConfig(src);
  EXPECT_EQ(doc.TypeMeta.Kind, "EdgeNativeCloudConfig");
  EXPECT_EQ(doc.metadata.namespace_, "ns");
  EXPECT_EQ(doc.metadata.annotations.at("OstrelUid"), "u-1");
  EXPECT_EQ(src.metadata->annotations.at("OstrelUid"), "u-1");
  EXPECT_EQ(doc.spec.clusterConfig.controlPlaneEndpoint.host, "10.0.0.9");
  EXPECT_TRUE(doc.spec.clusterConfig.overlayNetworkConfiguration.enable);
  ASSERT_TRUE(doc.spec.machinePoolConfig);
  ASSERT_EQ(doc.spec.machinePoolConfig->size(), 2u);  // the pool without hosts is left out
  const auto& cp = (*doc.spec.machinePoolConfig)[0];
  EXPECT_EQ(cp.osType, "Linux");
  EXPECT_EQ(cp.machinePoolProperties->archType, "arm64");
  EXPECT_EQ(cp.nodeRepaveInterval, 5);
  ASSERT_EQ(cp.taints.size(), 2u);
  EXPECT_FALSE(cp.taints[0].timeAdded);
  EXPECT_TRUE(cp.taints[1].timeAdded);
  ASSERT_EQ(cp.hosts->size(), 2u);
  EXPECT_EQ((*cp.hosts)[0].nic.ip, "10.0.0.1");
  EXPECT_TRUE((*cp.hosts)[0].nic.isDefault);
  EXPECT_EQ((*cp.hosts)[1].hostAddress, "");
  EXPECT_EQ((*doc.spec.machinePoolConfig)[1].machinePoolProperties->archType, "amd64");

  models::V1EdgeNativeCloudConfig noUid;
  ASSERT_FALSE(noUid.UnmarshalBinary(R"({"metadata":{"name":"x"},"spec":{"machinePoolConfig":[]}})"));
  auto d2 = FromApiEdgeNativeCloudConfig(noUid);
  EXPECT_FALSE(d2.metadata.annotations.contains("OstrelUid"));
  ASSERT_TRUE(d2.spec.machinePoolConfig);
  EXPECT_TRUE(d2.spec.machinePoolConfig->empty());
}

TEST(CloudConfigConverters, Reader) {
  ClusterExport e;
  io::StringReader r(kSource);
  ASSERT_FALSE(e.readEdgeNativeCloudConfig(r));
  const auto& pools = *e.EdgeNativeCloudConfig.spec.machinePoolConfig;
  ASSERT_EQ(pools.size(), 3u);  // the reader keeps the pool without hosts
  EXPECT_EQ(pools[1].osType, "Windows");
  EXPECT_FALSE(pools[1].machinePoolProperties);
  EXPECT_FALSE(pools[1].nodeRepaveInterval);
  ASSERT_TRUE(pools[1].taints[0].timeAdded);
  EXPECT_TRUE(pools[1].taints[0].timeAdded->IsZero());
  EXPECT_FALSE(e.EdgeNativeCloudConfig.metadata.annotations.contains("OstrelUid"));
  EXPECT_FALSE(e.EdgeNativeCloudConfig.spec.clusterConfig.overlayNetworkConfiguration.enable);

  io::StringReader bad("{");
  EXPECT_TRUE(e.readEdgeNativeCloudConfig(bad));
  EXPECT_EQ(e.EdgeNativeCloudConfig.spec.machinePoolConfig->size(), 3u);
}

}  // namespace
}  // namespace nerith::export_
