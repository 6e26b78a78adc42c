/*
 * Decides whether a request goes through a proxy or direct. ProxyFuncFor captures the settings in
 * a function that first lets local hosts through, then picks a proxy by scheme, then asks
 * NoProxyMatches, and only then parses the proxy text. Host names are compared in lower case, and
 * addresses in binary form through ParseIp, so different spellings of one address match.
 */
#include "platform/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/logging/mask.h"

namespace nerith::http {

namespace {

// An empty first variable counts as unset and falls through to the second.
std::string Env(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if (v && *v) return v;
  v = std::getenv(b);
  return v ? v : "";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

struct Ip {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};
};

std::optional<Ip> ParseIp(const std::string& s) {
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped IPv6 address compares as IPv4.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes, mapped, 12) == 0) {
      // The IPv4 part moves to the front, so that IsLoopback, InCidr and the comparison in
      // NoProxyMatches find it in the first four bytes.
      std::memmove(ip.bytes, ip.bytes + 12, 4);
      ip.family = AF_INET;
    }
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const Ip& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes, one, 16) == 0;
}

// Compares byte by byte under a mask. For a /12 the four bytes use 8, 4, 0 and 0 bits, masks ff,
// f0, 00 and 00, so a second byte of 20 matches a network's 16 and 32 does not.
bool InCidr(const Ip& ip, const Ip& net, int bits) {
  if (ip.family != net.family) return false;
  int len = ip.family == AF_INET ? 4 : 16;
  if (bits < 0 || bits > len * 8) return false;
  for (int i = 0; i < len; ++i) {
    int b = std::min(8, std::max(0, bits - i * 8));
    unsigned char mask = b == 0 ? 0 : static_cast<unsigned char>(0xff << (8 - b));
    if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port" of a no-proxy entry.
void SplitHostPort(const std::string& entry, std::string& host, std::string& port) {
  host = entry;
  port.clear();
  if (entry.starts_with("[")) {
    auto e = entry.find(']');
    if (e != std::string::npos) {
      host = entry.substr(1, e - 1);
      if (e + 1 < entry.size() && entry[e + 1] == ':') port = entry.substr(e + 2);
    }
    return;
  }
  auto c = entry.rfind(':');
  // Only a single colon separates a port; with more than one the entry is a bare IPv6 address and
  // stays whole.
  if (c != std::string::npos && entry.find(':') == c) {
    host = entry.substr(0, c);
    port = entry.substr(c + 1);
  }
}

}  // namespace

ProxySettings ProxySettingsFromEnv() {
  return {Env("HTTP_PROXY", "http_proxy"), Env("HTTPS_PROXY", "https_proxy"), Env("NO_PROXY", "no_proxy")};
}

// Tries the entries in order and stops at the first match. An entry is a CIDR if it has a slash,
// else an address if it parses as one, else a name; a failed match in one form is not retried as
// another.
bool NoProxyMatches(const std::string& no_proxy, const Url& target) {
  std::string host = Lower(target.Hostname());
  std::string port = target.PortOrDefault();
  auto host_ip = ParseIp(host);
  std::string_view list = no_proxy;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string entry = Lower(Trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    auto slash = entry.find('/');
    if (slash != std::string::npos) {
      auto net = ParseIp(entry.substr(0, slash));
      char* end = nullptr;
      long bits = std::strtol(entry.c_str() + slash + 1, &end, 10);
      if (net && host_ip && end && *end == '\0' && InCidr(*host_ip, *net, static_cast<int>(bits))) return true;
      continue;
    }
    std::string ehost, eport;
    SplitHostPort(entry, ehost, eport);
    if (auto eip = ParseIp(ehost)) {
      if (host_ip && eip->family == host_ip->family &&
          std::memcmp(eip->bytes, host_ip->bytes, eip->family == AF_INET ? 4 : 16) == 0 &&
          (eport.empty() || eport == port)) {
        return true;
      }
      continue;
    }
    if (!eport.empty() && eport != port) continue;
    // "*.example.com" becomes ".example.com" and follows the rule for subdomains.
    if (ehost.starts_with("*.")) ehost = ehost.substr(1);
    if (ehost.starts_with(".")) {
      // ".example.com" matches the subdomains of example.com only.
      if (host.size() > ehost.size() && host.ends_with(ehost)) return true;
      continue;
    }
    if (host == ehost) return true;
    // A bare name also covers its subdomains. The dot check keeps "example.com" from matching
    // "notexample.com", where the character before the suffix is 't'.
    if (host.size() > ehost.size() && host.ends_with(ehost) && host[host.size() - ehost.size() - 1] == '.') return true;
  }
  return false;
}

ProxyFunc ProxyFuncFor(ProxySettings settings) {
  // The settings are moved into the function, so later changes to the environment do not reach it.
  return [s = std::move(settings)](const Url& target) -> Result<std::optional<Url>> {
    std::string host = Lower(target.Hostname());
    if (host == "localhost" || host.ends_with(".localhost")) return std::optional<Url>();
    if (auto ip = ParseIp(host); ip && IsLoopback(*ip)) return std::optional<Url>();
    // Schemes other than http and https get an empty text and so go direct. The mixed conditional
    // yields a temporary string, which the reference keeps alive.
    const std::string& proxy = target.scheme == "https" ? s.https_proxy : target.scheme == "http" ? s.http_proxy : "";
    if (proxy.empty()) return std::optional<Url>();
    if (NoProxyMatches(s.no_proxy, target)) return std::optional<Url>();
    auto u = Url::Parse(proxy);
    // The scheme is checked as well because the host of "host:port" can be read as a scheme.
    if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5" && u->scheme != "socks5h")) {
      // A bare "host:port" reads as an http proxy.
      u = Url::Parse("http://" + proxy);
    }
    if (!u || u->host.empty()) {
      // A proxy address can carry a password, so the text is masked before it enters the error.
      return Fail(Error::Format("invalid proxy address {:?}", logging::MaskAuthorityPassword(proxy)));
    }
    return std::optional<Url>(*u);
  };
}

}  // namespace nerith::http
