// HTTP helpers: the proxy settings of the environment, proxy selection and
// the HTTP transport with proxy, certificate and TLS settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/proxy.h"

namespace nerith::utils {

// HTTP_PROXY, HTTPS_PROXY and NO_PROXY (each also in lower case), read on the
// first call and kept for the rest of the process.
const http::ProxySettings& getEnvProxyConfig();

// Proxy selection from the kept settings; each argument that is present
// replaces its setting, an empty text included (which turns that proxy off).
http::ProxyFunc GetHttpProxyFunc(const std::optional<std::string>& http_proxy,
                                 const std::optional<std::string>& https_proxy,
                                 const std::optional<std::string>& no_proxy);

// A transport over the proxy function above that trusts the system's
// authorities plus each PEM text given, and skips verification when insecure.
std::shared_ptr<http::RoundTripper> GetHttpTransport(const std::optional<std::string>& http_proxy,
                                                     const std::optional<std::string>& https_proxy,
                                                     const std::optional<std::string>& no_proxy,
                                                     const std::vector<std::string>& ca_certs, bool insecure);

}  // namespace nerith::utils
