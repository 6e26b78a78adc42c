#include "pkg/utils/user_data.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "pkg/version/version.h"
#include "platform/logging/logger.h"
#include "platform/term/term.h"
#include "platform/yaml/yaml.h"
#include "tests/support/support.h"

namespace nerith::utils {
namespace {

// Details are bold only when standard error is a terminal that wants colours
// (plain under ctest).
std::string B(const std::string& s) { return term::BoldFor(STDERR_FILENO, s); }

TEST(UserData, HasCloudConfigHeader) {
  struct Case {
    std::string_view data;
    bool want;
  } cases[] = {
      {"#cloud-config\nzorvik: {}\n", true},
      {"#cloud-config", true},
      {"#cloud-config   \n", true},
      {"  #cloud-config\n", false},
      {"#cloud-config\r\n", false},
      {"#cloud-config\t\n", false},
      {"#cloud-config # comment\n", false},
      {"#cloud-configx\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasCloudConfigHeader(c.data), c.want) << c.data;
}

TEST(UserData, ValidateBytes) {
  auto s = ReflectCloudInitSchema(false);
  ASSERT_TRUE(s.has_value());
  std::string schema = *schema::Marshal(*s);
  struct Case {
    std::string data;
    std::string want;  // empty: valid
  } cases[] = {
      {"zorvik: {}\n", ""},
      {R"({"zorvik":{"debug":true}})", ""},
      {"[1, 2]", "invalid JSON: " + B(B("(root): Invalid type. Expected: object, given: array"))},
      {"", "cannot parse input: " + B("input must not be empty")},
      {"zorvik: \xff\n", "cannot parse input: " + B("input must be valid UTF-8")},
      {"{", "cannot parse input: " + B("invalid YAML format: yaml: line 1, column 1: end of map flow not found")},
      {"1: a\n", "cannot parse input: " + B("failed to convert YAML to JSON: json: unsupported type: "
                                            "map[interface {}]interface {}")},
      {"zorvik: {cluster: {}}\ncluster: {role: x}\n",
       "invalid JSON: " + B(B("zorvik: Additional property cluster is not allowed"))},
      // Merge keys are expanded before the schema sees the document.
      {"#cloud-config\nx-common: &c {debug: true}\nzorvik:\n  <<: *c\n  trace: true\n", ""},
      {"#cloud-config\nx-common: &c {debug: 1}\nzorvik:\n  <<: *c\n",
       "invalid JSON: " + B(B("zorvik.debug: Invalid type. Expected: [null,boolean], given: integer"))},
      {"#cloud-config\nzorvik:\n  <<: {debug: true}\n  trace: true\n", ""},
      {"#cloud-config\nzorvik:\n  <<: [1]\n",
       "cannot parse input: " +
           B("invalid YAML format: yaml: line 3, column 8: map merge requires map or sequence of maps as the value")},
  };
  for (const auto& c : cases) {
    Error err = ValidateBytes(c.data, schema);
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.data;
  }
  EXPECT_EQ(ValidateBytes("x", "{").Message().rfind("cannot validate JSON: ", 0), 0u);

  std::string logged;
  {
    testsupport::LogCapture capture;
    EXPECT_FALSE(ValidateBytes("any: [yaml]", ""));
    logged = capture.text();
  }
  EXPECT_NE(logged.find(term::BoldCyanFor(STDERR_FILENO, "WARN") + ": Only syntax check performed"), std::string::npos)
      << logged;
}

TEST(UserData, PreValidationChecks) {
  std::string yaml = "b: yes\na: 1\n";
  EXPECT_FALSE(preValidationChecks(yaml, false));
  EXPECT_EQ(yaml, R"({"a":1,"b":"yes"})");
  std::string json = R"( {"b": 1, "a": 2} )";
  EXPECT_FALSE(preValidationChecks(json, false));
  EXPECT_EQ(json, R"( {"b": 1, "a": 2} )");
  std::string not_json = "a: 1";
  Error err = preValidationChecks(not_json, true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("invalid JSON format: ", 0), 0u) << err.Message();
}

TEST(UserData, CrossFieldRules) {
  struct Case {
    const char* mode;
    const char* management;
    const char* want;
  } cases[] = {
      {"airgap", "central", "cloudInit validation failed: cannot be airgap and centrally managed"},
      {"connected", "local", "cloudInit validation failed: cannot be connected and locally managed"},
      {"", "local", ""},
      {"airgap", "", ""},
      {"airgap", "local", ""},
      {"connected", "central", ""},
  };
  for (const auto& c : cases) {
    domain::CloudInit ci;
    ci.Zorvik.InstallationMode = c.mode;
    ci.Zorvik.ManagementMode = c.management;
    Error err = CustomCloudInitValidations(ci);
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.mode << "/" << c.management;
  }
}

TEST(UserData, SchemaShowsTheInternalKeyOnlyWhenAsked) {
  auto release = ReflectCloudInitSchema(false);
  auto dev = ReflectCloudInitSchema(true);
  ASSERT_TRUE(release.has_value() && dev.has_value());
  EXPECT_FALSE(release->properties.contains("cluster"));
  ASSERT_TRUE(dev->properties.contains("cluster"));
  const auto& cluster = dev->properties.at("cluster");
  EXPECT_EQ(cluster.title, std::optional<std::string>("Cluster"));
  EXPECT_TRUE(cluster.properties.contains("clusterConfigPath"));
  EXPECT_FALSE(cluster.properties.contains("cluster_config_path"));
  EXPECT_EQ(release->required, std::vector<std::string>{"zorvik"});
  // The build kind decides for the published schema.
  EXPECT_EQ(ReflectCloudInitSchema()->properties.contains("cluster"), std::string_view(version::BuildKind) == "dev");
}

TEST(UserData, ReadCloudInit) {
  domain::CloudInit ci;
  EXPECT_FALSE(ReadCloudInit(
      "#cloud-config\ninstall:\n  auto: yes\n  no-format: on\n  no_format: text\n  system:\n    uri: {a: b}\n"
      "zorvik:\n  debug: false\n  installationMode: anything\n  site:\n    network:\n      httpProxy: ''\n"
      "      vxlanInterfaces: {v: {vxlanID: 42}}\n  unknown: 1\ncluster:\n  role: worker\n  cluster_config_path: /p\n",
      ci));
  EXPECT_TRUE(ci.Install.Auto);
  EXPECT_TRUE(ci.Install.NoFormat);
  EXPECT_TRUE(ci.Install.Active.Source.has_value());
  EXPECT_EQ(ci.Zorvik.Debug, std::optional<bool>(false));
  EXPECT_FALSE(ci.Zorvik.Trace.has_value());
  EXPECT_EQ(ci.Zorvik.InstallationMode, "anything");
  EXPECT_EQ(ci.Zorvik.Site.Network.ProxyConfig.HTTPProxy, std::optional<std::string>(""));
  EXPECT_EQ(ci.Zorvik.Site.Network.VXLANInterfaces.at("v").VXLANID, std::optional<std::string>("42"));
  EXPECT_EQ(ci.Cluster.Role, "worker");
  EXPECT_EQ(ci.Cluster.ClusterConfigPath, "/p");

  struct Bad {
    const char* yaml;
    const char* wanted_part;
  } bad[] = {
      {"install:\n  system:\n    uri: x\n", "into domain.ImageSource"},
      {"install:\n  system:\n    size: -1\n", "into uint64"},
      {"providerCredentials:\n  certificates: [a]\n", "!!seq into string"},
      {"zorvik:\n  site:\n    network:\n      bridgeInterfaces: [a]\n", "into domain.BridgeInterface"},
  };
  for (const auto& b : bad) {
    domain::CloudInit other;
    Error err = ReadCloudInit(b.yaml, other);
    ASSERT_TRUE(err) << b.yaml;
    EXPECT_NE(err.Message().find(b.wanted_part), std::string::npos) << err.Message();
  }
  domain::CloudInit empty;
  EXPECT_EQ(ReadCloudInit("", empty).Message(), "EOF");

  // Merge keys: the merged mapping's keys, explicit keys winning.
  domain::CloudInit merged;
  ASSERT_FALSE(ReadCloudInit("#cloud-config\nzorvik:\n  site: {clusterId: abc, hostName: h1}\n"
                             "  debug: true\n  <<: {debug: false, trace: true}\n",
                             merged));
  EXPECT_EQ(merged.Zorvik.Debug, std::optional<bool>(true));
  EXPECT_EQ(merged.Zorvik.Trace, std::optional<bool>(true));
  EXPECT_EQ(merged.GetClusterNamespace(), "cluster-abc");
}

TEST(UserData, ReadCloudInitFromFile) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/userdata-read-test.yaml";
  std::ofstream(path) << "#cloud-config\nzorvik:\n  site:\n    clusterId: abc\n    hostName: [bad]\n";
  domain::CloudInit ci;
  Error err = ReadCloudInitFromFile(fs::OSFS(), path, ci);
  EXPECT_TRUE(err);  // the type error is reported, what could be read is kept
  EXPECT_EQ(ci.GetClusterNamespace(), "cluster-abc");
  std::remove(path.c_str());

  Error missing = ReadCloudInitFromFile(fs::OSFS(), dir + "/no-such-userdata", ci);
  EXPECT_TRUE(missing.Is(fs::kNotExist)) << missing.Message();
}

}  // namespace
}  // namespace nerith::utils
