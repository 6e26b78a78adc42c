/*
 * Turns the text of an image reference into a Reference and checks each part against character
 * rules. ParseReference cuts from the right, first the digest and then the tag, and splits what is
 * left into registry and repository, filling in defaults on the way. The validators in the unnamed
 * namespace decide whether a part is accepted, and no state is kept between calls.
 */
#include "platform/oci/reference.h"

#include <cctype>

namespace nerith::oci {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One path component: [a-z0-9]+ joined by ".", "_", "__" or runs of "-".
bool ValidComponent(std::string_view c) {
  // Requiring an alphanumeric last character also keeps the c[i + 1] reads below in range, since a
  // separator is then never last.
  if (c.empty() || !IsLowerAlnum(c.front()) || !IsLowerAlnum(c.back())) return false;
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (IsLowerAlnum(ch)) continue;
    if (ch == '.' || ch == '_') {
      if (ch == '_' && i + 1 < c.size() && c[i + 1] == '_') {
        ++i;
        // "a__b" passes here, while "a___b" fails because a third underscore follows the pair.
        if (!IsLowerAlnum(c[i + 1])) return false;
        continue;
      }
      if (!IsLowerAlnum(c[i + 1])) return false;
      continue;
    }
    if (ch == '-') continue;
    return false;
  }
  return true;
}

bool ValidTag(std::string_view t) {
  if (t.empty() || t.size() > 128) return false;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (!word(t[0])) return false;
  for (char c : t) {
    if (!word(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool ValidRegistry(std::string_view r) {
  if (r.empty()) return false;
  for (char c : r) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
          c == ']'))
      return false;
  }
  return true;
}

}  // namespace

bool IsValidDigest(std::string_view d) {
  // 71 is the 7 characters of "sha256:" plus 64 hex digits.
  if (d.size() != 71 || !d.starts_with("sha256:")) return false;
  for (char c : d.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Reference::String() const {
  std::string out = registry + "/" + repository;
  if (!tag.empty()) out += ":" + tag;
  if (!digest.empty()) out += "@" + digest;
  return out;
}

std::string RegistryAPIHost(std::string_view registry) {
  if (registry == "docker.io" || registry == "index.docker.io") return "registry-1.docker.io";
  return std::string(registry);
}

Result<Reference> ParseReference(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Fail(Error::Format("invalid reference \"{}\": {}", text, why));
  };
  if (text.empty()) return bad("empty");
  Reference ref;
  std::string_view rest = text;
  // The digest goes first because its own ":" would otherwise be taken for the start of a tag.
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    ref.digest = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
    if (!IsValidDigest(ref.digest)) return bad("digest must be sha256: and 64 lowercase hex digits");
  }
  // A tag follows the last ":" that comes after the last "/".
  auto slash = rest.rfind('/');
  auto colon = rest.rfind(':');
  // In "reg:5000/app" the colon at 3 lies before the slash at 8, so it belongs to a port and there
  // is no tag.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    ref.tag = std::string(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
    if (!ValidTag(ref.tag)) return bad("invalid tag");
  }
  std::string_view path = rest;
  auto first = rest.find('/');
  if (first != std::string_view::npos) {
    std::string_view head = rest.substr(0, first);
    // Without one of these marks the first element is part of the path: "team/app" keeps both
    // elements and gets the default registry.
    if (head.find('.') != std::string_view::npos || head.find(':') != std::string_view::npos ||
        head == "localhost" || head.starts_with("[")) {
      ref.registry = std::string(head);
      path = rest.substr(first + 1);
    }
  }
  if (ref.registry.empty()) ref.registry = std::string(kDefaultRegistry);
  // Both Docker Hub names become one, so the "library/" rule below applies to either and equal
  // images compare equal.
  if (ref.registry == "index.docker.io") ref.registry = std::string(kDefaultRegistry);
  if (!ValidRegistry(ref.registry)) return bad("invalid registry");
  if (path.empty()) return bad("empty repository");
  std::string repo(path);
  if (ref.registry == kDefaultRegistry && repo.find('/') == std::string::npos) repo = "library/" + repo;
  size_t start = 0;
  while (true) {
    auto end = repo.find('/', start);
    // "a//b" or a trailing "/" yields an empty component, which ValidComponent rejects.
    std::string_view comp = std::string_view(repo).substr(start, end == std::string::npos ? end : end - start);
    if (!ValidComponent(comp)) return bad("repository must be lowercase path components");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ref.repository = repo;
  if (ref.tag.empty() && ref.digest.empty()) ref.tag = "latest";
  return ref;
}

}  // namespace nerith::oci
