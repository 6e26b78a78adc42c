#include "platform/net/ip.h"

#include <gtest/gtest.h>

namespace nerith::net {
namespace {

TEST(IP, ParseAndCanonicalText) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.0.0.05", nullptr},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.", nullptr},
      {"", nullptr},
      {"::ffff:10.0.0.5", "10.0.0.5"},  // mapped: dotted quad
      {"::FFFF:a00:5", "10.0.0.5"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::1.2.3.4", "::102:304"},                  // no embedded dotted quad
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"2001:db8::00001", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" must stand for a group
      {"1::2::3", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"::1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    auto ip = IP::Parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(ip) << c.in;
      continue;
    }
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->String(), c.out) << c.in;
  }
  EXPECT_TRUE(IP::Parse("10.0.0.5")->Is4());
  EXPECT_FALSE(IP::Parse("::a00:5")->Is4());
}

TEST(IP, ArithmeticAtTheEdgesOfBothFamilies) {
  Uint128 sum;
  auto top4 = *IP::Parse("255.255.255.255");
  ASSERT_TRUE(CheckedAdd(IP::Parse("255.255.255.254")->ToUint128(), 1, sum));
  EXPECT_EQ(IP::FromUint128(sum), top4);
  // One past the IPv4 top leaves the mapped shape.
  ASSERT_TRUE(CheckedAdd(top4.ToUint128(), 1, sum));
  EXPECT_FALSE(IP::FromUint128(sum).Is4());
  EXPECT_EQ(IP::FromUint128(sum).String(), "::1:0:0:0");
  EXPECT_EQ(FamilyTop(*IP::Parse("10.1.2.3")), top4);

  auto top6 = FamilyTop(*IP::Parse("2001:db8::"));
  EXPECT_EQ(top6.String(), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  EXPECT_FALSE(CheckedAdd(top6.ToUint128(), 1, sum));
  ASSERT_TRUE(CheckedAdd(top6.ToUint128(), 0, sum));
  EXPECT_EQ(IP::FromUint128(sum), top6);
  ASSERT_TRUE(CheckedAdd(IP::Parse("2001:db8::fffe")->ToUint128(), 2, sum));
  EXPECT_EQ(IP::FromUint128(sum).String(), "2001:db8::1:0");
  EXPECT_EQ(ToDecimal(top6.ToUint128()), "340282366920938463463374607431768211455");
  EXPECT_EQ(ToDecimal(0), "0");
}

TEST(IP, CIDRContainment) {
  struct Case {
    const char* cidr;
    const char* ip;
    bool in;
  } cases[] = {
      {"192.168.0.10/24", "192.168.0.0", true},
      {"192.168.0.10/24", "192.168.0.255", true},
      {"192.168.0.10/24", "192.168.1.0", false},
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::1", false},              // families differ
      {"::/0", "10.0.0.1", false},
      {"::/0", "ffff::", true},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/127", "2001:db8::2", false},
      {"10.0.0.1/32", "10.0.0.1", true},
      {"::ffff:10.0.0.0/104", "10.255.0.1", true},  // a mapped block in IPv6 text
  };
  for (const auto& c : cases) {
    auto n = ParseCIDR(c.cidr);
    ASSERT_TRUE(n) << c.cidr;
    EXPECT_EQ(n->net.Contains(*IP::Parse(c.ip)), c.in) << c.cidr << " " << c.ip;
  }
  auto n = *ParseCIDR("192.168.0.10/24");
  EXPECT_EQ(n.ip.String(), "192.168.0.10");  // as written
  EXPECT_EQ(n.net.String(), "192.168.0.0/24");
  EXPECT_EQ(n.net.Last().String(), "192.168.0.255");
  EXPECT_EQ(ParseCIDR("2001:db8::1/64")->net.Last().String(), "2001:db8::ffff:ffff:ffff:ffff");
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "::/129", "x/8", "10.0.0.0/-1"}) {
    auto r = ParseCIDR(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), std::string("invalid CIDR address: ") + bad);
  }
}

}  // namespace
}  // namespace nerith::net
