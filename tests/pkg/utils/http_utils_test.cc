/*
 * Checks which proxy is chosen for a URL, from settings given as arguments or taken from the
 * environment. The first getEnvProxyConfig call fixes the environment's values for the process, so
 * the variables are set before it and the table below builds on them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/utils/http_utils.h"

namespace nerith::utils {
namespace {

// The environment is read once per process; this test sets it first.
TEST(HttpUtils, ProxySelectionFromEnvironment) {
  setenv("http_proxy", "http://lower-http:3128", 1);
  setenv("HTTP_PROXY", "", 1);  // empty upper case falls back to lower case
  setenv("HTTPS_PROXY", "http://upper-https:3129", 1);
  setenv("https_proxy", "http://lower-https:3130", 1);
  setenv("no_proxy", "internal.example, 10.0.0.0/8", 1);
  unsetenv("NO_PROXY");
  const auto& env = getEnvProxyConfig();
  EXPECT_EQ(env.http_proxy, "http://lower-http:3128");
  EXPECT_EQ(env.https_proxy, "http://upper-https:3129");
  EXPECT_EQ(env.no_proxy, "internal.example, 10.0.0.0/8");
  setenv("HTTPS_PROXY", "http://changed:1", 1);
  EXPECT_EQ(getEnvProxyConfig().https_proxy, "http://upper-https:3129");  // kept

  struct Case {
    // An empty optional leaves the environment's value in force, while a given text replaces it,
    // even an empty one: in the last row an empty no list sends api.internal.example to the proxy
    // again.
    std::optional<std::string> http, https, no;
    std::string url, want;
  };
  const Case cases[] = {
      {{}, {}, {}, "http://example.com/", "http://lower-http:3128"},
      {{}, {}, {}, "https://example.com/", "http://upper-https:3129"},
      {{}, {}, {}, "https://api.internal.example/", ""},
      {{}, {}, {}, "https://10.1.2.3/", ""},
      {{}, {}, {}, "https://127.0.0.1:8443/", ""},
      {{}, {}, {}, "https://localhost/", ""},
      {{}, std::string(""), {}, "https://example.com/", ""},  // an empty text turns the proxy off
      {{}, std::string("http://arg:1"), {}, "https://example.com/", "http://arg:1"},
      {{}, {}, std::string(""), "https://api.internal.example/", "http://upper-https:3129"},
  };
  for (const auto& c : cases) {
    auto f = GetHttpProxyFunc(c.http, c.https, c.no);
    auto u = http::Url::Parse(c.url);
    auto p = f(*u);
    ASSERT_TRUE(p);
    // A null proxy means a direct connection and is compared as "".
    EXPECT_EQ(*p ? (*p)->String() : "", c.want) << c.url;
  }
}

}  // namespace
}  // namespace nerith::utils
