/*
 * Builds HTTP transports from the proxy settings of the environment and the overrides of each
 * call. getEnvProxyConfig reads the environment once; GetHttpProxyFunc changes a copy of that
 * result, so one call's overrides never reach the next. GetHttpTransport adds the certificate
 * settings and passes both on.
 */
#include "pkg/utils/http_utils.h"

#include <mutex>

#include "platform/logging/logger.h"

namespace nerith::utils {

const http::ProxySettings& getEnvProxyConfig() {
  static std::once_flag once;
  static http::ProxySettings settings;
  // Concurrent first callers wait here until the settings are filled, so none sees them half
  // written.
  std::call_once(once, [] { settings = http::ProxySettingsFromEnv(); });
  return settings;
}

http::ProxyFunc GetHttpProxyFunc(const std::optional<std::string>& http_proxy,
                                 const std::optional<std::string>& https_proxy,
                                 const std::optional<std::string>& no_proxy) {
  http::ProxySettings s = getEnvProxyConfig();
  if (http_proxy) s.http_proxy = *http_proxy;
  if (https_proxy) s.https_proxy = *https_proxy;
  if (no_proxy) s.no_proxy = *no_proxy;
  return http::ProxyFuncFor(std::move(s));
}

std::shared_ptr<http::RoundTripper> GetHttpTransport(const std::optional<std::string>& http_proxy,
                                                     const std::optional<std::string>& https_proxy,
                                                     const std::optional<std::string>& no_proxy,
                                                     const std::vector<std::string>& ca_certs, bool insecure) {
  http::TlsConfig tls;
  tls.insecure_skip_verify = insecure;
  std::string reason;
  if (!http::SystemRootsAvailable(&reason)) {
    logging::Errorf("error while loading certs from the system cert pool : {}", reason);
    // Goes on without the system pool, leaving the PEM texts below to be trusted.
    tls.use_system_roots = false;
  }
  for (const auto& pem : ca_certs) {
    // An entry without a certificate is logged and skipped; the remaining ones still count.
    if (http::PemCertificateCount(pem) == 0) {
      logging::Error("error while adding cert to the cert pool");
      continue;
    }
    tls.ca_pems.push_back(pem);
  }
  return http::NewTransport({.proxy = GetHttpProxyFunc(http_proxy, https_proxy, no_proxy), .tls = std::move(tls)});
}

}  // namespace nerith::utils
