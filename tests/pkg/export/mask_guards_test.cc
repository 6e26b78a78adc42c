// The trace log of pack values masks every credential key of its list, in
// any spelling, and the password of an artifact's or chart's address.
#include <gtest/gtest.h>

#include "pkg/export/cluster_export.h"

namespace nerith::export_ {
namespace {

TEST(MaskCredentialsGuards, EveryCredentialKeyOfTheList) {
  for (std::string key : {"password", "passwd", "token", "secret", "apiKey", "credential", "privateKey", "auth",
                          "db_passwd", "Registry-Credentials", "bearerToken"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(MaskCredentials("  " + key + ": s3cr3t-value\n"), "  " + key + ": ********\n");
    EXPECT_EQ(MaskCredentials("{\"" + key + "\":\"s3cr3t-value\",\"name\":\"n\"}"),
              "{\"" + key + "\":\"********\",\"name\":\"n\"}");
  }
  EXPECT_EQ(MaskCredentials("username: bob\n"), "username: bob\n");
}

TEST(MaskCredentialsGuards, ThePasswordOfAnArtifactOrChartAddress) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"      - source: bob:pw@host:8080/files/a.bin\n", "      - source: bob:xxxxx@host:8080/files/a.bin\n"},
      {"      - source: http://bob:pw@host/a.bin\n", "      - source: http://bob:xxxxx@host/a.bin\n"},
      {"  - repo: 'bob:pw@host/charts'\n", "  - repo: 'bob:xxxxx@host/charts'\n"},
      {R"({"artifacts":[{"source":"bob:pw@host/a.bin","path":"p"}],"charts":[{"repo":"bob:pw@h/c"}]})",
       R"({"artifacts":[{"source":"bob:xxxxx@host/a.bin","path":"p"}],"charts":[{"repo":"bob:xxxxx@h/c"}]})"},
      // No user information: as it was.
      {"  source: host:8080/files/a@b.bin\n", "  source: host:8080/files/a@b.bin\n"},
      {"  repo: reg/charts/c@sha256:0123456789abcdef0123456789abcdef\n",
       "  repo: reg/charts/c@sha256:0123456789abcdef0123456789abcdef\n"},
      {"  image: name:v1@sha256:0123456789abcdef0123456789abcdef\n",
       "  image: name:v1@sha256:0123456789abcdef0123456789abcdef\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace nerith::export_
