// The addresses of a pool range.
//
// A range with a start counts from the start itself (index 0) up to its end
// (when the end parses as an address), the last address of its subnet (when
// it has one) and the top of the start's family. A range with only a subnet
// counts from the address after the one written in front of the slash (not
// the network address) up to the subnet's last address, that one included.
// Results are written as dotted quads for IPv4 (and IPv4-mapped) values and
// in the canonical IPv6 form otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/errors/error.h"
#include "platform/net/ip.h"
#include "providers/ipam/ippool_types.h"

namespace nerith::ipam::v1alpha1 {

// The address with the given index in the range. Fails with "Either Start
// or Subnet is required for ipAddress", "IP address out of bonds" (outside
// the subnet), "IP address out of bonds for : <start>" (above the end), "IP
// address overflow for : <start>" (past the top of the family), the subnet
// parser's error, or for a negative index or a start that is no address.
Result<IPAddressStr> GetIPAddress(const Pool& pool, std::int64_t index);

namespace detail {
// The address plus the offset, at most `bound` when one is given; the
// errors name the address given, not the sum.
Result<net::IP> addOffsetToIP(const net::IP& ip, const std::optional<net::IP>& bound, net::Uint128 offset);
}  // namespace detail

}  // namespace nerith::ipam::v1alpha1
