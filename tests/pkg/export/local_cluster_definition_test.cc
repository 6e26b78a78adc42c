#include "pkg/export/local_cluster_definition.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace nerith::export_ {
namespace {

TEST(LocalClusterDefinition, SystemMacros) {
  struct Case {
    std::string name, host, text, want;
  };
  const Case cases[] = {
      {"name with blanks", "10.0.0.5", "n: {{ .tarvo.system.cluster.name }}", "n: edge-1"},
      {"name without blanks", "10.0.0.5", "n: {{.tarvo.system.cluster.name}}", "n: edge-1"},
      {"uid", "", "{{ .tarvo.system.cluster.uid }}", "c-9"},
      {"ip host is no fqdn", "10.0.0.5", "{{.tarvo.system.cluster.kubevip.isfqdn}}", "false"},
      {"named host is an fqdn", "vip.example", "{{.tarvo.system.cluster.kubevip.isfqdn}}", "true"},
      {"no host", "", "[{{.tarvo.system.cluster.kubevip.isfqdn}}]", "[]"},
      {"empty macros", "", "x{{ .tarvo.system.cloud.region }}y", "xy"},
      {"profile variables stay", "", "{{ .tarvo.var.a }}", "{{ .tarvo.var.a }}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    em::V1ClusterConfiguration cfg;
    ASSERT_FALSE(cfg.UnmarshalBinary(fmt::format(
        R"({{"metadata":{{"name":"edge-1","id":"c-9"}},"spec":{{"cloudConfig":{{"spec":{{"clusterConfig":)"
        R"({{"controlPlaneEndpoint":{{"host":"{}"}}}}}}}}}}}})",
        c.host)));
    EXPECT_EQ(replaceSystemMacros(c.text, systemMacros(cfg)), c.want);
  }
  EXPECT_EQ(replaceSystemMacros("{{.tarvo.system.cluster.name}}", {{"cluster.name", "$1-${2}-$$-$9"}}), "{{-}}-$-");
}

class CreateClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lcd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "create-cluster.json").string();
    SetCreateClusterFilePath(path_);
  }
  void TearDown() override {
    SetCreateClusterFilePath("");
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  // A cluster with one pack of profile p1 and one of profile p2, and a
  // current cloud configuration with pools "cp" and "gone".
  ClusterExport Export() {
    ClusterExport e;
    e.TarvoCluster.metadata.name = "old";
    models::V1TarvoCluster xqc;
    EXPECT_FALSE(xqc.UnmarshalBinary(R"({"metadata":{"name":"old","uid":"u0"}})"));
    e.OstapiXqc = xqc;
    models::V1PackRef a;
    EXPECT_FALSE(a.UnmarshalBinary(
        R"({"name":"a","annotations":{"profileUid":"p1"},"values":"name: {{.tarvo.system.cluster.name}}\nport: {{ .tarvo.var.port }}"})"));
    models::V1PackRef b;
    EXPECT_FALSE(b.UnmarshalBinary(R"({"name":"b","annotations":{"profileUid":"p2"},"values":"x: {{ .tarvo.var.port }}\n"})"));
    e.Packs["p1/a:1"] = a;
    e.Packs["p2/b:1"] = b;
    e.Variables["p1"] = {domain::Variable{.name = "port", .format = "number", .defaultValue = "1"}};
    models::V1EdgeNativeCloudConfig cc;
    EXPECT_FALSE(cc.UnmarshalBinary(
        R"({"spec":{"clusterConfig":{"sshKeys":["old"]},"machinePoolConfig":[)"
        R"({"name":"cp","taints":[{"key":"t-old"}],"hosts":[{"hostUid":"h1","hostAddress":"10.0.0.1","nicName":"eth0"}]},)"
        R"({"name":"gone","hosts":[{"hostUid":"h9"}]}]}})"));
    e.OstrelEdgeNativeCloudConfig = cc;
    e.PackAddManifests["m"] = {PackLocation{.name = "m1", .content = "v: {{ .tarvo.var.port }}"}};
    return e;
  }

  std::filesystem::path dir_;
  std::string path_;
};

constexpr const char* kConfig = R"({
  "metadata": {"name": "edge-1", "id": "c-9", "labels": {"site": "s1"}},
  "spec": {
    "cloudConfig": {"metadata": {"labels": {"l": "1"}},
      "spec": {"clusterConfig": {"sshKeys": ["new"], "controlPlaneEndpoint": {"host": " 10.0.0.50 ", "type": "VIP"}},
               "machinePoolConfig": [{"name": "cp", "taints": [{"key": "t-new"}],
                                      "hosts": [{"hostUid": "h1", "hostAddress": "", "hostName": "one"},
                                                {"hostUid": "h2", "hostAddress": "10.0.0.2"}]}]}},
    "profileVariables": [{"name": "port", "profileUid": "p1", "value": "7"},
                         {"name": "port", "profileUid": "p1", "value": "8080"}]}})";

TEST_F(CreateClusterTest, AppliesTheConfiguration) {
  Write(kConfig);
  ClusterExport e = Export();
  ASSERT_FALSE(updateConfigFromCreateCluster(e));
  EXPECT_EQ(e.TarvoCluster.metadata.name, "edge-1");
  EXPECT_EQ(e.TarvoCluster.metadata.annotations.at("OstrelUid"), "c-9");
  EXPECT_EQ(e.TarvoCluster.metadata.labels.at("site"), "s1");
  EXPECT_EQ(e.OstapiXqc->metadata->uid, "c-9");
  // Later entry wins; the number placeholder loses the blank before it.
  EXPECT_EQ(e.Packs.at("p1/a:1").values, "name: edge-1\nport:8080");
  // No values for p2: placeholders stay.
  EXPECT_EQ(e.Packs.at("p2/b:1").values, "x: {{ .tarvo.var.port }}\n");
  EXPECT_EQ(e.PackAddManifests.at("m")[0].content, "v:8080");

  const auto& cc = *e.OstrelEdgeNativeCloudConfig;
  EXPECT_EQ(cc.metadata->name, "edge-1-edge-native-config");
  EXPECT_EQ(cc.spec->clusterConfig->controlPlaneEndpoint->host, "10.0.0.50");
  EXPECT_EQ(cc.spec->clusterConfig->sshKeys, (openapi::List<std::string>{"new"}));
  ASSERT_EQ(cc.spec->machinePoolConfig.size(), 1u);  // "gone" is dropped
  const auto& pool = *cc.spec->machinePoolConfig[0];
  ASSERT_EQ(pool.taints.size(), 2u);
  EXPECT_EQ(pool.taints[0]->key, "t-old");
  EXPECT_EQ(pool.taints[1]->key, "t-new");
  ASSERT_EQ(pool.hosts.size(), 2u);
  EXPECT_EQ(pool.hosts[0]->hostAddress.value_or(""), "10.0.0.1");  // an empty incoming address keeps the current one
  EXPECT_EQ(pool.hosts[0]->nicName, "eth0");
  EXPECT_EQ(pool.hosts[0]->hostName, "one");
  EXPECT_EQ(pool.hosts[1]->hostAddress.value_or(""), "10.0.0.2");
  EXPECT_EQ(e.EdgeNativeCloudConfig.metadata.name, "edge-1-edge-native-config");
  ASSERT_TRUE(e.EdgeNativeCloudConfig.spec.machinePoolConfig);
  EXPECT_EQ(e.EdgeNativeCloudConfig.spec.machinePoolConfig->size(), 1u);
}

TEST_F(CreateClusterTest, Failures) {
  struct Case {
    std::string name, file, want;  // file "-" = no file
  };
  const Case cases[] = {
      {"no file", "-", ""},
      {"not json", "{", "failed to get V1ClusterConfiguration from create-cluster.json : failed to unmarshal"},
      {"no cloud configuration", R"({"metadata":{"name":"x"},"spec":{}})", "cloudconfig in create-cluster.json is invalid"},
      {"no endpoint", R"({"metadata":{"name":"x"},"spec":{"cloudConfig":{"spec":{"clusterConfig":{}}}}})",
       "cloudConfigSpec in create-cluster.json is invalid"},
      {"no metadata", R"({"spec":{"cloudConfig":{"spec":{"clusterConfig":{"controlPlaneEndpoint":{}}}}}})",
       "metadata in create-cluster.json is invalid"},
      {"bad variable value", R"({"metadata":{"name":"x"},"spec":{"cloudConfig":{"spec":{"clusterConfig":)"
                             R"({"controlPlaneEndpoint":{}}}},"profileVariables":[{"name":"port","profileUid":"p1","value":"a: [b"}]}})",
       "failed to resolve packs: Failed to unmarshal yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.file != "-") Write(c.file);
    ClusterExport e = Export();
    Error err = updateConfigFromCreateCluster(e);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(e.TarvoCluster.metadata.name, "old");
    } else {
      EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    }
  }
}

}  // namespace
}  // namespace nerith::export_
