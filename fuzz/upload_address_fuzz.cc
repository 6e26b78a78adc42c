// The appliance address of `upload` on hostile command lines. Input: the
// address, then after the first line end the --port value (5082 when there
// is none). Every address that is accepted must name exactly the host and
// port written, as the HTTP library's own URL parser reads the URL the
// request is made with, and as the system's resolver reads the host: no
// number in another form that lands on another address, no second port,
// no user, path or query smuggled in.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pkg/services/tarvo-cli/cmd/upload.h"
#include "platform/http/client.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& address, const std::string& url) {
  fprintf(stderr, "upload_address: %s\n  address: \"%s\"\n  url: \"%s\"\n", what, address.c_str(), url.c_str());
  std::abort();
}

// One part of the URL as libcurl reads it; empty when it has none.
std::string Part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool SameIPv6(const std::string& a, const std::string& b) {
  in6_addr x{}, y{};
  return inet_pton(AF_INET6, a.c_str(), &x) == 1 && inet_pton(AF_INET6, b.c_str(), &y) == 1 &&
         std::memcmp(&x, &y, sizeof x) == 0;
}

// The host libcurl makes of a bare host name (normalised when it reads it
// as a number).
std::string CurlHost(const std::string& host) {
  CURLU* u = curl_url();
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, ("http://" + host + "/").c_str(), 0) == CURLUE_OK) out = Part(u, CURLUPART_HOST);
  curl_url_cleanup(u);
  return out;
}

// A name that some reader takes as an IPv4 number other than the canonical
// dotted quad it is: libcurl's parser or the resolver's inet_aton, with or
// without one trailing dot (which newer readers drop).
bool ReadAsAnotherNumber(const std::string& name) {
  std::string bare = name;
  if (!bare.empty() && bare.back() == '.') bare.pop_back();
  for (const std::string& h : {name, bare}) {
    in_addr a{};
    if (inet_aton(h.c_str(), &a) != 0 && inet_ntoa(a) != name) return true;
    const std::string c = CurlHost(h);
    if (!c.empty() && Lower(c) != Lower(h)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!init) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto nl = in.find('\n');
  const std::string address(in.substr(0, nl));
  const std::string port = nl == std::string_view::npos ? "5082" : std::string(in.substr(nl + 1));

  auto url = nerith::cmd::ApplianceUploadURL(address, port);
  if (!url) return 0;

  // The text the transport hands to libcurl.
  auto req = nerith::http::Request::New("POST", *url);
  if (!req) Finding("accepted address gives a URL the request refuses", address, *url);
  nerith::http::Url wire = req->url;
  wire.fragment.clear();
  const std::string text = wire.String();

  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) Finding("libcurl refuses the URL", address, text);
  const std::string scheme = Part(u, CURLUPART_SCHEME), host = Part(u, CURLUPART_HOST),
                    got_port = Part(u, CURLUPART_PORT), zone = Part(u, CURLUPART_ZONEID),
                    path = Part(u, CURLUPART_PATH), user = Part(u, CURLUPART_USER),
                    password = Part(u, CURLUPART_PASSWORD), options = Part(u, CURLUPART_OPTIONS),
                    query = Part(u, CURLUPART_QUERY), fragment = Part(u, CURLUPART_FRAGMENT);
  curl_url_cleanup(u);
  if (scheme != "http" || path != "/upload" || !user.empty() || !password.empty() || !options.empty() ||
      !query.empty() || !fragment.empty()) {
    Finding("the URL carries more than host and port", address, text);
  }

  // What was written: "[v6]" or "[v6]:port", a bare v6, or "host" or "host:port".
  std::string want_host, want_port;
  bool v6 = false;
  if (address.starts_with("[")) {
    const auto close = address.find(']');
    want_host = address.substr(1, close - 1);
    if (close + 1 < address.size()) want_port = address.substr(close + 2);
    v6 = true;
  } else if (std::count(address.begin(), address.end(), ':') > 1) {
    want_host = address;
    v6 = true;
  } else {
    const auto colon = address.find(':');
    want_host = address.substr(0, colon);
    if (colon != std::string::npos) want_port = address.substr(colon + 1);
  }
  if (want_port.empty()) want_port = port;

  if (v6) {
    const auto pct = want_host.find('%');
    const std::string want_zone = pct == std::string::npos ? "" : want_host.substr(pct + 1);
    const std::string addr = want_host.substr(0, pct);
    if (host.size() < 2 || host.front() != '[' || host.back() != ']' ||
        !SameIPv6(host.substr(1, host.size() - 2), addr)) {
      Finding("another IPv6 address than written", address, text);
    }
    if (zone != want_zone) Finding("another IPv6 zone than written", address, text);
  } else {
    if (Lower(host) != Lower(want_host)) Finding("another host than written", address, text);
    if (ReadAsAnotherNumber(want_host)) Finding("a host read as another number", address, text);
    if (!zone.empty()) Finding("a zone on an IPv4 host or name", address, text);
  }
  // The port: a decimal number, the one written.
  char* end = nullptr;
  const unsigned long want = std::strtoul(want_port.c_str(), &end, 10);
  if (want_port.empty() || *end != '\0' || got_port.empty() || std::strtoul(got_port.c_str(), nullptr, 10) != want) {
    Finding("another port than written", address, text);
  }
  return 0;
}
