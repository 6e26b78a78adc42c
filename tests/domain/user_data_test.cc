/*
 * Exercises the accessors that CloudInit derives from its decoded YAML, then its three ways of
 * turning into text. The accessor tests fill a CloudInit either field by field or through Read,
 * and check the value worked out from it. A recurring theme is the difference between a field that
 * is absent and one that is present but empty, which several accessors and both text forms treat
 * differently. The field-list form leaves secrets out, while the YAML form keeps them so that it
 * can be read back.
 */
#include "domain/user_data.h"

#include <gtest/gtest.h>

#include "platform/yaml/yaml.h"

namespace nerith::domain {
namespace {

// A decoding error is recorded with its message but does not stop the caller, which then goes on
// with whatever was filled in.
CloudInit Read(std::string_view text) {
  CloudInit ci;
  Error err = yaml::Decode(text, ci);
  EXPECT_FALSE(err) << err.Message();
  return ci;
}

// The management mode follows from the installation mode alone: "connected" with "local" still
// gives "central". The comparison is exact, so "Airgap" is passed through as it stands but does
// not count as an air gap.
TEST(CloudInit, Modes) {
  struct Case {
    const char* mode;
    const char* management;
    const char* want_mode;
    const char* want_management;
    bool airgap;
  } cases[] = {
      {"", "", "connected", "central", false},
      {"airgap", "central", "airgap", "local", true},
      {"connected", "local", "connected", "central", false},
      {"Airgap", "", "Airgap", "central", false},
  };
  for (const auto& c : cases) {
    CloudInit ci;
    ci.Zorvik.InstallationMode = c.mode;
    ci.Zorvik.ManagementMode = c.management;
    EXPECT_EQ(ci.InstallationMode(), c.want_mode) << c.mode;
    EXPECT_EQ(ci.ManagementMode(), c.want_management) << c.mode;
    EXPECT_EQ(ci.IsAirGap(), c.airgap) << c.mode;
    EXPECT_EQ(ci.IsLocal(), c.airgap) << c.mode;
  }
}

// The role is looked at first, so for init and controlplane the engine may be anything. A worker's
// path depends on the engine, and an unknown engine or an empty role gives an empty path.
TEST(CloudInit, KubeConfigPath) {
  struct Case {
    const char* role;
    const char* engine;
    const char* want;
  } cases[] = {
      {"init", "anything", "/run/kubeconfig"},
      {"controlplane", "", "/run/kubeconfig"},
      {"worker", "k3s", "/var/lib/rancher/k3s/agent/kubelet.kubeconfig"},
      {"worker", "rke2", "/var/lib/rancher/rke2/agent/kubelet.kubeconfig"},
      {"worker", "kubeadm", "/etc/kubernetes/kubelet.conf"},
      {"worker", "canonical", "/etc/kubernetes/kubelet.conf"},
      {"worker", "other", ""},
      {"", "k3s", ""},
  };
  for (const auto& c : cases) {
    CloudInit ci;
    ci.Cluster.Role = c.role;
    ci.Zorvik.K8sEngine = c.engine;
    EXPECT_EQ(ci.GetKubeConfigPath(), c.want) << c.role << "/" << c.engine;
  }
}

TEST(CloudInit, SiteAccessors) {
  CloudInit ci = Read(
      "zorvik:\n  site:\n    clusterId: abc\n    hostName: h1\n    name: ''\n    nerithEndpoint: api.example\n"
      "    caCerts: [A, B]\n    network:\n      httpProxy: http://p:3128\n      noProxy: ''\n");
  EXPECT_EQ(ci.GetClusterNamespace(), "cluster-abc");
  EXPECT_EQ(ci.GetClusterId(), std::optional<std::string>("abc"));
  // A blank name counts as no name here, while the absent hostId two lines below comes back as a
  // present empty string because the site holds other values. With a wholly empty CloudInit it has
  // no value.
  EXPECT_FALSE(ci.GetClusterName().has_value());
  EXPECT_EQ(ci.GetHostName(), "h1");
  EXPECT_EQ(ci.GetHostId(), std::optional<std::string>(""));
  EXPECT_EQ(ci.GetNerithEndpoint(), "api.example");
  EXPECT_TRUE(ci.IsCACertsConfigured());
  // A newline follows each certificate, the last one included.
  EXPECT_EQ(ci.CACertBytes(), "A\nB\n");
  EXPECT_FALSE(ci.IsProxyConfigured());  // httpsProxy is absent
  // Each proxy setting that is present appears under an upper-case and a lower-case name. The
  // absent httpsProxy adds nothing, but the blank noProxy is kept as an empty value.
  EXPECT_EQ(ci.ProxyEnv(), (std::map<std::string, std::string>{{"HTTP_PROXY", "http://p:3128"},
                                                                {"NO_PROXY", ""},
                                                                {"http_proxy", "http://p:3128"},
                                                                {"no_proxy", ""}}));
  // Presence is what counts, not content: an empty HTTPS proxy is enough to turn the answer to
  // true.
  ci.Zorvik.Site.Network.ProxyConfig.HTTPSProxy = "";
  EXPECT_TRUE(ci.IsProxyConfigured());

  CloudInit empty;
  // Without a cluster id the result is empty, not a bare "cluster-" prefix.
  EXPECT_EQ(empty.GetClusterNamespace(), "");
  EXPECT_FALSE(empty.GetHostId().has_value());
  EXPECT_TRUE(empty.ProxyEnv().empty());
}

TEST(CloudInit, RegistryMappings) {
  CloudInit ci = Read(
      "zorvik:\n  externalRegistries:\n    registryMappingRules:\n"
      "      docker.io/library: mirror.example/lib\n      quay.example: mirror.example/q\n      all: x\n"
      "  registryCredentials:\n    domain: private.example\n");
  // The docker.io rule is repeated under index.docker.io, and the credentials' domain replaces the
  // target x that the rules gave for "all".
  RegistryMapping want = {{"all", "private.example"},
                          {"docker.io/library", "mirror.example/lib"},
                          {"index.docker.io/library", "mirror.example/lib"},
                          {"quay.example", "mirror.example/q"}};
  EXPECT_EQ(ci.RegistryMapping(), want);
  auto reversed = ci.ReverseRegistryMapping();
  // Four mappings shrink to two: "all" has no reverse, and the two docker.io names share one
  // target and so one key. Which of those two names stays is left open, hence the either-or check
  // below.
  ASSERT_EQ(reversed.size(), 2u);
  EXPECT_EQ(reversed["mirror.example/q"], "quay.example");
  EXPECT_TRUE(reversed["mirror.example/lib"] == "docker.io/library" ||
              reversed["mirror.example/lib"] == "index.docker.io/library");
  // Without provider credentials the provider mapping equals the ordinary one.
  EXPECT_EQ(ci.ProviderRegistryMapping(), want);

  // Present credentials with an empty domain add no "all" entry.
  ci.Zorvik.RegistryCredentials->Domain.clear();
  EXPECT_EQ(ci.RegistryMapping().at("all"), "x");
  // Once provider credentials are present they replace the whole mapping with a single "all"
  // entry, even when their registry is empty.
  ci.ProviderRegistryCreds = ProviderCredentials{};
  EXPECT_EQ(ci.ProviderRegistryMapping(), (RegistryMapping{{"all", ""}}));
}

TEST(CloudInit, FieldListForms) {
  Credentials c;
  c.Domain = "r.example";
  c.Password = "secret";
  EXPECT_EQ(c.String(), "{ Domain: r.example }");
  EXPECT_EQ(Credentials{}.String(), "{ }");

  ProviderCredentials p;
  p.Registry = "r.example/p";
  p.User = "u";
  p.Password = "secret";
  p.EncodedPassword = true;
  // The password itself is left out, but the flag that tells whether it is encoded is printed.
  EXPECT_EQ(p.String(), "{ Registry: r.example/p, User: u, EncodedPassword: true }");

  Site s;
  s.EdgeHostToken = "tok";
  s.LocalAdoptedClusterToken = "tok2";
  // A field set to an empty string still prints, as "Name: ", whereas an unset one is skipped.
  // Both tokens are set too, yet neither appears.
  s.Name = "";
  s.HostName = "h";
  EXPECT_EQ(s.String(), "{ Name: , HostName: h }");

  Zorvik z;
  z.Debug = false;
  z.Site.HostName = "h";
  z.RegistryCredentials = c;
  z.ExternalRegistries.Registries = {c};
  std::string text = z.String();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // Searching backwards from position 0 makes this a prefix test, so fields printed after the
  // credentials do not matter. Debug is false but set, and is therefore printed.
  EXPECT_EQ(text.rfind("{ Debug: false, Site: { HostName: h }, RegistryCredentials: { Domain: r.example }, ", 0), 0u)
      << text;

  // The helper leaves out just the names it is given, so a caller that does not list Password gets
  // it printed.
  EXPECT_EQ(StructNonNilFieldsToString(c, {"Domain"}), "{ Password: secret }");
}

TEST(CloudInit, YamlTextFormKeepsSecretsAndAlwaysWrittenKeys) {
  CloudInit ci;
  ci.Zorvik.Site.EdgeHostToken = "tok";
  // A source that is set but empty is still written, as "uri: {}", which keeps it apart from an
  // unset one when the text is read back.
  ci.Install.Active.Source = ImageSource{};
  ci.Zorvik.ImageRedirectWebhook.Port = 1;
  auto text = ci.String();
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // Setting one key of a record brings out its always-written companions: the edge host token
  // brings an empty localAdoptedClusterToken, and the port brings two empty selector lists.
  EXPECT_EQ(*text,
            "install:\n  system:\n    uri: {}\nzorvik:\n  site:\n    edgeHostToken: tok\n"
            "    localAdoptedClusterToken: \"\"\n  imageRedirectWebhook:\n    port: 1\n    podSelectors: []\n"
            "    namespaceSelectors: []\n");
  EXPECT_EQ(Read(*text), ci);
  auto encoded = ci.EncodedString();
  ASSERT_TRUE(encoded.has_value());
  // Nine bytes fill exactly three Base64 groups, so these twelve characters do not depend on the
  // text after them.
  EXPECT_EQ(encoded->substr(0, 12), "aW5zdGFsbDoK");  // "install:\n" in Base64
  // A nested record whose members are all empty is left out.
  EXPECT_EQ(*CloudInit{}.String(), "{}\n");
}

TEST(CloudInit, CACertDirs) {
  EXPECT_EQ(CACertDirs().size(), 4u);
  EXPECT_EQ(CACertDirs().at(0), "/usr/local/share/ca-certificates");
  EXPECT_EQ(CACertDirs().at(3), "/etc/pki/ca-trust/source/anchors");
}

}  // namespace
}  // namespace nerith::domain
