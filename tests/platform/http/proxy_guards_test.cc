// NO_PROXY entries with a port bypass the proxy for that port only, for
// addresses as for names.
#include <gtest/gtest.h>

#include "platform/http/proxy.h"

namespace nerith::http {
namespace {

TEST(ProxyGuards, NoProxyEntriesWithPorts) {
  struct Case {
    std::string no_proxy;
    std::string url;
    bool direct;
  } cases[] = {
      {"10.1.2.3:8443", "https://10.1.2.3:8443/", true},
      {"10.1.2.3:8443", "https://10.1.2.3/", false},
      {"10.1.2.3:8443", "https://10.1.2.3:9443/", false},
      {"10.1.2.3", "https://10.1.2.3:9443/", true},
      {"[fd00::5]:8443", "https://[fd00::5]:8443/", true},
      {"[fd00::5]:8443", "https://[fd00::5]:9443/", false},
      {"reg.example.com:5000", "http://reg.example.com:5000/v2/", true},
      {"reg.example.com:5000", "http://reg.example.com/v2/", false},
      {".example.com:5000", "http://reg.example.com:5000/v2/", true},
      {".example.com:5000", "http://reg.example.com:5001/v2/", false},
      {"reg.example.com:443", "https://reg.example.com/", true},  // the scheme's port
  };
  for (const auto& c : cases) {
    auto u = Url::Parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(NoProxyMatches(c.no_proxy, *u), c.direct) << c.url << " no_proxy=" << c.no_proxy;
  }
}

}  // namespace
}  // namespace nerith::http
