/*
 * Checks how logins for registries are gathered and found again by endpoint. They come from a JSON
 * file with one list per sort of download or from YAML text with encoded tokens, and both end up
 * in one table in the helper. LoginHost is tested apart from that: it cuts an endpoint down to the
 * host and port to log in to.
 */
#include "pkg/export/auth_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace nerith::export_ {
namespace {

std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "/" + name;
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before a test opens it.
  std::ofstream(path) << text;
  return path;
}

TEST(AuthenticationHelper, ReadsAllListsLaterEntriesWinAndPasswordsOfAnyKind) {
  auto path = writeTemp("creds.json", R"({
    "image": [{"endpoint": "reg.local:5000", "username": "u1", "password": "p1"},
              {"endpoint": "num.local", "username": "n", "password": 12345},
              {"endpoint": "nopass.local", "username": "x"}],
    "helm": [{"endpoint": "reg.local:5000", "username": "u2", "password": {"a": [1, true]}},
             {"endpoint": "https://charts.local", "username": "c", "password": "cp"}],
    "artifacts": [{"endpoint": "reg.local:5000", "username": "u3", "password": false}],
    "unknown": 1
  })");
  AuthenticationHelper h;
  ASSERT_FALSE(h.ReadRegistryCredentialsFile(path, ""));
  // Six entries give four logins, since three share reg.local:5000 and the last, u3, replaces the
  // others. A password that is not a string is kept as its JSON text, so false becomes "false" and
  // a missing one "null". The key "unknown" is skipped.
  EXPECT_EQ(h.size(), 4u);
  EXPECT_EQ(h["reg.local:5000"].username, "u3");
  EXPECT_EQ(h["reg.local:5000"].password, "false");
  EXPECT_EQ(h["num.local"].password, "12345");
  EXPECT_EQ(h["nopass.local"].password, "null");
  EXPECT_EQ(h["https://charts.local"].password, "cp");

  AuthenticationHelper only;
  // Naming a list reads that one alone, so u2 is not replaced here.
  ASSERT_FALSE(only.ReadRegistryCredentialsFile(path, "helm"));
  EXPECT_EQ(only.size(), 2u);
  EXPECT_EQ(only["reg.local:5000"].password, R"({"a":[1,true]})");
}

TEST(AuthenticationHelper, EmptyPathIsNothingMissingOrBadFileFails) {
  AuthenticationHelper h;
  // An empty path means that there is nothing to read and is no error. A missing file, broken JSON
  // and an object in place of a list each return one.
  EXPECT_FALSE(h.ReadRegistryCredentialsFile("", ""));
  EXPECT_TRUE(h.empty());
  EXPECT_TRUE(h.ReadRegistryCredentialsFile(::testing::TempDir() + "/no-such-creds.json", ""));
  EXPECT_TRUE(h.ReadRegistryCredentialsFile(writeTemp("bad.json", "{not json"), ""));
  EXPECT_TRUE(h.ReadRegistryCredentialsFile(writeTemp("badlist.json", R"({"image": {"endpoint": "x"}})"), ""));
}

TEST(AuthenticationHelper, RegistryConfigurationsGiveTheDecodedToken) {
  AuthenticationHelper h;
  ASSERT_FALSE(h.readRegistries(R"(
- endpoint: reg.one
  auth: {username: a, password: pw, token: c2VjcmV0LXRva2Vu}
- endpoint: reg.two
  auth: {username: b, password: pw2, token: ""}
)",
                                "", ""));
  // A token is decoded from base64 and used instead of the password; with an empty token the
  // password is used. An unknown endpoint gives two empty strings.
  EXPECT_EQ(h.Get("reg.one"), std::make_pair(std::string("a"), std::string("secret-token")));
  EXPECT_EQ(h.Get("reg.two"), std::make_pair(std::string("b"), std::string("pw2")));
  EXPECT_EQ(h.Get("absent"), std::make_pair(std::string(), std::string()));
  // Stars are not base64 characters, so decoding fails and the call returns an error.
  EXPECT_TRUE(h.readRegistries("- endpoint: r\n  auth: {token: '***'}\n", "", ""));
}

TEST(LoginHost, UrlFormsLogInToTheHost) {
  struct Case {
    const char* endpoint;
    const char* host;
  } cases[] = {
      {"reg.local:5000", "reg.local:5000"},
      {"reg.local:5000/project/images", "reg.local:5000"},
      {"https://charts.example.com", "charts.example.com"},
      {"oci://registry.example.com/charts", "registry.example.com"},
      {"http://127.0.0.1:8080/files/", "127.0.0.1:8080"},
      {"http://bob:pw@127.0.0.1:8080/files/", "127.0.0.1:8080"},
      {"oci://bob:p@ss@[::1]:5000/charts", "[::1]:5000"},
      // Without a scheme, user information goes the same way.
      {"bob:pw@reg.local:5000/v2/", "reg.local:5000"},
      {"bob@reg.local", "reg.local"},
  };
  // Scheme, path and user information go, the port stays. The cut is at the last @, so the
  // password p@ss leaves no rest, and an IPv6 address keeps its brackets.
  for (const auto& c : cases) EXPECT_EQ(LoginHost(c.endpoint), c.host) << c.endpoint;
}

}  // namespace
}  // namespace nerith::export_
