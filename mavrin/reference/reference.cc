/*
 * Finds the registry host in a text by trying three readings in turn: a registry name, a
 * repository path, and a full reference left to oci::ParseReference. The order decides the result
 * where the readings overlap: "ubuntu" already passes as a registry name and comes back unchanged.
 */
#include "mavrin/reference/reference.h"

#include <cctype>

#include "platform/oci/reference.h"

namespace nerith::reference {

namespace {

// host[:port] with the characters a registry name may hold.
bool isRegistryName(std::string_view s) {
  if (s.empty() || s.find('/') != std::string_view::npos || s.find('@') != std::string_view::npos) return false;
  // The last colon splits off the port, so "[::1]:5000" gives the host "[::1]" and the port
  // "5000".
  auto colon = s.rfind(':');
  std::string_view host = colon == std::string_view::npos ? s : s.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '[' && c != ']' && c != ':')
      return false;
  if (colon != std::string_view::npos) {
    std::string_view port = s.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isRepository(std::string_view s) {
  if (s.empty() || s.find('@') != std::string_view::npos) return false;
  auto last = s.rfind('/');
  std::string_view tail = last == std::string_view::npos ? s : s.substr(last + 1);
  // A colon counts only after the last slash: "localhost:5000/app" is a repository, "app/web:1"
  // goes on to the reference parser.
  if (tail.find(':') != std::string_view::npos || tail.empty()) return false;
  for (char c : s)
    if (std::isupper(static_cast<unsigned char>(c)) && s.find('/') == std::string_view::npos) return false;
  return true;
}

}  // namespace

Result<std::string> RegistryStr(std::string_view text) {
  if (isRegistryName(text)) return std::string(text);
  if (isRepository(text)) {
    // "localhost/app" gives "localhost"; "team/app" gives the default registry.
    auto slash = text.find('/');
    std::string_view first = text.substr(0, slash);
    if (slash != std::string_view::npos &&
        (first.find('.') != std::string_view::npos || first.find(':') != std::string_view::npos || first == "localhost"))
      return std::string(first);
    return std::string(oci::kDefaultRegistry);
  }
  auto ref = oci::ParseReference(text);
  if (!ref) return Fail(ref.error());
  return ref->registry;
}

}  // namespace nerith::reference
