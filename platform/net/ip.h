// IP addresses and CIDR blocks: parsing into a 16-byte form, unsigned 128-bit
// arithmetic on addresses, subnet containment, and canonical text.
//
// Every address is held as 16 bytes: an IPv6 address as its own bytes, an IPv4
// address in its IPv4-mapped form (ten zero bytes, two 0xff bytes, the four
// octets). An address is IPv4 exactly when it has that mapped shape, however
// it was written ("::ffff:10.0.0.1" is the IPv4 address 10.0.0.1).
//
// Text: IPv4 addresses as dotted decimal without leading zeros; every other
// address in the canonical IPv6 form of RFC 5952 (lower-case hexadecimal, no
// leading zeros in a group, the first longest run of two or more zero groups
// as "::", never an embedded dotted quad).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::net {

// The address as an unsigned big-endian 128-bit integer.
using Uint128 = unsigned __int128;

class IP {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  IP() = default;  // the IPv6 address "::"
  explicit IP(const Bytes& b) : b_(b) {}
  static IP V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IP FromUint128(Uint128 v);

  // IPv4 dotted decimal (four decimal parts 0 to 255, no leading zeros) or
  // IPv6 text (with "::" and an optional trailing dotted quad). Zones, ports
  // and brackets are refused.
  static std::optional<IP> Parse(std::string_view text);

  const Bytes& bytes() const { return b_; }
  bool Is4() const;
  Uint128 ToUint128() const;
  std::string String() const;

  friend auto operator<=>(const IP&, const IP&) = default;

 private:
  Bytes b_{};
};

// A CIDR block: its network address and prefix length. The prefix counts in
// the address's own family (0 to 32 for IPv4, 0 to 128 for IPv6).
class IPNet {
 public:
  IPNet() = default;
  // The block of `prefix` leading bits of `ip` (the other bits cleared).
  IPNet(const IP& ip, int prefix);

  const IP& Network() const { return network_; }
  int Prefix() const { return prefix_; }
  bool Is4() const { return network_.Is4(); }
  // The last address of the block.
  IP Last() const;
  // True when `ip` is of the block's family and lies within it.
  bool Contains(const IP& ip) const;
  // "10.0.0.0/24", "2001:db8::/32".
  std::string String() const;

  friend bool operator==(const IPNet&, const IPNet&) = default;

 private:
  // The prefix in bits of the 16-byte form (96 more for IPv4).
  int bits128() const { return Is4() ? prefix_ + 96 : prefix_; }
  IP network_;
  int prefix_ = 0;
};

struct CIDR {
  IP ip;       // the address as written in front of the slash
  IPNet net;   // the block it names
};

// "address/prefix". Fails with "invalid CIDR address: <text>".
Result<CIDR> ParseCIDR(std::string_view text);

// sum = a + b, exactly; false (sum unset) when it does not fit in 128 bits.
bool CheckedAdd(Uint128 a, Uint128 b, Uint128& sum);

// The highest address of the family of `ip` (255.255.255.255 or all ones).
IP FamilyTop(const IP& ip);

// Decimal text of a 128-bit number.
std::string ToDecimal(Uint128 v);

}  // namespace nerith::net
