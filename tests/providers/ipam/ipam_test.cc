// The address manager's kinds: registration, documents, the addresses of a
// pool range and the webhook rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "platform/k8s/errors.h"
#include "platform/net/ip.h"
#include "providers/ipam/groupversion_info.h"
#include "providers/ipam/ipaddress_types.h"
#include "providers/ipam/ipclaim_types.h"
#include "providers/ipam/ippool_types.h"
#include "providers/ipam/pool.h"
#include "tests/support/kind_support.h"

namespace nerith::ipam::v1alpha1 {
namespace {

using testsupport::Compact;
using O = std::optional<std::string>;

// The scheme is filled twice on purpose. The second call has to succeed and add nothing, because
// the list of kinds is compared whole further down and a repeated entry would make it longer than
// expected.
TEST(IpamKinds, RegistrationInOrder) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  ASSERT_FALSE(AddToScheme(s));
  std::vector<std::string> got;
  for (const auto& gvk : s.KindsInOrder()) {
    EXPECT_EQ(gvk.GroupVersionOf(), (k8s::GroupVersion{"ipam.metal3.io", "v1alpha1"}));
    got.push_back(gvk.Kind);
  }
  // The order is part of the check. The address kinds come first, then the common meta kinds once,
  // and the claim and pool kinds follow them. Comparing sorted lists would hide a change in
  // registration order.
  std::vector<std::string> want = {"IPAddress", "IPAddressList"};
  want.insert(want.end(), k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end());
  want.insert(want.end(), {"IPClaim", "IPClaimList", "IPPool", "IPPoolList"});
  EXPECT_EQ(got, want);
  // The builder holds three entries although six kinds of this group were registered, so its size
  // is not a count of kinds.
  EXPECT_EQ(SchemeBuilder().Size(), 3u);
  for (const char* k : {"IPAddress", "IPClaimList", "IPPool"}) EXPECT_TRUE(s.New({kGroup, kVersion, k})) << k;
  // Hub returns nothing that is checked here; the call shows that it exists and can be made on a
  // default object.
  IPPool().Hub();
  k8s::Manager mgr;
  // A false result means no error. The manager starts empty, so the entry at index 0 must come
  // from this call.
  EXPECT_FALSE(IPPool().SetupWebhookWithManager(mgr));
  EXPECT_EQ(mgr.Webhooks().at(0).Kind, "IPPool");
}

TEST(IpamKinds, Documents) {
  IPPool pool;
  // The helper also leaves the parsed document in the object passed to it, which is why the pool
  // can be inspected afterwards and serves as the source of the copy below.
  testsupport::ExpectKindRoundTrip(pool, testsupport::KindGolden("providers/ipam", "ippool.json"), "pool");
  // The allocations are read from and written to "indexes".
  EXPECT_EQ(pool.status.allocations.at("claim-1"), "192.168.0.11");
  // The cluster name is optional, and the document holds it as an empty string. Present but empty
  // has to stay distinct from absent, so both halves of the condition are needed.
  EXPECT_TRUE(pool.spec.clusterName && pool.spec.clusterName->empty());
  IPAddress addr;
  testsupport::ExpectKindRoundTrip(addr, testsupport::KindGolden("providers/ipam", "ipaddress.json"), "address");
  IPClaim claim;
  testsupport::ExpectKindRoundTrip(claim, testsupport::KindGolden("providers/ipam", "ipclaim.json"), "claim");

  // Empty objects: the name prefix, the address and both references are
  // always written; a range with only a subnet writes only that.
  EXPECT_EQ(Compact(IPPool{}), R"({"metadata":{"creationTimestamp":null},"spec":{"namePrefix":""},"status":{}})");
  // Empty references come out as {} and the empty address as "", while unset optional fields leave
  // no key at all.
  EXPECT_EQ(Compact(IPAddress{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{"claim":{},"pool":{},"address":""}})");
  EXPECT_EQ(Compact(IPClaim{}), R"({"metadata":{"creationTimestamp":null},"spec":{"pool":{}},"status":{}})");
  // A list without items writes null rather than [], and its metadata has no creationTimestamp,
  // unlike that of a single object.
  EXPECT_EQ(Compact(IPPoolList{}), R"({"metadata":{},"items":null})");
  Pool only;
  only.subnet = "10.0.0.0/24";
  EXPECT_EQ(Compact(only), R"({"subnet":"10.0.0.0/24"})");

  // A copy shares nothing with its source.
  auto copy = pool.DeepCopy();
  // The edits reach three depths: a map entry, an optional inside a list element, and a list
  // nested in a list element. A copy that shared any of these would change the source values
  // checked below.
  copy->spec.preAllocations["host-a"] = "10.9.9.9";
  copy->spec.pools[0].start = "10.0.0.1";
  copy->spec.pools[0].dnsServers[0] = "9.9.9.9";
  EXPECT_EQ(pool.spec.preAllocations.at("host-a"), "192.168.0.12");
  EXPECT_EQ(pool.spec.pools[0].start, O("192.168.0.10"));
  EXPECT_EQ(pool.spec.pools[0].dnsServers[0], "8.8.8.8");
  // The cast gives the null pointer a type, so that the overload for pools is chosen. A null
  // source yields a null copy.
  EXPECT_EQ(DeepCopy(static_cast<const IPPool*>(nullptr)), nullptr);
}

// Builds a pool from its two bounds and its subnet, with an empty optional standing for an absent
// one. Prefix, gateway and DNS servers keep their defaults, so a case that uses this helper
// depends on the three arguments alone.
Pool Range(O start, O end, O subnet) {
  Pool p;
  p.start = std::move(start);
  p.end = std::move(end);
  p.subnet = std::move(subnet);
  return p;
}

TEST(IpamPoolAddresses, GetIPAddress) {
  const O none;
  const std::string top6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  // The largest index probes the arithmetic. On ::/0 the offset is this index plus one, which is
  // 2^63 and does not fit a signed 64-bit integer; the expected ::8000:0:0:0 needs a wider sum.
  const std::int64_t maxIndex = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    Pool pool;
    std::int64_t index;
    // The message differs with the bound that was crossed: passing the end names the start
    // address, leaving the subnet names no address.
    std::string want;  // the address, or the error's text after "error: "
  } cases[] = {
      {"start itself", Range("192.168.0.10", "192.168.0.20", none), 0, "192.168.0.10"},
      {"end included", Range("192.168.0.10", "192.168.0.20", none), 10, "192.168.0.20"},
      {"past the end", Range("192.168.0.10", "192.168.0.20", none), 11,
       "error: IP address out of bonds for : 192.168.0.10"},
      {"subnet counts after the written address", Range(none, none, "192.168.0.10/24"), 0, "192.168.0.11"},
      {"subnet from its network", Range(none, none, "192.168.0.0/24"), 0, "192.168.0.1"},
      {"subnet's last address included", Range(none, none, "192.168.0.0/24"), 254, "192.168.0.255"},
      {"past the subnet", Range(none, none, "192.168.0.0/24"), 255, "error: IP address out of bonds"},
      {"start within subnet", Range("192.168.0.250", none, "192.168.0.0/24"), 5, "192.168.0.255"},
      {"start leaves subnet", Range("192.168.0.250", none, "192.168.0.0/24"), 6, "error: IP address out of bonds"},
      {"start outside subnet", Range("192.168.1.5", none, "192.168.0.0/24"), 0, "error: IP address out of bonds"},
      {"IPv4 top", Range("255.255.255.254", none, none), 1, "255.255.255.255"},
      {"IPv4 overflow", Range("255.255.255.254", none, none), 2, "error: IP address overflow for : 255.255.255.254"},
      // The sum 0x1000000ff0000 has 0xff in its fifth byte: still past the
      // top of IPv4.
      {"IPv4 overflow whatever the bytes", Range("255.255.255.255", none, none), 16711681,
       "error: IP address overflow for : 255.255.255.255"},
      {"IPv4 far overflow", Range("0.0.0.0", none, none), maxIndex, "error: IP address overflow for : 0.0.0.0"},
      {"IPv6 carries", Range("2001:db8::fffe", "2001:db8::1:1", none), 2, "2001:db8::1:0"},
      {"IPv6 end included", Range("2001:db8::fffe", "2001:db8::1:1", none), 3, "2001:db8::1:1"},
      {"IPv6 past the end", Range("2001:db8::fffe", "2001:db8::1:1", none), 4,
       "error: IP address out of bonds for : 2001:db8::fffe"},
      {"IPv6 top", Range(top6, none, none), 0, top6},
      {"IPv6 overflow", Range(top6, none, none), 1, "error: IP address overflow for : " + top6},
      {"IPv6 subnet", Range(none, none, "2001:db8::/126"), 2, "2001:db8::3"},
      {"IPv6 past the subnet", Range(none, none, "2001:db8::/126"), 3, "error: IP address out of bonds"},
      {"RFC 5952 text", Range("2001:db8:0:0:1::", none, none), 1, "2001:db8::1:0:0:1"},
      {"largest index, no signed overflow", Range(none, none, "::/0"), maxIndex, "::8000:0:0:0"},
      {"mapped start prints dotted", Range("::ffff:10.0.0.1", none, none), 1, "10.0.0.2"},
      {"IPv6 sum in the mapped range prints dotted", Range("::fffe:ffff:ffff", none, none), 1, "0.0.0.0"},
      {"end that is no address bounds nothing", Range("10.0.0.1", "not-an-address", none), 1000, "10.0.3.233"},
      {"neither start nor subnet", Range(none, "10.0.0.9", none), 0,
       "error: Either Start or Subnet is required for ipAddress"},
      {"subnet that does not parse", Range(none, none, "10.0.0.0/33"), 0, "error: invalid CIDR address: 10.0.0.0/33"},
      {"start subnet that does not parse", Range("10.0.0.1", none, "10.0.0.1"), 0,
       "error: invalid CIDR address: 10.0.0.1"},
      {"start that does not parse", Range("10.0.0", none, none), 0, "error: invalid start address: 10.0.0"},
      {"negative index", Range("10.0.0.1", none, none), -1, "error: IP address index may not be negative: -1"},
  };
  for (const auto& c : cases) {
    auto got = GetIPAddress(c.pool, c.index);
    // Success and failure are folded into one string, so a row that should fail but returns an
    // address is caught by the same comparison. The error is read only when there is no value.
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), c.want) << c.name;
  }
  // Only start, end and subnet take part.
  Pool p = Range(none, none, none);
  // With neither start nor subnet the call has to fail, however many of the other fields are set.
  p.prefix = 24;
  p.gateway = "10.0.0.1";
  p.dnsServers = {"8.8.8.8"};
  EXPECT_FALSE(GetIPAddress(p, 0));
}

// The membership test finds by arithmetic what walking GetIPAddress index by
// index finds.
TEST(IpamPoolAddresses, MembershipAgreesWithTheWalk) {
  // For each range the test collects what GetIPAddress yields from index 0 up to the first error,
  // then asks isAddressInBonds about those addresses and about others near or outside the run. The
  // two functions must agree, so a change to the bounds in one has to be made in the other.
  const O none;
  const Pool ranges[] = {
      Range("10.0.0.1", "10.0.0.9", none),
      Range("10.0.0.9", "10.0.0.1", none),               // end below start: nothing
      Range("192.168.0.250", none, "192.168.0.0/24"),
      Range("192.168.1.5", none, "192.168.0.0/24"),      // start outside: nothing
      Range(none, none, "192.168.0.10/24"),
      Range(none, none, "192.168.0.255/24"),             // written address is the last: nothing
      Range(none, none, "10.0.0.0/33"),                  // no subnet: nothing
      Range("255.255.255.250", none, none),
      Range("255.255.255.250", "2001:db8::", none),      // an end of the other family bounds by number
      Range("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0", none, none),
      Range(none, none, "2001:db8::/120"),
      Range("::fffe:ffff:fff0", none, "::/64"),          // an IPv6 block holds no mapped address
      Range(none, none, "::fffe:ffff:fff0/64"),
      Range("::fffe:ffff:fff0", "0.0.0.20", none),       // climbs into the mapped range
      Range(none, "10.0.0.5", none),
  };
  // Limits the walk, since a range with no near end would otherwise go on almost without end. The
  // longest run in this table is 2001:db8::/120 with 255 addresses, well under the cap.
  const std::int64_t cap = 600;
  int checked = 0;
  for (const Pool& r : ranges) {
    IPPool pool;
    // The pool holds a single range, so an answer cannot come from a neighbouring one.
    pool.spec.pools = {r};
    std::set<std::string> walked;
    std::int64_t i = 0;
    for (; i < cap; ++i) {
      auto a = GetIPAddress(r, i);
      // The first error ends the run. From here on i is the number of addresses found and i - 1 is
      // the index of the last.
      if (!a) break;
      walked.insert(*a);
    }
    std::string what = Compact(r);
    for (const std::string& a : walked) {
      EXPECT_TRUE(pool.isAddressInBonds(a)) << what << " " << a;
      ++checked;
    }
    // A walk stopped by the cap has not found its upper end, so an address missing from the set
    // could still belong to the range. The checks for outside addresses would then prove nothing.
    if (i == cap) continue;
    // Just outside the run, on both sides.
    std::vector<std::string> around;
    // An empty run has no neighbours to test, but the fixed addresses below are still tried and
    // must all be refused.
    if (!walked.empty()) {
      // Both indexes were reached by the walk, so the results can be dereferenced without a check.
      auto first = GetIPAddress(r, 0);
      auto last = GetIPAddress(r, i - 1);
      auto lo = net::IP::Parse(*first)->ToUint128();
      auto hi = net::IP::Parse(*last)->ToUint128();
      // The subtraction is unsigned and would wrap at zero to the highest address.
      if (lo > 0) around.push_back(net::IP::FromUint128(lo - 1).String());
      if (hi < ~net::Uint128(0)) around.push_back(net::IP::FromUint128(hi + 1).String());
    }
    for (const char* a : {"10.0.0.5", "192.168.0.255", "192.168.1.5", "2001:db8::5", "0.0.0.3", "::fffe:ffff:fff5"}) {
      around.push_back(a);
    }
    for (const std::string& a : around) {
      // The expected answer comes from the walked set, not from a written table, so a new range
      // needs no expected values of its own.
      EXPECT_EQ(pool.isAddressInBonds(a), walked.count(a) == 1) << what << " " << a;
      ++checked;
    }
  }
  // Guards against a test that passes because the walks came back empty and hardly anything was
  // compared.
  EXPECT_GT(checked, 100);
}

TEST(IpamPoolAddresses, Membership) {
  const O none;
  IPPool pool;
  pool.spec.pools = {Range("10.0.0.1", "10.0.0.9", none)};
  struct Case {
    const char* address;
    bool held;
  } cases[] = {
      {"10.0.0.5", true},   {"10.0.0.1", true},         {"10.0.0.9", true},
      {"10.0.0.10", false}, {"10.0.0.05", false},       {"::ffff:10.0.0.5", false},
      {"::ffff:a00:5", false}, {" 10.0.0.5", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pool.isAddressInBonds(c.address), c.held) << c.address;

  // Ranges are tried in order; a pool without ranges holds nothing.
  pool.spec.pools.push_back(Range(none, none, "2001:db8::/64"));
  // The last address of the block belongs to it, and it is found although the first range in the
  // list is IPv4.
  EXPECT_TRUE(pool.isAddressInBonds("2001:db8::ffff:ffff:ffff:ffff"));
  // The address written in the subnet is not handed out, since counting starts one past it.
  EXPECT_FALSE(pool.isAddressInBonds("2001:db8::"));
  // Upper case and a zero group left beside the double colon are refused although the number lies
  // in the subnet; the form that GetIPAddress prints is 2001:db8::5.
  EXPECT_FALSE(pool.isAddressInBonds("2001:DB8::5"));
  EXPECT_FALSE(pool.isAddressInBonds("2001:db8:0::5"));
  EXPECT_FALSE(IPPool().isAddressInBonds("10.0.0.5"));

  // An endless IPv6 range answers at once for addresses far beyond any walk.
  IPPool endless;
  // 2001:db9:: lies 2^96 above the start, further than a 64-bit index can reach, so the answer has
  // to come from comparing numbers. The upper limit is the top of IPv6, and the address one below
  // the start is outside.
  endless.spec.pools = {Range("2001:db8::", none, none)};
  EXPECT_TRUE(endless.isAddressInBonds("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
  EXPECT_TRUE(endless.isAddressInBonds("2001:db9::"));
  EXPECT_FALSE(endless.isAddressInBonds("2001:db7:ffff:ffff:ffff:ffff:ffff:ffff"));
  EXPECT_FALSE(endless.isAddressInBonds("10.0.0.1"));
}

// --- webhooks ----------------------------------------------------------------

std::string Text(const Error& e) { return e ? e.Message() : ""; }

// Lists the field paths of a refusal in the order they were reported. An absent error, or one
// without status details, gives an empty list.
std::vector<std::string> Fields(const Error& e) {
  std::vector<std::string> out;
  if (const k8s::Status* s = k8s::StatusOf(e); s && s->details) {
    for (const auto& c : s->details->causes) out.push_back(c.field);
  }
  return out;
}

// The uid and apiVersion stay unset, so the tests can add them later and see whether the change is
// allowed.
k8s::ObjectReference Ref(std::string kind, std::string ns, std::string name) {
  k8s::ObjectReference r;
  r.kind = std::move(kind);
  r.namespace_ = std::move(ns);
  r.name = std::move(name);
  return r;
}

TEST(IpamWebhooks, AddressAndClaim) {
  IPAddress a;
  a.metadata.name = "a1";
  Error e = a.ValidateCreate();
  // All the empty fields are reported in one error, in the order pool, claim, address. Several
  // causes are put in brackets; a single one, as for the claim below, is not.
  EXPECT_EQ(Text(e),
            "IPAddress.ipam.metal3.io \"a1\" is invalid: [spec.pool.name: Invalid value: \"\": cannot be empty, "
            "spec.claim.name: Invalid value: \"\": cannot be empty, spec.address: Invalid value: \"\": cannot be empty]");
  const k8s::Status* st = k8s::StatusOf(e);
  ASSERT_TRUE(st && st->details);
  EXPECT_EQ(st->code, 422);
  EXPECT_EQ(st->details->kind, "IPAddress");
  EXPECT_EQ(st->details->group, "ipam.metal3.io");
  EXPECT_EQ(Fields(e), (std::vector<std::string>{"spec.pool.name", "spec.claim.name", "spec.address"}));

  a.spec.pool = Ref("IPPool", "ns", "pool");
  a.spec.claim = Ref("IPClaim", "ns", "claim");
  a.spec.address = "10.0.0.5";
  EXPECT_FALSE(a.ValidateCreate());
  EXPECT_FALSE(a.ValidateDelete());

  // Updates: gateway, DNS servers, prefix and the references' uid may change.
  IPAddress b = a;
  b.spec.gateway = "10.0.0.1";
  b.spec.dnsServers = {"8.8.8.8"};
  b.spec.prefix = 24;
  // Neither the uid nor the apiVersion of a reference counts as a modification. The kind,
  // namespace and name do, as the cases below show one by one.
  b.spec.pool.uid = "u-1";
  b.spec.claim.apiVersion = "ipam.metal3.io/v1alpha1";
  const IPAddress before = b;
  EXPECT_FALSE(b.ValidateUpdate(&a));
  b.spec.address = "10.0.0.6";
  b.spec.claim.name = "other";
  e = b.ValidateUpdate(&a);
  // On update the address is reported before the claim, the reverse of the order at creation.
  EXPECT_EQ(Fields(e), (std::vector<std::string>{"spec.address", "spec.claim"}));
  EXPECT_EQ(Text(e),
            "IPAddress.ipam.metal3.io \"a1\" is invalid: [spec.address: Invalid value: \"10.0.0.6\": cannot be modified, "
            "spec.claim: Invalid value: "
            "{\"kind\":\"IPClaim\",\"namespace\":\"ns\",\"name\":\"other\",\"apiVersion\":\"ipam.metal3.io/v1alpha1\"}: "
            "cannot be modified]");
  // Starting again from the old object leaves a single difference, so the error can only be about
  // the pool reference.
  b = a;
  b.spec.pool.namespace_ = "elsewhere";
  EXPECT_EQ(Fields(b.ValidateUpdate(&a)), (std::vector<std::string>{"spec.pool"}));
  b = a;
  b.spec.pool.kind = "Pool";
  EXPECT_EQ(Fields(b.ValidateUpdate(&a)), (std::vector<std::string>{"spec.pool"}));

  // Claims: a named pool is enough at creation, whatever its namespace.
  IPClaim c;
  c.metadata.name = "c1";
  EXPECT_EQ(Text(c.ValidateCreate()),
            "IPClaim.ipam.metal3.io \"c1\" is invalid: spec.pool.name: Invalid value: \"\": cannot be empty");
  c.spec.pool = Ref("", "", "pool");
  EXPECT_FALSE(c.ValidateCreate());
  IPClaim c2 = c;
  // The status may change freely; the rule looks at the pool reference in the spec.
  c2.status.errorMessage = "no address left";
  EXPECT_FALSE(c2.ValidateUpdate(&c));
  c2.spec.pool.name = "other";
  EXPECT_EQ(Text(c2.ValidateUpdate(&c)),
            "IPClaim.ipam.metal3.io \"c1\" is invalid: spec.pool: Invalid value: {\"name\":\"other\"}: cannot be modified");

  // An old object of another kind, or none, is refused before any rule.
  IPPool pool;
  // The three calls pass a pool to a claim, nothing to an address and a claim to a pool. These are
  // internal errors with code 500, not the 422 of a broken field rule.
  for (const Error& err : {c.ValidateUpdate(&pool), a.ValidateUpdate(nullptr), pool.ValidateUpdate(&c)}) {
    EXPECT_EQ(Text(err), "Internal error occurred: unable to convert existing object");
    // Stops the test before the next line would dereference a null status.
    ASSERT_TRUE(k8s::StatusOf(err));
    EXPECT_EQ(k8s::StatusOf(err)->code, 500);
  }
}

// Arguments are the ranges, the pre-allocations in the spec and the allocations in the status. The
// name and name prefix are the same for all pools built here, so an update between two of them
// cannot trip the prefix rule.
IPPool Pool2(std::vector<Pool> ranges, std::map<std::string, IPAddressStr> pre = {},
             std::map<std::string, IPAddressStr> used = {}) {
  IPPool p;
  p.metadata.name = "pool";
  p.spec.namePrefix = "pfx";
  p.spec.pools = std::move(ranges);
  p.spec.preAllocations = std::move(pre);
  p.status.allocations = std::move(used);
  return p;
}

TEST(IpamWebhooks, PoolUpdates) {
  const O none;
  const Pool low = Range("10.0.0.1", "10.0.0.9", none);
  const Pool high = Range("10.0.1.1", "10.0.1.9", none);
  const Pool wide = Range(none, none, "10.0.1.0/24");
  const std::string head = "IPPool.ipam.metal3.io \"pool\" is invalid: ";
  struct Case {
    const char* name;
    IPPool now, old;
    std::string want;
  } cases[] = {
      {"unchanged", Pool2({low}, {{"a", "10.0.0.2"}}), Pool2({low}, {}, {{"x", "10.0.0.7"}}), ""},
      {"address in use leaves the ranges", Pool2({high}), Pool2({low}, {}, {{"x", "10.0.0.7"}}),
       head + "spec.pools: Invalid value: \"10.0.0.7\": is in use but out of bonds of the pools given"},
      {"pre-allocation outside", Pool2({high}, {{"a", "10.0.1.20"}}), Pool2({high}),
       head + "spec.preAllocations: Invalid value: \"10.0.1.20\": is out of bonds of the pools given"},
      {"a second range holds it", Pool2({high, wide}, {{"a", "10.0.1.20"}}), Pool2({high}), ""},
      {"the new pool's allocations do not count", Pool2({high}, {}, {{"x", "10.0.0.7"}}), Pool2({high}), ""},
      {"all ranges removed",
       Pool2({}, {{"b", "10.0.0.3"}, {"a", "10.0.0.2"}}), Pool2({low}, {}, {{"x", "10.0.0.7"}}),
       head + "[spec.preAllocations: Invalid value: \"10.0.0.2\": is out of bonds of the pools given, "
              "spec.preAllocations: Invalid value: \"10.0.0.3\": is out of bonds of the pools given, "
              "spec.pools: Invalid value: \"10.0.0.7\": is in use but out of bonds of the pools given]"},
      {"only unusable ranges", Pool2({Range(none, none, "bad")}, {{"a", "10.0.0.2"}}), Pool2({low}),
       head + "spec.preAllocations: Invalid value: \"10.0.0.2\": is out of bonds of the pools given"},
  };
  for (auto& c : cases) {
    // Both pools are kept as they were, to show that validation changes neither of them.
    const IPPool nowBefore = c.now, oldBefore = c.old;
    EXPECT_EQ(Text(c.now.ValidateUpdate(&c.old)), c.want) << c.name;
    EXPECT_EQ(c.now, nowBefore) << c.name;
    EXPECT_EQ(c.old, oldBefore) << c.name;
  }

  // Other fields change freely; the name prefix does not, and its path names
  // the field.
  IPPool old = Pool2({low}), now = Pool2({low});
  // The ranges stay the same here, so the other edits are judged alone.
  now.spec.clusterName = "c";
  now.spec.prefix = 16;
  now.spec.gateway = "10.0.0.254";
  now.spec.dnsServers = {"1.1.1.1"};
  EXPECT_FALSE(now.ValidateUpdate(&old));
  now.spec.namePrefix = "other";
  Error e = now.ValidateUpdate(&old);
  // The path has a capital N, unlike the JSON key namePrefix; clients that read the causes see
  // this spelling.
  EXPECT_EQ(Text(e), head + "spec.NamePrefix: Invalid value: \"other\": cannot be modified");
  EXPECT_EQ(Fields(e), (std::vector<std::string>{"spec.NamePrefix"}));

  // Creating a pool without ranges is accepted; so is deleting any pool.
  IPPool bare = Pool2({}, {{"a", "10.0.0.2"}});
  // The pre-allocation lies in no range, yet creation accepts it. The bounds check belongs to
  // updates.
  EXPECT_FALSE(bare.ValidateCreate());
  EXPECT_FALSE(bare.ValidateDelete());
  auto [pre, used] = bare.checkPoolBonds(Pool2({low}, {}, {{"x", "10.0.0.7"}}));
  EXPECT_EQ(pre, (std::vector<IPAddressStr>{"10.0.0.2"}));
  EXPECT_EQ(used, (std::vector<IPAddressStr>{"10.0.0.7"}));
}

}  // namespace
}  // namespace nerith::ipam::v1alpha1
