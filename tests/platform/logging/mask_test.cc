#include "platform/logging/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/header.h"

namespace nerith::logging {
namespace {

TEST(MaskUrlPasswords, MasksEveryUrlPasswordAndNothingElse) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // In braces, quotes, after "=", at the end of the text.
      {"adding artifact: {http://bob:Pw9@127.0.0.1:8080/files/x.bin  abc  }",
       "adding artifact: {http://bob:xxxxx@127.0.0.1:8080/files/x.bin  abc  }"},
      {R"(invalid proxy address "http://bob:Pw9@proxy:3128")", R"(invalid proxy address "http://bob:xxxxx@proxy:3128")"},
      {"HTTPS_PROXY=socks5h://bob:Pw9@proxy", "HTTPS_PROXY=socks5h://bob:xxxxx@proxy"},
      {"[https://bob:Pw9@host]: refused", "[https://bob:xxxxx@host]: refused"},
      // Several URLs in one text, next to each other too.
      {"from https://a:1@h1/x to oci://c:2@h2:5000/r and http://e:3@h3",
       "from https://a:xxxxx@h1/x to oci://c:xxxxx@h2:5000/r and http://e:xxxxx@h3"},
      {"a://b://u:p@h", "a://b://u:xxxxx@h"},
      // The last "@" of the authority ends the user information, the first ":" the user.
      {"http://bob:p@ss@host/x", "http://bob:xxxxx@host/x"},
      {"http://bob:p:w@host", "http://bob:xxxxx@host"},
      {"http://bob:@host", "http://bob:xxxxx@host"},
      // Percent-encoded password; IPv6 host with port and zone.
      {"http://bob:p%40ss%3Aw%2F@host/", "http://bob:xxxxx@host/"},
      {"http://bob:Pw9@[::1]:8080/x", "http://bob:xxxxx@[::1]:8080/x"},
      {"http://bob:Pw9@[fe80::1%25eth0]/x", "http://bob:xxxxx@[fe80::1%25eth0]/x"},
      // Already masked: the same text.
      {"http://bob:xxxxx@host", "http://bob:xxxxx@host"},
      // No password, or an "@" that is not in the authority.
      {"http://bob@host/x", "http://bob@host/x"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host?u=a:b@c", "http://host?u=a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      {"http://host:80 and bob:pw@mail", "http://host:80 and bob:pw@mail"},
      // Not a URL: no scheme before "://", or no "://" at all.
      {"://bob:pw@host", "://bob:pw@host"},
      {"1+://bob:pw@host", "1+://bob:pw@host"},
      {"bob:pw@host:22", "bob:pw@host:22"},
      {"at 10:30@noon", "at 10:30@noon"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrlPasswords(c.in), c.want) << c.in;
}

// A host, registry, repository, proxy or address that carries user
// information, given with a scheme or without one.
TEST(MaskAuthorityPassword, MasksThePasswordOfAHost) {
  const std::string digest = "sha256:" + std::string(64, 'a');
  struct Case {
    std::string in;
    std::string want;
    size_t userinfo;  // HostUserInfoLength
  } cases[] = {
      {"bob:Pw9@127.0.0.1:8080", "bob:xxxxx@127.0.0.1:8080", 8},
      {"bob:p@ss@[::1]:8443", "bob:xxxxx@[::1]:8443", 9},
      {"bob:Pw9@reg:5000/proj/v2/", "bob:xxxxx@reg:5000/proj/v2/", 8},
      {"bob:Pw9@bad host:3128", "bob:xxxxx@bad host:3128", 8},
      {"bob@127.0.0.1:8080", "bob@127.0.0.1:8080", 4},
      {"127.0.0.1:8080", "127.0.0.1:8080", 0},
      {"", "", 0},
      // With a scheme: as MaskUrlPasswords, and no user information to cut.
      {"oci://bob:Pw9@reg/charts", "oci://bob:xxxxx@reg/charts", 0},
      // Both: the schemeless host and a URL later in the text.
      {"bob:Pw9@reg/x?next=http://a:b@c", "bob:xxxxx@reg/x?next=http://a:xxxxx@c", 8},
      // Image references keep their digest.
      {"name:tag@" + digest, "name:tag@" + digest, 0},
      {"reg:5000/name:tag@" + digest, "reg:5000/name:tag@" + digest, 0},
      {"name@sha512:" + std::string(128, 'f'), "name@sha512:" + std::string(128, 'f'), 0},
      // Too short to be a digest: a host and its port.
      {"bob:Pw9@sha256:443", "bob:xxxxx@sha256:443", 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskAuthorityPassword(c.in), c.want) << c.in;
    EXPECT_EQ(HostUserInfoLength(c.in), c.userinfo) << c.in;
  }
}

// A URL on its own is masked exactly as the URL type shows it.
TEST(MaskUrlPasswords, AgreesWithRedactedUrl) {
  for (const char* u : {"http://bob:Pw9@host:1/files/x.bin?x=1", "oci://bob:p@ss@reg:5000/charts",
                        "https://bob:p%2Fw@[::1]:8443/", "http://bob@host/x", "http://host/a:b@c"}) {
    auto url = http::Url::Parse(u);
    ASSERT_TRUE(url) << u;
    EXPECT_EQ(MaskUrlPasswords(u), url->Redacted()) << u;
  }
}

}  // namespace
}  // namespace nerith::logging
