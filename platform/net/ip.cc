#include "platform/net/ip.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace nerith::net {

namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Dotted decimal into four octets; no leading zeros, each part 0 to 255.
bool ParseV4(std::string_view s, std::uint8_t out[4]) {
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) {
      v = v * 10 + unsigned(s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return false;
    out[part++] = std::uint8_t(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One side of an IPv6 text (no "::" in it) into 16-bit groups; a dotted quad
// is allowed as the last element when `allowV4` (it gives two groups).
bool ParseGroups(std::string_view s, bool allowV4, std::vector<std::uint16_t>& out) {
  if (s.empty()) return true;
  std::size_t i = 0;
  while (true) {
    std::size_t end = s.find(':', i);
    std::string_view g = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && allowV4 && g.find('.') != std::string_view::npos) {
      std::uint8_t q[4];
      if (!ParseV4(g, q)) return false;
      out.push_back(std::uint16_t(q[0] << 8 | q[1]));
      out.push_back(std::uint16_t(q[2] << 8 | q[3]));
      return true;
    }
    if (g.empty() || g.size() > 4) return false;
    unsigned v = 0;
    for (char c : g) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v << 4 | unsigned(d);
    }
    out.push_back(std::uint16_t(v));
    if (end == std::string_view::npos) return true;
    i = end + 1;
  }
}

std::optional<IP::Bytes> ParseV6(std::string_view s) {
  std::vector<std::uint16_t> head, tail;
  std::size_t ell = s.find("::");
  if (ell == std::string_view::npos) {
    if (!ParseGroups(s, true, head) || head.size() != 8) return std::nullopt;
  } else {
    if (s.find("::", ell + 1) != std::string_view::npos) return std::nullopt;
    std::string_view left = s.substr(0, ell), right = s.substr(ell + 2);
    if (!ParseGroups(left, false, head) || !ParseGroups(right, true, tail)) return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  IP::Bytes b{};
  std::size_t g = 0;
  for (auto v : head) {
    b[2 * g] = std::uint8_t(v >> 8);
    b[2 * g + 1] = std::uint8_t(v);
    ++g;
  }
  g = 8 - tail.size();
  for (auto v : tail) {
    b[2 * g] = std::uint8_t(v >> 8);
    b[2 * g + 1] = std::uint8_t(v);
    ++g;
  }
  return b;
}

}  // namespace

IP IP::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Bytes out{};
  std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), out.begin());
  out[12] = a;
  out[13] = b;
  out[14] = c;
  out[15] = d;
  return IP(out);
}

IP IP::FromUint128(Uint128 v) {
  Bytes b{};
  for (int i = 15; i >= 0; --i) {
    b[i] = std::uint8_t(v & 0xff);
    v >>= 8;
  }
  return IP(b);
}

std::optional<IP> IP::Parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    std::uint8_t q[4];
    if (!ParseV4(text, q)) return std::nullopt;
    return V4(q[0], q[1], q[2], q[3]);
  }
  auto b = ParseV6(text);
  if (!b) return std::nullopt;
  return IP(*b);
}

bool IP::Is4() const { return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), b_.begin()); }

Uint128 IP::ToUint128() const {
  Uint128 v = 0;
  for (auto x : b_) v = v << 8 | x;
  return v;
}

std::string IP::String() const {
  if (Is4()) return fmt::format("{}.{}.{}.{}", b_[12], b_[13], b_[14], b_[15]);
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = std::uint16_t(b_[2 * i] << 8 | b_[2 * i + 1]);
  // The first longest run of two or more zero groups.
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

namespace {

Uint128 MaskOf(int bits) {
  if (bits <= 0) return 0;
  if (bits >= 128) return ~Uint128(0);
  return ~Uint128(0) << (128 - bits);
}

}  // namespace

IPNet::IPNet(const IP& ip, int prefix) : network_(ip), prefix_(prefix) {
  network_ = IP::FromUint128(ip.ToUint128() & MaskOf(bits128()));
}

IP IPNet::Last() const { return IP::FromUint128(network_.ToUint128() | ~MaskOf(bits128())); }

bool IPNet::Contains(const IP& ip) const {
  if (ip.Is4() != Is4()) return false;
  Uint128 m = MaskOf(bits128());
  return (ip.ToUint128() & m) == network_.ToUint128();
}

std::string IPNet::String() const { return network_.String() + "/" + std::to_string(prefix_); }

Result<CIDR> ParseCIDR(std::string_view text) {
  auto bad = [&] { return Fail(Error::Format("invalid CIDR address: {}", text)); };
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto ip = IP::Parse(text.substr(0, slash));
  std::string_view bits = text.substr(slash + 1);
  if (!ip || bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return bad();
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return bad();
    n = n * 10 + (c - '0');
  }
  // The family is the one the address was written in: a dotted quad counts
  // in 32 bits, any IPv6 text in 128 (a mapped one then in its IPv4 bits).
  bool written4 = text.substr(0, slash).find(':') == std::string_view::npos;
  int max = written4 ? 32 : 128;
  if (n > max) return bad();
  if (!written4 && ip->Is4()) {
    if (n < 96) {
      // A mapped block shorter than the mapped prefix holds every IPv4
      // address.
      n = 96;
    }
    n -= 96;
  }
  return CIDR{*ip, IPNet(*ip, n)};
}

bool CheckedAdd(Uint128 a, Uint128 b, Uint128& sum) {
  Uint128 s;
  if (__builtin_add_overflow(a, b, &s)) return false;
  sum = s;
  return true;
}

IP FamilyTop(const IP& ip) { return ip.Is4() ? IP::V4(255, 255, 255, 255) : IP::FromUint128(~Uint128(0)); }

std::string ToDecimal(Uint128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.push_back(char('0' + int(v % 10)));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace nerith::net
