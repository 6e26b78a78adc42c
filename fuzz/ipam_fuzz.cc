// The address manager's address computation on hostile pool ranges. Input:
// eight bytes of index, then the range's start, end and subnet on one line
// each ("-" or a missing line: absent), then the rest as a pool document for
// the webhook rules. The results are canonical address texts, and a range
// holds exactly the addresses its first indexes give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "platform/net/ip.h"
#include "providers/ipam/ippool_types.h"
#include "providers/ipam/pool.h"

namespace {

namespace ipam = nerith::ipam::v1alpha1;

std::optional<std::string> Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line == "-") return std::nullopt;
  return std::string(line);
}

// An address text GetIPAddress gives is canonical: it reads back to itself.
void CheckCanonical(const std::string& text) {
  auto ip = nerith::net::IP::Parse(text);
  if (!ip || ip->String() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::int64_t index = 0;
  std::memcpy(&index, data, sizeof index);
  std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  ipam::Pool pool;
  pool.start = Line(rest);
  pool.end = Line(rest);
  pool.subnet = Line(rest);
  if (pool.start && pool.start->empty()) pool.start.reset();
  if (pool.subnet && pool.subnet->empty()) pool.subnet.reset();

  ipam::IPPool ippool;
  ippool.spec.pools.push_back(pool);
  if (auto at = ipam::GetIPAddress(pool, index)) {
    CheckCanonical(*at);
    // Walking a few first indexes: while each gives an address, the range
    // holds it; an address one past a failure is not asked about.
    if (index >= 0 && index < 64) {
      bool held = true;
      for (std::int64_t i = 0; i <= index && held; ++i) {
        auto a = ipam::GetIPAddress(pool, i);
        held = static_cast<bool>(a);
        if (a && !ippool.isAddressInBonds(*a)) std::abort();
      }
    }
  }
  if (auto first = ipam::GetIPAddress(pool, 0); first && !ippool.isAddressInBonds(*first)) std::abort();
  if (pool.start) (void)ippool.isAddressInBonds(*pool.start);

  // Offsets of any size from any address.
  if (pool.start) {
    if (auto ip = nerith::net::IP::Parse(*pool.start)) {
      nerith::net::Uint128 offset = static_cast<std::uint64_t>(index);
      offset = offset << (index & 0x3f) | offset;
      std::optional<nerith::net::IP> bound;
      if (pool.end) bound = nerith::net::IP::Parse(*pool.end);
      if (auto sum = ipam::detail::addOffsetToIP(*ip, bound, offset)) {
        if (bound && sum->ToUint128() > bound->ToUint128()) std::abort();
      }
    }
  }

  // The pool document through the webhook rules.
  if (auto doc = nerith::json::Parse(rest)) {
    ipam::IPPool parsed;
    if (!parsed.ReadJson(*doc)) {
      parsed.Default();
      (void)parsed.ValidateCreate();
      (void)parsed.ValidateUpdate(&ippool);
      (void)parsed.ValidateDelete();
      for (std::int64_t i = 0; i < 4; ++i) {
        for (const ipam::Pool& p : parsed.spec.pools) {
          if (auto a = ipam::GetIPAddress(p, i)) CheckCanonical(*a);
        }
      }
    }
  }
  return 0;
}
