// The appliance address of `upload`: from the command line's host (and
// optional port) to the URL the request goes to.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "pkg/services/tarvo-cli/cmd/upload.h"
#include "platform/logging/mask.h"

namespace nerith::cmd {
namespace {

Error checkPort(std::string_view port) {
  bool digits = !port.empty() && port.size() <= 5 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  int n = digits ? std::stoi(std::string(port)) : 0;
  if (n < 1 || n > 65535) return Error::Format("port \"{}\" is not a number from 1 to 65535", port);
  return {};
}

// An IPv6 literal, with an optional zone ("fe80::1%eth0"), as it goes
// between brackets in a URL (the zone's "%" escaped).
Result<std::string> ipv6InURL(std::string_view text) {
  std::string_view addr = text, zone;
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    addr = text.substr(0, pct);
    zone = text.substr(pct + 1);
    // An interface name or index: at most 15 characters, as the system's
    // interface names are.
    bool zone_ok = !zone.empty() && zone.size() <= 15 && std::all_of(zone.begin(), zone.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (!zone_ok) return Fail(Error::Format("\"{}\" has an invalid zone", text));
  }
  in6_addr out{};
  // The whole text must be the address: a NUL would end it early for
  // inet_pton and leave the rest in the URL.
  if (addr.find('\0') != std::string_view::npos || ::inet_pton(AF_INET6, std::string(addr).c_str(), &out) != 1) {
    return Fail(Error::Format("\"{}\" is not an IPv6 address", text));
  }
  return zone.empty() ? std::string(addr) : std::string(addr) + "%25" + std::string(zone);
}

bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-') return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hexDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A part that the HTTP library's URL parser and the system's resolver read
// as a number: decimal, octal (a leading 0) or hexadecimal ("0x" and at
// least one hexadecimal digit).
bool numericPart(std::string_view p) {
  if (p.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return hexDigits(p.substr(2));
  return !p.empty() && digits(p);
}

// A host made of one to four numeric parts, with or without a trailing
// dot: the HTTP library reads such a host as an IPv4 number ("127.1",
// "0x7f.1", "2130706433" and "0177.0.0.1" are all 127.0.0.1), or hands it
// on as a name that no real host has.
bool numericHost(std::string_view h) {
  if (h.ends_with('.')) h.remove_suffix(1);
  int parts = 0;
  for (;;) {
    auto dot = h.find('.');
    if (!numericPart(h.substr(0, dot)) || ++parts > 4) return false;
    if (dot == std::string_view::npos) return true;
    h.remove_prefix(dot + 1);
  }
}

// Four decimal numbers from 0 to 255 without leading zeros: the one numeric
// form that names the same address for every reader.
bool dottedQuad(std::string_view h) {
  int parts = 0;
  for (;;) {
    auto dot = h.find('.');
    std::string_view p = h.substr(0, dot);
    if (p.empty() || p.size() > 3 || !digits(p) || (p.size() > 1 && p[0] == '0') ||
        std::stoi(std::string(p)) > 255 || ++parts > 4) {
      return false;
    }
    if (dot == std::string_view::npos) return parts == 4;
    h.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<std::string> ApplianceUploadURL(const std::string& address, const std::string& port) {
  // A password given before the host is masked where the address is shown.
  auto refuse = [&](const Error& why) {
    return Fail(Error::Wrap(
        fmt::format("invalid appliance address \"{}\"", logging::MaskAuthorityPassword(address)), why));
  };
  const Error expected = Error::New("expected <host>, <host>:<port>, <IPv6 address> or [<IPv6 address>]:<port>");
  // No host has an "@": user information is refused before any part of it
  // (a password read as the port) can be quoted in the reason.
  if (logging::HostUserInfoLength(address) > 0) return refuse(expected);
  std::string host, own_port;
  if (address.starts_with("[")) {
    auto close = address.find(']');
    if (close == std::string::npos) return refuse(Error::New("\"[\" without \"]\""));
    auto v6 = ipv6InURL(std::string_view(address).substr(1, close - 1));
    if (!v6) return refuse(v6.error());
    host = "[" + *v6 + "]";
    std::string_view rest = std::string_view(address).substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refuse(Error::Format("\"{}\" after the address", rest));
      own_port = std::string(rest.substr(1));
      if (auto err = checkPort(own_port)) return refuse(err);
    }
  } else if (std::count(address.begin(), address.end(), ':') > 1) {
    // Several colons without brackets: an IPv6 address and no port.
    auto v6 = ipv6InURL(address);
    if (!v6) return refuse(expected);
    host = "[" + *v6 + "]";
  } else {
    auto colon = address.find(':');
    host = address.substr(0, colon);
    if (!isHostName(host)) return refuse(expected);
    if (numericHost(host) && !dottedQuad(host)) {
      return refuse(Error::New("a numeric host is written as four decimal numbers from 0 to 255 without leading zeros"));
    }
    if (colon != std::string::npos) {
      own_port = address.substr(colon + 1);
      if (auto err = checkPort(own_port)) return refuse(err);
    }
  }
  if (own_port.empty()) {
    if (auto err = checkPort(port)) return Fail(Error::Wrap("invalid --port", err));
    own_port = port;
  }
  return fmt::format("http://{}:{}/upload", host, own_port);
}

}  // namespace nerith::cmd
