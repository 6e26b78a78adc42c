#include "pkg/services/tarvo-cli/cmd/upload.h"

#include <gtest/gtest.h>

namespace nerith::cmd {
namespace {

// The appliance address of the command line, with the --port value: its own
// port wins, IPv6 goes in brackets, and anything else is refused.
TEST(ApplianceUploadURL, UsesTheAddressPortAndRefusesMalformedOnes) {
  struct Case {
    std::string address, port, want;  // want "" means refused
  } cases[] = {
      {"10.0.0.5", "5082", "http://10.0.0.5:5082/upload"},
      {"appliance.local", "5082", "http://appliance.local:5082/upload"},
      {"127.0.0.1:1", "5082", "http://127.0.0.1:1/upload"},
      {"[fe80::1]:9000", "5082", "http://[fe80::1]:9000/upload"},
      {"[::1]", "5082", "http://[::1]:5082/upload"},
      {"fe80::1", "7000", "http://[fe80::1]:7000/upload"},
      {"[fe80::1%eth0]:9000", "5082", "http://[fe80::1%25eth0]:9000/upload"},
      {"", "5082", ""},
      {"127.0.0.1:1:5082", "5082", ""},
      {"127.0.0.1:", "5082", ""},
      {"127.0.0.1:0", "5082", ""},
      {"127.0.0.1:65536", "5082", ""},
      {"127.0.0.1:8o", "5082", ""},
      {"http://127.0.0.1", "5082", ""},
      {"127.0.0.1/upload", "5082", ""},
      {"user@127.0.0.1", "5082", ""},
      {"a b", "5082", ""},
      {"[::1", "5082", ""},
      {"[::1]x", "5082", ""},
      {"[not-v6]:80", "5082", ""},
      {"fe80::zz", "5082", ""},
      {"10.0.0.5", "", ""},
      {"10.0.0.5", "50 82", ""},
  };
  for (const auto& c : cases) {
    auto got = ApplianceUploadURL(c.address, c.port);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.address << " " << c.port << " gave " << *got;
    } else {
      ASSERT_TRUE(got) << c.address << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(ApplianceUploadURL("127.0.0.1:1:5082", "5082").error().Message(),
            "invalid appliance address \"127.0.0.1:1:5082\": expected <host>, <host>:<port>, <IPv6 address> or "
            "[<IPv6 address>]:<port>");
}

}  // namespace
}  // namespace nerith::cmd
