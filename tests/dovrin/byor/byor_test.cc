/*
 * Tests how the packs of a cluster reveal an in-cluster registry, how credentials are resolved
 * from Kubernetes objects and how image references are rewritten to a mirror. Cluster and Pack
 * build the JSON of a cluster record, which New receives as an option and searches for known
 * packs. FakeClient stands for the Kubernetes API, answering by object name and namespace and
 * counting secret reads, so that a test can tell whether a lookup took place.
 */
#include <gtest/gtest.h>

#include "dovrin/byor/byor.h"

namespace nerith::byor {
namespace {

std::shared_ptr<tarvo::TarvoCluster> Cluster(const std::string& packs) {
  models::V1TarvoCluster c;
  EXPECT_FALSE(c.UnmarshalBinary(R"({"spec":{"clusterProfileTemplates":[{"name":"t","packs":[)" + packs + "]}]}}"));
  return std::make_shared<tarvo::OstrelXQC>(c);
}

// The values go into the JSON unescaped, so callers write a line break as a backslash and n, which
// the JSON decoder turns into the newline that YAML needs. A double quote in them would end the
// string early.
std::string Pack(const std::string& name, const std::string& layer, const std::string& values = "") {
  return R"({"name":")" + name + R"(","layer":")" + layer + R"(","values":")" + values + R"("})";
}

class FakeClient : public k8s::Client {
 public:
  Result<k8s::Secret> GetSecret(const std::string& ns, const std::string& name) override {
    ++reads;
    // A secret without data, as opposed to one that lacks the wanted key.
    if (name == "empty") return k8s::Secret{};
    return k8s::Secret{.data = std::map<std::string, std::string>{{"user", "u-" + ns}}};
  }
  Result<k8s::ConfigMap> GetConfigMap(const std::string&, const std::string&) override {
    return k8s::ConfigMap{.data = std::map<std::string, std::string>{{"user", "cm"}}};
  }
  int reads = 0;
};

TEST(Byor, DetectsTheKindOfInClusterRegistry) {
  std::string harbor = Pack("harbor-edge-native-config", "addon", "harbor-config:\\n  service:\\n    harbor:\\n      httpsNodePort: 30003");
  std::string connectNoCred = Pack("registry-connect", "addon", "charts:\\n  registry-connect:\\n    config:\\n      registry:\\n        credentials:\\n          - domain: a.example\\n");
  std::string connect = Pack("registry-connect", "addon",
                             "charts:\\n  registry-connect:\\n    config:\\n      registry:\\n        credentials:\\n"
                             "          - domain: r.example:5000\\n            username: u\\n            isInClusterRegistry: true\\n");
  // A harbor pack counts in the addon layer but not in the os layer. Once a registry-connect pack
  // comes first, it decides: without an in-cluster credential the answer is "none", although a
  // harbor pack follows.
  struct Case {
    const char* name;
    std::string packs;
    std::string want;
  } cases[] = {
      {"harbor only", harbor, "legacyHarbor"},
      {"harbor in os layer", Pack("harbor-edge-native-config", "os"), "none"},
      {"connect before harbor without in-cluster credential", connectNoCred + "," + harbor, "none"},
      {"connect", connect, "registryConnect"},
      {"nothing", Pack("x", "addon"), "none"},
  };
  for (const auto& c : cases) {
    auto b = New({WithTarvoCluster(Cluster(c.packs))});
    auto [answer, err] = b->HasInClusterRegistry();
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(answer, c.want) << c.name;
  }
  auto b = New({WithTarvoCluster(Cluster(connect))});
  auto reg = b->InClusterRegistry();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->first.GetDomain(), "r.example:5000");
  EXPECT_EQ(reg->second.Username(), "u");

  // Values that are not valid YAML give an error together with the answer "none", so callers have
  // to look at the error to tell this from a cluster without a registry.
  auto bad = New({WithTarvoCluster(Cluster(Pack("registry-connect", "addon", "charts: [1")))});
  auto [answer, err] = bad->HasInClusterRegistry();
  EXPECT_TRUE(err);
  EXPECT_EQ(answer, "none");
  EXPECT_FALSE(New({WithTarvoCluster(Cluster(connectNoCred))})->InClusterRegistry());
}

TEST(Byor, LegacyDomainsAndReferences) {
  EXPECT_EQ(LegacyHarborPack("10.0.0.5", "ns", "30003").credentials[0].Registry.Domain.domain, "10.0.0.5:30003");
  // An IPv6 address needs brackets, or its colons would run into the port. An empty address still
  // gives a domain, made of the port alone.
  EXPECT_EQ(LegacyHarborPack("fd00::5", "ns", "30003").credentials[0].Registry.Domain.domain, "[fd00::5]:30003");
  EXPECT_EQ(LegacyHarborPack("", "ns", "30003").credentials[0].Registry.Domain.domain, ":30003");

  FakeClient client;
  // The kind is matched without regard to case, as this and the "configmap" reference below show.
  credential::K8sRef secret{"s", "ns", "SECRET", "user"};
  EXPECT_EQ(*secret.Resolve(client), "u-ns");
  credential::K8sRef cm{"c", "ns", "configmap", "user"};
  EXPECT_EQ(*cm.Resolve(client), "cm");
  credential::K8sRef svc{"s", "ns", "Service", "user"};
  EXPECT_EQ(svc.Resolve(client).error().Message(), "unsupported kind: Service");
  credential::K8sRef empty{"empty", "ns", "Secret", "user"};
  EXPECT_EQ(empty.Resolve(client).error().Message(), "secret ns/empty is empty");

  // A value already given wins over its reference. Both references point at one secret, yet a
  // single read is counted, because the username needs no lookup.
  credential::K8sRefCredential c;
  c.username = "given";
  c.usernameRef = secret;
  c.passwordRef = secret;
  // The lookups above have already raised the counter.
  client.reads = 0;
  ASSERT_FALSE(c.Resolve(client));
  EXPECT_EQ(c.username, "given");
  EXPECT_EQ(c.password, "u-ns");
  EXPECT_EQ(client.reads, 1);
}

TEST(Byor, RegistryMapping) {
  credential::RegistryMapping m{{"docker.io", "mirror.local/hub"}};
  // The short name is first completed to docker.io/library/nginx:1 and then has its registry
  // replaced.
  EXPECT_EQ(m.Match("nginx:1"), "mirror.local/hub/library/nginx:1");
  // A reference that already points at the mirror stays as it is, so mapping twice does no harm.
  EXPECT_EQ(m.Match("mirror.local/hub/library/nginx:1"), "mirror.local/hub/library/nginx:1");
  // The slash at the end of the target is not doubled, and the original registry stays as part of
  // the path. This lets images of one name from two registries live side by side.
  credential::RegistryMapping all{{"all", "local.example:5000/"}};
  std::string once = all.Match("quay.example/a/b:2");
  EXPECT_EQ(once, "local.example:5000/quay.example/a/b:2");
  EXPECT_EQ(all.Match(once), once);
}

}  // namespace
}  // namespace nerith::byor
