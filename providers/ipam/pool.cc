#include "providers/ipam/pool.h"

#include <algorithm>
#include <string>

namespace nerith::ipam::v1alpha1 {

namespace {

using net::IP;
using net::Uint128;

// The run of consecutive addresses a range holds, as numbers of the 16-byte
// form; none when the range holds nothing.
struct Run {
  Uint128 first, last;
};

// The last address of `net` that the run from `first` reaches without
// leaving the block: an IPv6 block holds no IPv4-mapped address, so a run
// that climbs into the mapped range ends below it.
Uint128 lastInNet(const net::IPNet& net, Uint128 first) {
  Uint128 last = net.Last().ToUint128();
  if (!net.Is4()) {
    const Uint128 mapped = IP::V4(0, 0, 0, 0).ToUint128();
    if (first < mapped && last >= mapped) last = mapped - 1;
  }
  return last;
}

std::optional<Run> runOf(const Pool& p) {
  if (!p.start && !p.subnet) return std::nullopt;
  if (!p.start) {
    auto cidr = net::ParseCIDR(*p.subnet);
    if (!cidr) return std::nullopt;
    IP top = net::FamilyTop(cidr->ip);
    Uint128 written = cidr->ip.ToUint128();
    if (written >= top.ToUint128()) return std::nullopt;
    Uint128 first = written + 1;
    if (!cidr->net.Contains(IP::FromUint128(first))) return std::nullopt;
    Uint128 last = std::min(lastInNet(cidr->net, first), top.ToUint128());
    return Run{first, last};
  }
  auto start = IP::Parse(*p.start);
  if (!start) return std::nullopt;
  Uint128 first = start->ToUint128();
  Uint128 last = net::FamilyTop(*start).ToUint128();
  if (p.end) {
    if (auto end = IP::Parse(*p.end)) last = std::min(last, end->ToUint128());
  }
  if (p.subnet) {
    auto cidr = net::ParseCIDR(*p.subnet);
    if (!cidr || !cidr->net.Contains(*start)) return std::nullopt;
    last = std::min(last, lastInNet(cidr->net, first));
  }
  if (last < first) return std::nullopt;
  return Run{first, last};
}

}  // namespace

namespace detail {

Result<IP> addOffsetToIP(const IP& ip, const std::optional<IP>& bound, Uint128 offset) {
  // The sum may not pass the top of the address's family: 255.255.255.255
  // for IPv4 (whatever the bytes of the sum look like), the all-ones address
  // for IPv6.
  Uint128 sum = 0;
  if (!net::CheckedAdd(ip.ToUint128(), offset, sum) || (ip.Is4() && sum > net::FamilyTop(ip).ToUint128())) {
    return Fail(Error::Format("IP address overflow for : {}", ip.String()));
  }
  if (bound && sum > bound->ToUint128()) return Fail(Error::Format("IP address out of bonds for : {}", ip.String()));
  return IP::FromUint128(sum);
}

}  // namespace detail

Result<IPAddressStr> GetIPAddress(const Pool& pool, std::int64_t index) {
  if (!pool.start && !pool.subnet) return Fail(Error::New("Either Start or Subnet is required for ipAddress"));
  if (index < 0) return Fail(Error::Format("IP address index may not be negative: {}", index));
  const Uint128 offset = static_cast<Uint128>(index);
  if (!pool.start) {
    auto cidr = net::ParseCIDR(*pool.subnet);
    if (!cidr) return Fail(cidr.error());
    auto sum = detail::addOffsetToIP(cidr->ip, std::nullopt, offset + 1);
    if (!sum) return Fail(sum.error());
    if (!cidr->net.Contains(*sum)) return Fail(Error::New("IP address out of bonds"));
    return sum->String();
  }
  // An end that is no address bounds nothing.
  std::optional<IP> bound;
  if (pool.end) bound = IP::Parse(*pool.end);
  auto start = IP::Parse(*pool.start);
  if (!start) return Fail(Error::Format("invalid start address: {}", *pool.start));
  auto sum = detail::addOffsetToIP(*start, bound, offset);
  if (!sum) return Fail(sum.error());
  if (pool.subnet) {
    auto cidr = net::ParseCIDR(*pool.subnet);
    if (!cidr) return Fail(cidr.error());
    if (!cidr->net.Contains(*sum)) return Fail(Error::New("IP address out of bonds"));
  }
  return sum->String();
}

bool IPPool::isAddressInBonds(const IPAddressStr& address) const {
  // A range holds the texts GetIPAddress gives for its indexes 0, 1, ... up
  // to the first that fails: one run of consecutive addresses, each in its
  // canonical text. The candidate is found from the numbers, not by walking.
  auto ip = IP::Parse(address);
  if (!ip || ip->String() != address) return false;
  const Uint128 v = ip->ToUint128();
  for (const Pool& p : spec.pools) {
    auto run = runOf(p);
    if (run && v >= run->first && v <= run->last) return true;
  }
  return false;
}

}  // namespace nerith::ipam::v1alpha1
