/*
 * Exercises registry logins against a temporary Docker config folder, then checks what was stored
 * there or handed to a fake credential helper. The later tests touch no files: they fill option
 * and user data records and compare the lists derived from them. Those lists are read by index, so
 * their order is part of what is pinned. A returned error that converts to false means success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "domain/user_data.h"
#include "dovrin/credential/credential.h"
#include "mavrin/api/registry_opts.h"
#include "mavrin/oci/login.h"
#include "mavrin/reference/reference.h"
#include "tests/servers/registry/support.h"

namespace nerith::moci {
namespace {

namespace ts = nerith::testsupport;

TEST(RegistryLogin, StoresCredentialsInThePrivateConfigFile) {
  ts::TempDir dir;
  ts::WriteFile(dir.path() + "/config.json", R"({"auths":{"other.example":{"auth":"eDp5"}},"psFormat":"x"})");
  ::chmod((dir.path() + "/config.json").c_str(), 0644);
  ASSERT_FALSE(RegistryLogin("reg.example:5000", "user", "pw", {WithDockerConfig(dir.path())}));
  ASSERT_FALSE(RegistryLogin("index.docker.io", "hub", "pw2", {WithDockerConfig(dir.path())}));
  auto cfg = nlohmann::json::parse(ts::ReadFile(dir.path() + "/config.json"));
  EXPECT_EQ(cfg["psFormat"], "x");
  EXPECT_EQ(cfg["auths"]["other.example"]["auth"], "eDp5");
  // In Docker's config format this field is the base64 of user name, colon and password.
  EXPECT_EQ(cfg["auths"]["reg.example:5000"]["auth"], "dXNlcjpwdw==");
  EXPECT_TRUE(cfg["auths"].contains("https://index.docker.io/v1/")) << cfg.dump();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/config.json").c_str(), &st), 0);
  // The file started as 0644, so a login has to tighten an existing file, not just create new ones
  // privately.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ts::WriteFile(dir.path() + "/config.json", "{broken");
  EXPECT_TRUE(RegistryLogin("reg.example", "u", "p", {WithDockerConfig(dir.path())}));
}

TEST(RegistryLogin, UsesTheServersCredentialHelper) {
  ts::TempDir dir;
  std::string helper = dir.path() + "/docker-credential-fake";
  // The script copies its standard input to a file, which lets the test see exactly what the
  // helper received.
  ts::WriteFile(helper, "#!/bin/sh\ncat > \"" + dir.path() + "/helper-input\"\n");
  ::chmod(helper.c_str(), 0755);
  ts::WriteFile(dir.path() + "/config.json", R"({"credHelpers":{"reg.example":"fake"}})");
  std::string path = std::string(std::getenv("PATH"));
  ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
  // PATH is extended just for this call and restored before the assertion, since a failing ASSERT
  // returns at once and would leave the change behind.
  Error err = RegistryLogin("reg.example", "u", "p", {WithDockerConfig(dir.path())});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ts::ReadFile(dir.path() + "/helper-input"), R"({"Secret":"p","ServerURL":"reg.example","Username":"u"})");
  EXPECT_EQ(ts::ReadFile(dir.path() + "/config.json"), R"({"credHelpers":{"reg.example":"fake"}})");
}

TEST(RegistryOptions, ClientAndParserOptions) {
  api::RegistryOpts o;
  o.Architecture = "arm64";
  auto opts = o.remoteOpts();
  using K = api::RemoteOption::Kind;
  ASSERT_EQ(opts.size(), 4u);
  EXPECT_EQ(opts[0].kind, K::kUserAgent);
  EXPECT_EQ(opts[0].text, "cosign/v2.4.1 (linux; amd64)");
  EXPECT_EQ(opts[1].kind, K::kDefaultKeychain);
  // Architecture reaches the platform option alone; the user agent above still says amd64.
  EXPECT_EQ(opts[2].text, "linux/arm64");
  EXPECT_EQ(opts[3].kind, K::kTransport);
  EXPECT_EQ(o.RemoteOpts().size(), 6u);
  EXPECT_FALSE(o.Pusher) << "the caller's record keeps no generated object";
  EXPECT_TRUE(api::RegistryOpts{}.NameOpts().empty());

  EXPECT_EQ(*reference::RegistryStr("reg.example:5000"), "reg.example:5000");
  // The first segment has no dot or colon, so it is a repository path and the default registry
  // applies.
  EXPECT_EQ(*reference::RegistryStr("library/nginx"), "docker.io");
  EXPECT_EQ(*reference::RegistryStr("quay.example/a/b:1"), "quay.example");
}

TEST(UserDataRegistries, CredentialsAndOptions) {
  domain::CloudInit ci;
  ci.Zorvik.InClusterRegistry = {.Domain = "10.0.0.9:30003", .Username = "in", .Password = "p0"};
  ci.Zorvik.ExternalRegistries.Registries = {{.Domain = "quay.example/org/app:1", .Username = "q", .Insecure = true}};
  ci.Zorvik.RegistryCredentials = domain::Credentials{.Username = "last"};
  ci.Zorvik.Site.CACerts = {"A", "B"};
  auto regs = ci.RegistryCredentials();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[0].Domain.domain, "10.0.0.9:30003");
  // The repository and tag are cut off here, whereas the provider's Registry below keeps its path
  // and capitals.
  EXPECT_EQ(regs[1].Domain.domain, "quay.example");
  EXPECT_EQ(regs[2].Domain.domain, "");
  EXPECT_EQ(regs[2].Credential.username, "last");
  EXPECT_EQ(ci.ProviderRegistryCredential().Domain.domain, "");
  ci.ProviderRegistryCreds = domain::ProviderCredentials{.Registry = "Prov.Example/x", .User = "pu"};
  EXPECT_EQ(ci.ProviderRegistryCredential().Domain.domain, "Prov.Example/x");
  auto o = ci.RegistryOpts(nullptr);
  EXPECT_TRUE(o.Insecure);
  EXPECT_EQ(o.Architecture, "amd64");
  EXPECT_EQ(o.CACertBytes, "A\nB\n");
  EXPECT_EQ(ci.RegistryOptsWithAllPlatforms(nullptr).Architecture, "");
  // Three entries minus the one whose domain is empty.
  EXPECT_EQ(regs.Keychain().size(), 2u) << "entries without a domain give no key";
}

}  // namespace
}  // namespace nerith::moci
