// Proxy selection by the rules of the standard proxy environment variables.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "platform/http/header.h"

namespace nerith::http {

struct ProxySettings {
  std::string http_proxy;   // for http:// URLs
  std::string https_proxy;  // for https:// URLs
  std::string no_proxy;     // comma-separated hosts, domains, IPs and CIDRs; "*" for all
  bool operator==(const ProxySettings&) const = default;
};

// Reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each also in lower case (the
// upper-case name wins when both are set and not empty).
ProxySettings ProxySettingsFromEnv();

// Returns the proxy for a request URL, or nothing for a direct connection.
using ProxyFunc = std::function<Result<std::optional<Url>>(const Url& target)>;

// Selection: local host names and loopback addresses go direct; hosts that
// match the no-proxy list go direct; https URLs use the HTTPS proxy and http
// URLs the HTTP proxy (none when empty). A proxy text without a scheme is
// taken as http://.
ProxyFunc ProxyFuncFor(ProxySettings settings);

// True when the no-proxy list says that host[:port] goes direct.
bool NoProxyMatches(const std::string& no_proxy, const Url& target);

}  // namespace nerith::http
