// Which certificate authorities a transfer trusts, and what a failed
// certificate check tells the operator. Both the platform client and the image
// tool's own registry transport use it; it is header-only so that the image
// tool shares it without linking the client.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <string_view>

namespace nerith::http {

// What a failed certificate check adds to its error: how to trust the
// authority that signed the peer's certificate.
inline constexpr std::string_view kTrustHint =
    " (to trust a private certificate authority, set SSL_CERT_FILE to its PEM file or SSL_CERT_DIR to a directory "
    "of certificates named by their hash, as openssl rehash makes it)";

// Makes the transfer trust the system's authorities as the platform's tools
// find them: SSL_CERT_FILE, when set, replaces the default bundle and
// SSL_CERT_DIR the default directory.
inline void TrustSystemRootsFromEnvironment(CURL* c) {
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(c, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(c, CURLOPT_CAPATH, d);
}

}  // namespace nerith::http
