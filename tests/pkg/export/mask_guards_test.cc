// The trace log of pack values masks every credential key of its list, in
// any spelling.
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

}  // namespace
}  // namespace nerith::export_
