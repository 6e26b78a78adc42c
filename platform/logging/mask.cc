#include "platform/logging/mask.h"

#include <string_view>

namespace nerith::logging {

namespace {

constexpr std::string_view kMasked = "xxxxx";

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }
bool EndsAuthority(unsigned char c) {
  return c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '"';
}

// The end of the authority that starts at `from`.
size_t AuthorityEnd(std::string_view s, size_t from) {
  while (from < s.size() && !EndsAuthority(static_cast<unsigned char>(s[from]))) ++from;
  return from;
}

bool IsDigestAlgorithmChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '_' || c == '-';
}
bool IsDigestChar(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '=' || c == '_' || c == '-'; }

// "sha256:<hex>": an algorithm, ":" and at least 32 encoded characters, the
// form an image reference's digest takes. A host's port has five digits at
// most, so "host:5000" never reads as one.
bool IsDigest(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos || s.size() - colon - 1 < 32) return false;
  for (unsigned char c : s.substr(0, colon)) {
    if (!IsDigestAlgorithmChar(c)) return false;
  }
  for (unsigned char c : s.substr(colon + 1)) {
    if (!IsDigestChar(c)) return false;
  }
  return true;
}

// Masks the password of the authority s[auth, end), if it has one: appends
// s[copied, password) and the mask to out and moves copied past the password.
void MaskAuthority(std::string_view s, size_t auth, size_t end, std::string& out, size_t& copied) {
  const std::string_view authority = s.substr(auth, end - auth);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return;
  out.append(s.substr(copied, auth + colon + 1 - copied));
  out.append(kMasked);
  copied = auth + at;
}

}  // namespace

std::string MaskUrlPasswords(std::string text) {
  const std::string_view s = text;
  size_t pos = s.find("://");
  if (pos == std::string_view::npos) return text;
  std::string out;
  size_t copied = 0;  // s[0, copied) is in out
  while (pos != std::string_view::npos) {
    // The scheme: letters, digits, "+", "-" and "." before "://", from a letter on.
    size_t start = pos;
    while (start > 0 && IsSchemeChar(static_cast<unsigned char>(s[start - 1]))) --start;
    while (start < pos && !IsAlpha(static_cast<unsigned char>(s[start]))) ++start;
    const size_t auth = pos + 3;
    const size_t end = AuthorityEnd(s, auth);
    if (start < pos) MaskAuthority(s, auth, end, out, copied);
    // A "/" ends every authority, so the next "://" starts at its end at
    // the earliest, or one before it ("a://b://c"): each byte is looked at
    // a bounded number of times.
    pos = s.find("://", end > auth ? end - 1 : end);
  }
  if (copied == 0) return text;
  out.append(s.substr(copied));
  return out;
}

std::string MaskAuthorityPassword(std::string authority) {
  const std::string_view s = authority;
  if (HostUserInfoLength(s) == 0) return MaskUrlPasswords(std::move(authority));
  std::string out;
  size_t copied = 0;
  MaskAuthority(s, 0, AuthorityEnd(s, 0), out, copied);
  if (copied == 0) return MaskUrlPasswords(std::move(authority));
  out.append(s.substr(copied));
  return MaskUrlPasswords(std::move(out));
}

size_t HostUserInfoLength(std::string_view text) {
  // A text with a scheme has its first part end at the "/" of "://".
  const std::string_view first = text.substr(0, AuthorityEnd(text, 0));
  const size_t at = first.rfind('@');
  // "name:tag@sha256:..." is an image reference, not a host.
  if (at == std::string_view::npos || IsDigest(first.substr(at + 1))) return 0;
  return at + 1;
}

}  // namespace nerith::logging
